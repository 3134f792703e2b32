#include "app/plans/planexpired.h"

#include <QPointer>
#include <QWidget>

#include "app/account/usermodel.h"
#include "app/foundation/localization.h"
#include "app/shell/alertdialogbox.h"
#include "app/shell/gotoroute.h"
#include "app/shell/largescreen.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

QString planExpiredText(bool guest, const QString &key)
{
    QStringList keys{key};
    if (guest)
        keys.prepend(QStringLiteral("guest_") + key);
    return translateFirst(keys);
}

} // namespace

AlertDialogBox *buildPlanExpiredDialog(const UserModel *users)
{
    const bool guest = !users || !isSignedIn(*users);
    AlertDialogOptions o;
    o.title = planExpiredText(guest, QStringLiteral("plan_expired_title"));
    o.message = planExpiredText(guest, QStringLiteral("plan_expired_msg"));
    o.buttonText = planExpiredText(guest, QStringLiteral("plan_expired_button"));
    o.showClose = true;
    return new AlertDialogBox(std::move(o));
}

QCoro::Task<void> planExpiredDialog(const QWidget *context)
{
    QPointer<const QWidget> guard(context);
    if (!guard)
        co_return;
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    AlertDialogBox *dialog = buildPlanExpiredDialog(toolkit::readModel<UserModel>(context));
    const QVariant result = co_await toolkit::showDialog(context, dialog, d);
    if (guard)
        openStoreOrShare(guard, result);
}

} // namespace corvalen::app
