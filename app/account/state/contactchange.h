#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/account/state/accounterrors.h"
#include "app/foundation/userrecord.h"

namespace corvalen::app {

class ApiClient;
class UserModel;

// The requests behind the account-management cards. Each checks its input first (the
// first failing check ends it with a UserModelError carrying the translated message,
// before anything is sent), then posts to its "/api/v3/" path in every API mode. A reply
// with an "error" member fails with ApiException; one whose "data"."status" is not "ok"
// fails with a UserModelError carrying the mapped reason (or the reason as received,
// e.g. "over limit"; none when the reply gave no reason). `type` is "email" or "phone";
// a confirmation is only checked for "email". The client must outlive the call. Main
// thread only.
QCoro::Task<void> requestContactChangeCode(ApiClient &api, QString type,
                                           std::optional<QString> contact,
                                           std::optional<QString> confirmation,
                                           std::optional<QString> currentContact, QString password,
                                           QString token);
QCoro::Task<void> requestContactChangeConfirm(ApiClient &api, QString type,
                                              std::optional<QString> contact, QString code,
                                              std::optional<QString> currentContact,
                                              QString password, QString token);
QCoro::Task<void> requestPasswordChange(ApiClient &api, QString currentPassword,
                                        QString newPassword, QString token);

// The current user's phone for "phone", else the e-mail; none without a user.
std::optional<QString> currentContactOf(const UserModel &model, const QString &type);

// The model operations: the current user's token (empty without one) and current contact
// are added, success goes to the callback, every failure through handleUserModelError to
// `onError`. They never throw and complete once their work (and the callback) is over.

// The code request. Leaves the model's busy flag alone; listeners are not told of a
// failure.
QCoro::Task<void> sendContactChangeCode(UserModel &model, QString type,
                                        std::optional<QString> contact, QString password,
                                        std::optional<QString> confirmation,
                                        std::function<void()> onSent,
                                        UserModelErrorHandler onError);
// Busy-guarded (nothing at all, no request and no callback, while the model is busy): the
// confirmation, then refreshUserStatus without a maximum age, whose refreshed record goes
// to `onDone`; the busy flag is held until that ends. Listeners are told of a failed
// request.
QCoro::Task<void> confirmContactChange(UserModel &model, QString type,
                                       std::optional<QString> contact, QString code,
                                       QString password,
                                       std::function<void(const UserRecord &)> onDone,
                                       UserModelErrorHandler onError);
// The password change. Leaves the busy flag alone; listeners are not told of a failure.
QCoro::Task<void> changePassword(UserModel &model, QString currentPassword, QString newPassword,
                                 std::function<void()> onDone, UserModelErrorHandler onError);

} // namespace corvalen::app
