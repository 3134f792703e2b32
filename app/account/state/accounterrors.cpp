/*
 * Decides where a failed account operation ends. Ordinary errors go to the caller's callback and
 * then to the model's listeners; a revoked sign-in goes to a dialog hook that is installed
 * separately. handleUserModelError sorts the two, and handleRevokedSignIn queues the hook on the
 * event loop.
 */
#include "app/account/state/accounterrors.h"

#include <optional>

#include <QTimer>

#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "toolkit/ui/page.h"

namespace corvalen::app {

namespace {

// Constructed on first use, so installing the hook does not depend on the initialisation order of
// other globals.
RevokedSignInDialog &revokedSignInDialog()
{
    static RevokedSignInDialog show;
    return show;
}

void tellOrdinaryError(UserModel &model, std::exception_ptr error,
                       const UserModelErrorHandler &onError, bool notify)
{
    if (onError)
        onError(error);
    if (notify)
        model.notifyListeners();
}

} // namespace

void setRevokedSignInDialog(RevokedSignInDialog show)
{
    revokedSignInDialog() = std::move(show);
}

bool contextUsable(const QWidget *context)
{
    if (!context)
        return false;
    // A page object can outlive its time on screen, so being alive is not enough for it.
    if (const auto *page = qobject_cast<const toolkit::Page *>(context))
        return page->mounted();
    return true;
}

void handleUserModelError(UserModel &model, std::exception_ptr error,
                          const UserModelErrorHandler &onError, bool notify, bool checkRevoked)
{
    // A missing message is replaced whatever checkRevoked says: with it off the caller still
    // gets a text it can show.
    std::optional<QString> message = userModelErrorMessage(error);
    if (!message) {
        message = translate(QStringLiteral("unexpected_error"));
        error = std::make_exception_ptr(UserModelError(message));
    }
    // Nobody signed in has a sign-in to lose: the refusal is ordinary, screen tree or not.
    if (!checkRevoked || !isRevokedSignInMessage(*message) || !isSignedIn(model)) {
        tellOrdinaryError(model, error, onError, notify);
        return;
    }
    QPointer<const QWidget> context(navigatorKey().currentContext());
    if (contextUsable(context))
        handleRevokedSignIn(model, context, error, onError, notify);
}

void handleRevokedSignIn(UserModel &model, QPointer<const QWidget> context,
                         std::exception_ptr error, const UserModelErrorHandler &onError,
                         bool notify)
{
    if (!isSignedIn(model)) {
        tellOrdinaryError(model, error, onError, notify);
        return;
    }
    if (model.revokedDialogShown())
        return;
    // Set before the timer is queued: a second failure in the same turn already finds the mark and
    // queues no second dialog.
    model.setRevokedDialogShown(true);
    QPointer<UserModel> guarded(&model);
    // The model is also the timer's context object, so destroying it before the next turn cancels
    // the callback. The context widget has no such tie and is passed on as a QPointer, which may
    // be null by then.
    QTimer::singleShot(0, &model, [guarded, context]() {
        if (revokedSignInDialog())
            revokedSignInDialog()(guarded, context);
        else if (guarded)
            guarded->setRevokedDialogShown(false);
    });
}

} // namespace corvalen::app
