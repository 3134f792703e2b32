#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "app/foundation/userrecord.h"

class QObject;

namespace corvalen::app {

// The user the account last made current; none while nobody is known or once the object
// that made it current is gone. The one source of the user for code below the account:
// the configuration fetch, the translations' placeholders, the hub report and the
// revoked-sign-in check. Main thread only.
const std::optional<UserRecord> &currentUser();
// The current user's token; empty when there is none.
QString currentUserToken();

// Makes `user` current on behalf of `by` (the account's user model).
void publishCurrentUser(const std::optional<UserRecord> &user, const QObject *by);
// Forgets the current user when `by` made it current, or when whoever did is gone.
void withdrawCurrentUser(const QObject *by);

// A message that says the service has revoked this device's sign-in.
bool isRevokedSignInMessage(const QString &message);
// The end of a failure that may be a revoked sign-in: it goes to the account's handling
// (while nobody is signed in, to `onError` when given; while a user is signed in, to the
// device-logged-out handling, never shown as an ordinary failure). Before the account has
// installed its handling nobody can be signed in: the message goes to `onError`.
void handleRevokedSignIn(const QString &message,
                         const std::function<void(const QString &)> &onError = {});
using RevokedSignInHandler = void (*)(const QString &message,
                                      const std::function<void(const QString &)> &onError);
void setRevokedSignInHandler(RevokedSignInHandler handler);

} // namespace corvalen::app
