/*
 * Carries a points redemption from the button press to its closing dialog. onRedeemPressed spawns
 * pointsConfirmRedeem, which checks points and sign-in and asks for confirmation; redeemPoints
 * then puts up the popup and hands the request to runAlwaysCompleting. The request runs through
 * requestPointsRedeemWithRefresh, and its outcome comes back by callback to
 * onPointsRedeemSucceeded or onPointsRedeemFailed. The flow suspends at several points where the
 * page or the user model may go away, so both are held in QPointers and tested before further use.
 */
#include "app/content/pointsredeem.h"

#include <QLabel>
#include <QPointer>

#include "app/account/state/usermodel.h"
#include "app/content/sharepage.h"
#include "app/content/state/actioncontentseams.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/ui/accountprompt.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/busyscope.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/largescreen.h"
#include "app/ui/loadingpopup.h"
#include "app/ui/shareddialogs.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/membertext.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

constexpr QRgb kPointsWarningYellow = 0xFFFBC02D;
constexpr QRgb kPointsErrorRed = 0xFFF44336;
constexpr char32_t kPointsWarningIcon = 0xE33C;
constexpr int kPointsWarningIconSize = 60;

QCoro::Task<void> pointsShowDialog(QPointer<const QWidget> context, toolkit::Page *dialog)
{
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    co_await toolkit::showDialog(context, dialog, d);
}

// The redemption adapted to the busy scope's callbacks; the page's ends run only while
// the page lives.
QCoro::Task<void> pointsRedeemRequest(QPointer<UserModel> users, QString pid,
                                      QPointer<SharePage> page, std::function<void()> onDone,
                                      std::function<void()> onError)
{
    if (!users)
        co_return;
    // onError runs even when the page is gone: the busy scope still has to hear that the request
    // ended. The success callback does the same with onDone.
    UserModelErrorHandler failed = [page, onError](std::exception_ptr e) {
        if (page)
            onPointsRedeemFailed(*page, e);
        onError();
    };
    std::function<void(const Json &)> redeemed = [page, onDone](const Json &) {
        if (page)
            onPointsRedeemSucceeded(*page);
        onDone();
    };
    UserModel *model = users.data();
    co_await requestPointsRedeemWithRefresh(*model, std::move(failed), pid, std::move(redeemed));
}

QCoro::Task<void> pointsConfirmRedeem(QPointer<SharePage> page)
{
    if (!page)
        co_return;
    // Points are tested before the sign-in, so with 0 points nothing happens, not even the account
    // prompt.
    if (page->state().points < 1)
        co_return;
    if (!page->state().signedIn) {
        co_await promptAccountRequired(page.data());
        co_return;
    }
    ConfirmDialog *dialog = pointsRedeemConfirmDialog(page->state().planType);
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    const QVariant result = co_await toolkit::showDialog(page.data(), dialog, d);
    // Only a bool that is true confirms. The type is tested first because toBool alone would also
    // accept other values, such as a nonzero number.
    if (!page || result.typeId() != QMetaType::Bool || !result.toBool())
        co_return;
    // Read after the dialog has closed, so the selection of that moment counts; no selection gives
    // an empty pid.
    const QString pid = page->state().selectedPid.value_or(QString());
    co_await redeemPoints(*page, pid);
}

} // namespace

// The token and pid are taken by value, so the coroutine owns them while suspended. The client is
// only a reference, and the caller must keep it alive until the end.
QCoro::Task<Json> requestPointsRedeem(ApiClient &api, QString token, QString pid)
{
    ApiRequestOptions options;
    options.params = Json{{"pid", pid.toStdString()}, {"token", token.toStdString()}};
    const Json data = co_await callEndpoint(api, endpoints::kPointsRedeem, std::move(options));
    if (toolkit::memberTextIfAny(data, "status") == QStringLiteral("ok"))
        co_return data;
    throw UserModelError(toolkit::memberTextIfAny(data, "reason"));
}

QCoro::Task<void> requestPointsRedeemWithRefresh(UserModel &model, UserModelErrorHandler onError,
                                                 QString pid,
                                                 std::function<void(const Json &data)> onSuccess)
{
    QPointer<UserModel> self(&model);
    // With no user the request still goes out, with an empty token.
    const QString token = model.user() ? model.user()->token : QString();
    // This shared pointer keeps the client alive during the await below, where requestPointsRedeem
    // holds just a reference.
    const std::shared_ptr<ApiClient> api = ApiClient::shared();
    std::optional<Json> data;
    std::exception_ptr failure;
    try {
        // A missing client is thrown as an error so that it takes the same path as a refused
        // request.
        if (!api)
            throw UserModelError();
        data = co_await requestPointsRedeem(*api, token, pid);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before either outcome is handled: when the model has gone, neither callback runs.
    if (!self)
        co_return;
    if (failure) {
        handleUserModelError(*self, failure, onError);
        co_return;
    }
    const Json redeemed = *data;
    // Holds its own copy of the data and the callback, since it is called later, from the refresh.
    // An empty onSuccess is allowed.
    std::function<void()> reportSuccess = [onSuccess, redeemed]() {
        if (onSuccess)
            onSuccess(redeemed);
    };
    co_await refreshUserAfterAppliedChange(*self, std::move(reportSuccess));
}

void onRedeemPressed(SharePage &page)
{
    // The action's ad may show whatever follows.
    showActionContent(QStringLiteral("redeem_point"));
    toolkit::spawn(pointsConfirmRedeem(QPointer<SharePage>(&page)));
}

QCoro::Task<void> redeemPoints(SharePage &page, QString pid)
{
    QPointer<SharePage> self(&page);
    SharePageState &state = page.state();
    // Nothing suspends between this test and setting the flag, so a second press cannot slip in
    // between and start another request.
    if (state.redeemBusy)
        co_return;
    state.redeemBusy = true;
    QPointer<LoadingPopup> &popup = page.redeemPopup();
    // A popup left from an earlier run is deleted through the event loop, since it may still be
    // handling an event.
    if (popup)
        popup->deleteLater();
    popup = new LoadingPopup(&page);
    toolkit::spawn(showLoadingPopup(*popup, &page));
    QPointer<UserModel> users = page.read<UserModel>();
    CallbackOperation request = [users, pid, self](std::function<void()> onDone,
                                                   std::function<void()> onError) {
        return pointsRedeemRequest(users, pid, self, std::move(onDone), std::move(onError));
    };
    LoadingPopup *shown = popup.data();
    // Whatever the model does (also nothing: no model, a revoked sign-in), the popup and
    // the busy flag end with the request.
    co_await runAlwaysCompleting(request, shown, &state.redeemBusy, &page);
}

void onPointsRedeemSucceeded(SharePage &page)
{
    page.state().redeemBusy = false;
    if (page.redeemPopup())
        dismissLoadingPopup(*page.redeemPopup());
    // Spawned rather than awaited, so the request can finish while the dialog is still open.
    toolkit::spawn(pointsShowDialog(QPointer<const QWidget>(&page), redeemSuccessDialog()));
}

void onPointsRedeemFailed(SharePage &page, std::exception_ptr error)
{
    page.state().redeemBusy = false;
    if (page.redeemPopup())
        dismissLoadingPopup(*page.redeemPopup());
    toolkit::spawn(
        pointsShowDialog(QPointer<const QWidget>(&page), pointsRedeemFailedDialog(error)));
}

ConfirmDialog *pointsRedeemConfirmDialog(const QString &planType)
{
    ConfirmDialogOptions o;
    o.title = translate(QStringLiteral("redeem_confirmation_title"));
    o.showCancel = true;
    // The match is exact and case-sensitive: "vip" adds the text, "VIP" leaves the title and
    // buttons alone.
    if (planType == QLatin1String("vip") || planType == QLatin1String("regular")) {
        auto *message = toolkit::makeTextLabel(translate(QStringLiteral("redeem_confirmation_msg")),
                                               14, false, Qt::black, nullptr,
                                               {.wordWrap = true, .alignment = Qt::AlignHCenter});
        message->setObjectName(QStringLiteral("redeem_confirmation_msg"));
        o.content = {message};
    }
    return new ConfirmDialog(std::move(o));
}

AlertDialogBox *pointsRedeemFailedDialog(std::exception_ptr error)
{
    // An error without a message becomes the empty text and so falls to the general branch below.
    const QString message = userModelErrorMessage(error).value_or(QString());
    AlertDialogOptions o;
    // Compared whole and case-sensitively: "Not enough score" would get the red dialog, not the
    // yellow warning.
    if (message == QLatin1String("not enough score")) {
        const QColor yellow = QColor::fromRgba(kPointsWarningYellow);
        o.header = new toolkit::IconView(kPointsWarningIcon, kPointsWarningIconSize, yellow);
        o.title = translate(QStringLiteral("point_insufficient_title"));
        o.titleColor = yellow;
        o.message = translate(QStringLiteral("point_insufficient_msg"));
    } else {
        o.header = themedErrorImage();
        o.title = translate(QStringLiteral("redeem_failed"));
        o.titleColor = QColor::fromRgba(kPointsErrorRed);
        // As the service sent it: its reasons have no translation of their own.
        o.message = message;
    }
    return new AlertDialogBox(std::move(o));
}

} // namespace corvalen::app
