/*
 * Puts together the dialog shown when a plan has run out and, for callers that only have a widget,
 * also shows it and acts on the answer. The sign-in state picks the wording: planExpiredKey tries
 * a guest variant of each key, and buildPlanExpiredDialog passes the results to the share-and-earn
 * dialog. planExpiredDialog settles that state, waits for the dialog to close and forwards its
 * result.
 */
#include "app/plans/planexpired.h"

#include <QPointer>
#include <QWidget>

#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/largescreen.h"
#include "app/ui/shareddialogs.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

constexpr char32_t kPlanExpiredIcon = 0xE33C;
constexpr QRgb kPlanExpiredYellow = 0xFFFBC02D;

// The first key of the family that has a text: the guest variant only for guests.
QString planExpiredKey(bool signedIn, const QString &key)
{
    if (!signedIn) {
        const QString guest = QStringLiteral("guest_") + key;
        TranslateOptions probe;
        // An empty default makes a missing translation come back as empty text, which is how the
        // test below tells that there is no guest variant.
        probe.defaultText = QString();
        if (!translate(guest, probe).isEmpty())
            return guest;
    }
    return key;
}

} // namespace

AlertDialogBox *buildPlanExpiredDialog(bool signedIn)
{
    // Each text looks for its guest variant separately, so one missing translation falls back
    // alone. The button is handed over as a key, not as translated text.
    const QColor yellow = QColor::fromRgba(kPlanExpiredYellow);
    auto *header = new toolkit::IconView(kPlanExpiredIcon, 60, yellow);
    header->setObjectName(QStringLiteral("plan_expired_icon"));
    return buildShareAndEarnDialog(
        header, yellow, translate(planExpiredKey(signedIn, QStringLiteral("plan_expired_title"))),
        translate(planExpiredKey(signedIn, QStringLiteral("plan_expired_msg"))),
        planExpiredKey(signedIn, QStringLiteral("plan_expired_button")));
}

QCoro::Task<void> planExpiredDialog(const QWidget *context, std::optional<bool> signedIn)
{
    QPointer<const QWidget> guard(context);
    if (!guard)
        co_return;
    if (!signedIn) {
        const UserModel *users = toolkit::readModel<UserModel>(context);
        // No model in the tree counts as signed out and gives the guest wording.
        signedIn = users && isSignedIn(*users);
    }
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    AlertDialogBox *dialog = buildPlanExpiredDialog(*signedIn);
    const QVariant result = co_await toolkit::showDialog(context, dialog, d);
    // The context may be destroyed while the dialog is open; its result is then dropped.
    if (guard)
        openStoreOrShare(guard, result);
}

} // namespace corvalen::app
