#include "app/account/revokedsignin.h"

#include <QColor>
#include <QTimer>

#include "app/account/usermodel.h"
#include "app/foundation/localization.h"
#include "app/service/apiexception.h"
#include "app/shell/gotoroute.h"
#include "app/shell/routes.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/largescreen.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/page.h"

namespace corvalen::app {

namespace {

constexpr QRgb kRevokedErrorRed = 0xFFF44336;

QCoro::Task<void> revokedSignOutAndGoHome(QPointer<UserModel> model)
{
    if (model)
        co_await model->signOut({.localOnly = true, .onDone = {}});
    goToRoute(navigatorKey().currentContext(), QStringLiteral("home"));
    if (model)
        model->setRevokedDialogShown(false);
}

QCoro::Task<void> showDeviceLoggedOutDialog(QPointer<UserModel> model, QPointer<const QWidget> context)
{
    // The page that saw the refusal may be gone by now (a loading popup dismissed with its
    // request): the dialog goes over whatever is on top instead.
    if (!contextUsable(context))
        context = navigatorKey().currentContext();
    if (!contextUsable(context)) {
        // Nobody will close a dialog that was never shown: the next revoked sign-in must
        // find the way open again.
        if (model)
            model->setRevokedDialogShown(false);
        co_return;
    }
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    co_await toolkit::showDialog(context, buildDeviceLoggedOutDialog(), d);
    co_await revokedSignOutAndGoHome(model);
}

void tellOrdinaryError(UserModel &model, std::exception_ptr error, const UserModelErrorHandler &onError, bool notify)
{
    if (onError)
        onError(error);
    if (notify)
        model.notifyListeners();
}

} // namespace

UserModelError::UserModelError(std::optional<QString> message)
    : m_message(std::move(message))
    , m_text(m_message ? m_message->toStdString() : std::string())
{
}

std::optional<QString> userModelErrorMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.message();
    } catch (const UserModelError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return std::nullopt;
}

bool contextUsable(const QWidget *context)
{
    if (!context)
        return false;
    if (const auto *page = qobject_cast<const toolkit::Page *>(context))
        return page->mounted();
    return true;
}

void handleUserModelError(UserModel &model, std::exception_ptr error, const UserModelErrorHandler &onError,
                          bool notify, bool checkRevoked)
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

void handleRevokedSignIn(UserModel &model, QPointer<const QWidget> context, std::exception_ptr error,
                         const UserModelErrorHandler &onError, bool notify)
{
    if (!isSignedIn(model)) {
        tellOrdinaryError(model, error, onError, notify);
        return;
    }
    if (model.revokedDialogShown())
        return;
    model.setRevokedDialogShown(true);
    QPointer<UserModel> guarded(&model);
    QTimer::singleShot(0, &model, [guarded, context]() {
        toolkit::spawn(showDeviceLoggedOutDialog(guarded, context));
    });
}

AlertDialogBox *buildDeviceLoggedOutDialog()
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.titleColor = QColor::fromRgba(kRevokedErrorRed);
    o.title = translate(QStringLiteral("device_logged_out_title"));
    o.message = translate(QStringLiteral("device_logged_out_msg"));
    return new AlertDialogBox(std::move(o));
}

} // namespace corvalen::app
