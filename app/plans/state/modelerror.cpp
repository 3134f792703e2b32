/*
 * Routes a failed plans request to whoever has to hear of it. The exception is first reduced to a
 * message, and that message alone decides between the revoked sign-in handling and the caller's
 * onError with the listeners.
 */
#include "app/foundation/currentuser.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/state/modelerror_p.h"

namespace corvalen::app {

namespace {

bool accessesScreenTreeExists()
{
    const auto &hasContext = RemoteConfig::shared().hooks().hasNavigatorContext;
    return hasContext && hasContext();
}

} // namespace

namespace detail {

void handlePlansModelError(toolkit::Model &model, std::exception_ptr error,
                           const UserModelErrorHandler &onError, bool notify)
{
    std::optional<QString> message = userModelErrorMessage(error);
    if (!message || message->isEmpty()) {
        message = translate(QStringLiteral("unexpected_error"));
        error = std::make_exception_ptr(UserModelError(message));
    }
    if (isRevokedSignInMessage(*message)) {
        // Only a screen tree can show the device-logged-out dialog.
        if (accessesScreenTreeExists()) {
            handleRevokedSignIn(*message, [onError, error](const QString &) {
                if (onError)
                    onError(error);
            });
        }
        // Revoked sign-ins end here even when `notify` is set, so the model's listeners are not
        // told of them by this function.
        return;
    }
    if (onError)
        onError(error);
    if (notify)
        model.notifyListeners();
}

} // namespace detail

} // namespace corvalen::app
