#pragma once

#include <QList>
#include <QPointer>

namespace corvalen::app {

class UserModel;

// A status-only check-in request for a signed-in user (at most once a second) whose
// counts go into the current user record; not awaited by its callers. The request comes
// with the content feature; until then each call is only recorded. Main thread only.
void refreshCheckinStatus(UserModel *user);

// The models refreshCheckinStatus was called with, oldest first (null once gone).
const QList<QPointer<UserModel>> &checkinStatusCalls();
void clearCheckinStatusCallsForTesting();

} // namespace corvalen::app
