/*
 * Records each action's name and, once a show function is installed, starts its coroutine without
 * waiting, so callers need neither the popup code nor its outcome.
 */
#include "app/content/state/actioncontentseams.h"

#include "toolkit/async/spawn.h"

namespace corvalen::app {

namespace {

QStringList &actionContentCallList()
{
    static QStringList list;
    return list;
}

ActionContentShow &actionContentShow()
{
    static ActionContentShow show = nullptr;
    return show;
}

} // namespace

void showActionContent(const QString &action, std::function<bool()> stillDue)
{
    // Recorded before the installed function is looked up, so a call without one is still listed.
    actionContentCallList().append(action);
    if (ActionContentShow show = actionContentShow())
        toolkit::spawn(show(action, std::move(stillDue)));
}

void setActionContentShow(ActionContentShow show)
{
    actionContentShow() = show;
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
