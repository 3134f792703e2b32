/*
 * Records each status request as a guarded pointer in one process-wide list, handed out by
 * reference, so a deleted model leaves a null entry, not a dangling one.
 */
#include "app/content/checkinseams.h"

#include "app/account/usermodel.h"

namespace corvalen::app {

namespace {

QList<QPointer<UserModel>> &checkinCallList()
{
    static QList<QPointer<UserModel>> list;
    return list;
}

} // namespace

void refreshCheckinStatus(UserModel *user)
{
    checkinCallList().append(QPointer<UserModel>(user));
}

const QList<QPointer<UserModel>> &checkinStatusCalls()
{
    return checkinCallList();
}

void clearCheckinStatusCallsForTesting()
{
    checkinCallList().clear();
}

} // namespace corvalen::app
