/*
 * Shows two alerts as coroutines that finish once the alert has closed. The region alert has
 * nothing to answer, so its result is dropped. The location alert acts on its result: a confirmed
 * one reads the plan type of the current user and moves on to the node list, and the caller learns
 * from the returned bool whether that happened.
 */
#include "app/connection/nodedialogs.h"

#include <QPointer>
#include <QVariantMap>

#include "app/account/state/usermodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/userrecord.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/gotoroute.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

QCoro::Task<void> regionNoServerDialog(const QWidget *context)
{
    AlertDialogOptions options;
    options.header = themedErrorImage();
    options.message = translate(QStringLiteral("region_no_server"));
    co_await showAlertDialog(context, std::move(options));
}

QCoro::Task<bool> noLocationDialog(const QWidget *context)
{
    AlertDialogOptions options;
    options.header = new toolkit::IconView(
        0xE2D7, 60, QColor::fromRgba(brandTheme()->accent())); // the globe of the node list
    options.title = translate(QStringLiteral("no_location_title"));
    options.message = translate(QStringLiteral("no_location_msg"));
    options.buttonText = translate(QStringLiteral("no_location_msg_button"));
    const QVariant result = co_await showAlertDialog(context, std::move(options));
    // An invalid QVariant differs from QVariant(true), so a dialog that closes without a value
    // counts as declined.
    if (result != QVariant(true))
        co_return false;
    QVariantMap params;
    // Without a current user the argument is left out, and NodeListPage::initialTabFor turns the
    // missing type into tab 0.
    if (const std::optional<UserRecord> &user = currentUser())
        params.insert(QStringLiteral("type"), user->type);
    // The page that asked may be gone by now; the root navigator is always there.
    toolkit::Navigator *root = navigatorKey().navigator();
    const QWidget *current = root ? static_cast<const QWidget *>(root) : context;
    goToRoute(current, QStringLiteral("nodes"), params, {.go = true});
    co_return true;
}

} // namespace corvalen::app
