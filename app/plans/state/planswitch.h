#pragma once

#include <functional>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/account/state/accounterrors.h"
#include "app/foundation/userrecord.h"

namespace corvalen::app {

class ApiClient;
class UserModel;

// The plan switch request: the user record of the reply's "data". Throws ApiException for
// an error reply, UserModelError with the reason for a refusal other than "not time" and
// "not flow" (those still carry the switched user). An empty token text in the reply is
// the sent token.
QCoro::Task<UserRecord> fetchPlanSwitch(ApiClient &api, QString token, QString oid);

// Makes the access `oid` the plan in use: the reply's user becomes current and is saved,
// the refresh time is stamped, the tunnel stops (not awaited) when the new plan's time or
// data is used up; then onSuccess with the current record and the model's listeners are
// told. Failures go through handleUserModelError with onError (a revoked sign-in to its
// own handling). Nothing when `model` is gone. Never throws.
QCoro::Task<void> requestPlanSwitch(UserModel *model, QString oid,
                                    UserModelErrorHandler onError = {},
                                    std::function<void(const UserRecord &)> onSuccess = {});

} // namespace corvalen::app
