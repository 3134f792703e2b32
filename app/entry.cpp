// The one exported entry of the app library.
#include "app/shell/appentry.h"
#include "toolkit/view/appembedding.h"

extern "C" __attribute__((visibility("default"))) void
corvalen_app_main(corvalen::toolkit::AppEmbedding *embedding)
{
    corvalen::app::appEntry(*embedding);
}
