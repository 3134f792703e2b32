/*
 * Records each requested action in a process-wide list, then starts the popup task without waiting
 * for it, so an action is listed even when no ad gets shown.
 */
#include "app/content/actioncontentseams.h"

#include "app/content/adpopup.h"
#include "toolkit/async/spawn.h"

namespace corvalen::app {

namespace {

QStringList &actionContentCallList()
{
    static QStringList list;
    return list;
}

} // namespace

void showActionContent(const QString &action, std::function<bool()> stillDue)
{
    actionContentCallList().append(action);
    toolkit::spawn(showActionContentTask(action, std::move(stillDue)));
}

const QStringList &actionContentCalls()
{
    return actionContentCallList();
}

void clearActionContentCallsForTesting()
{
    actionContentCallList().clear();
}

} // namespace corvalen::app
