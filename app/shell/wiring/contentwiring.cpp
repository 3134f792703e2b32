/*
 * Hands the content state two functions, so that it can start screen work without depending on the
 * screens.
 */
#include "app/shell/wiring/contentwiring.h"

#include "app/content/adpopup.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/contenthooks.h"
#include "app/ui/pagetour.h"

namespace corvalen::app {

void wireContent(QObject &)
{
    setActionContentShow(&showActionContentTask);
    setBuiltInTourLoader(&loadPageTours);
}

} // namespace corvalen::app
