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

void showActionContent(const QString &action)
{
    actionContentCallList().append(action);
    toolkit::spawn(showActionContentTask(action));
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
