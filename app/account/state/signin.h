#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantList>

#include "app/account/state/accounterrors.h"
#include "app/foundation/userrecord.h"

namespace corvalen::app {

class ApiClient;
class UserModel;

// The message of empty sign-in fields for an account of `type`.
QString loginRequiredFieldsMessage(const QString &type);
// The message for a refusal's `reason` of an account of `type`: the credential and
// inactive texts for the not-found family, "invalid user or password" and "not active
// user"; the reason itself otherwise ("invalid link" is the callers' own).
QString signInReasonMessage(const QString &reason, const QString &type);
// "email", "phone" or "unknown", as the "login" event's "method" names the account.
QString loginMethodOf(const QString &name);
// What the secure "username" keeps of a trimmed account text: normalizePhone of a phone
// account, the text itself otherwise.
QString storedAccountName(const QString &account);

// The device-limit check: the account's signed-in devices (maps) when the limit is
// reached, empty when this device may sign in. Fails with UserModelError (the message
// for the user) or ApiException.
QCoro::Task<QVariantList> requestDeviceLimitCheck(ApiClient &api, QString password,
                                                  QString account);
// requestDeviceLimitCheck with the model's client; the list goes to `onResult`, a failure
// through handleUserModelError to `onError`.
QCoro::Task<void> checkDeviceLimit(UserModel &model, UserModelErrorHandler onError,
                                   QString password,
                                   std::function<void(const QVariantList &)> onResult,
                                   QString account);

// The sign-in request ("tid" names the device whose sign-in this one replaces; an empty
// one is not sent). The record of the reply, or a failure as above.
QCoro::Task<UserRecord> requestSignIn(ApiClient &api, QString password, QString account,
                                      std::optional<QString> tid = std::nullopt);
// Busy-guarded (nothing at all while the model is busy): the sign-in request, then
// refreshUserStatus with its token and the devices, which makes the user current and calls
// `onSuccess`. Failures through handleUserModelError to `onError`.
QCoro::Task<void> signIn(UserModel &model, UserModelErrorHandler onError, QString password,
                         std::function<void(const UserRecord &)> onSuccess,
                         std::optional<QString> tid, QString account);
// The credential write every successful sign-in path makes: secure "username"
// (storedAccountName of the trimmed account) and "password" (as typed). Never fails.
QCoro::Task<void> storeSignInCredentials(QString account, QString password);

} // namespace corvalen::app
