#include "app/account/revokedsignin.h"

#include <QColor>

#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/service/apiexception.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/gotoroute.h"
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

QCoro::Task<void> showDeviceLoggedOutDialog(QPointer<UserModel> model,
                                            QPointer<const QWidget> context)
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

} // namespace

void showRevokedSignInDialog(QPointer<UserModel> model, QPointer<const QWidget> context)
{
    toolkit::spawn(showDeviceLoggedOutDialog(model, context));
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
