#pragma once

#include <exception>
#include <functional>

#include <QPointer>

#include "app/service/usermodelerror.h"

class QWidget;

namespace corvalen::app {

class UserModel;

// The common end of a failing account operation. A failure without a message becomes a
// UserModelError with the "unexpected_error" text. With `checkRevoked`, "invalid token" and
// "invalid user" go to handleRevokedSignIn on the root navigator's current context (nothing
// happens without a mounted one); everything else goes to `onError`, then the model's
// listeners are told when `notify` is set. Main thread only.
void handleUserModelError(UserModel &model, std::exception_ptr error,
                          const UserModelErrorHandler &onError = {}, bool notify = true,
                          bool checkRevoked = true);

// A sign-in the service has revoked. While nobody is signed in the error is an ordinary
// one (`onError`, then listeners told when `notify`). Otherwise, once until the sign-out is
// done: on the next turn the device-logged-out dialog on `context`; when it closes, the
// local sign-out and the home page as the whole stack. Further revoked errors meanwhile are
// dropped. A context gone by the time the dialog is due drops the whole handling, so a
// later revoked sign-in is handled again.
void handleRevokedSignIn(UserModel &model, QPointer<const QWidget> context,
                         std::exception_ptr error, const UserModelErrorHandler &onError = {},
                         bool notify = true);

// The screens' end of handleRevokedSignIn, installed at start-up: the dialog over `context`
// (else over whatever is on top), then the sign-out and the way home; it clears the model's
// revoked-dialog mark however it ends. Without one the mark is cleared at once.
using RevokedSignInDialog =
    std::function<void(QPointer<UserModel> model, QPointer<const QWidget> context)>;
void setRevokedSignInDialog(RevokedSignInDialog show);

// True for a widget that can still show things: a mounted page, or any other live widget.
bool contextUsable(const QWidget *context);

} // namespace corvalen::app
