#include "app/content/pointsredeem.h"

#include <QLabel>
#include <QPointer>

#include "app/account/usermodel.h"
#include "app/content/actioncontentseams.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/shell/alertdialogbox.h"
#include "app/shell/confirmdialog.h"
#include "app/shell/dialogheaders.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

constexpr QRgb kPointsWarningYellow = 0xFFFBC02D;
constexpr QRgb kPointsErrorRed = 0xFFF44336;
constexpr char32_t kPointsWarningIcon = 0xE33C;
constexpr int kPointsWarningIconSize = 60;

// A member of a reply as text; none when absent or null.
std::optional<QString> pointsReplyText(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

} // namespace

QCoro::Task<Json> requestPointsRedeem(ApiClient &api, QString token, QString pid)
{
    ApiRequestOptions options;
    options.params = Json{{"pid", pid.toStdString()}, {"token", token.toStdString()}};
    const Json data = co_await callEndpoint(api, endpoints::kPointsRedeem, std::move(options));
    if (pointsReplyText(data, "status") == QStringLiteral("ok"))
        co_return data;
    throw UserModelError(pointsReplyText(data, "reason"));
}

QCoro::Task<void> requestPointsRedeemWithRefresh(UserModel &model, UserModelErrorHandler onError, QString pid,
                                                 std::function<void(const Json &data)> onSuccess)
{
    QPointer<UserModel> self(&model);
    const QString token = model.user() ? model.user()->token : QString();
    const std::shared_ptr<ApiClient> api = ApiClient::shared();
    std::optional<Json> data;
    std::exception_ptr failure;
    try {
        if (!api)
            throw UserModelError();
        data = co_await requestPointsRedeem(*api, token, pid);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        handleUserModelError(*self, failure, onError);
        co_return;
    }
    // The points are spent once the service accepted: a refresh that fails only leaves
    // the shown balance stale, it does not undo the redemption.
    const Json redeemed = *data;
    RefreshUserOptions refresh;
    refresh.onDone = [onSuccess, redeemed](const RefreshDoneValue &) {
        if (onSuccess)
            onSuccess(redeemed);
    };
    refresh.onError = [onSuccess, redeemed](std::exception_ptr) {
        if (onSuccess)
            onSuccess(redeemed);
    };
    co_await self->refreshUserStatus(std::move(refresh));
}

void onRedeemPressed(SharePage &)
{
    showActionContent(QStringLiteral("redeem_point"));
}

QCoro::Task<void> redeemPoints(SharePage &, QString)
{
    co_return;
}

void onPointsRedeemSucceeded(SharePage &) {}

void onPointsRedeemFailed(SharePage &, std::exception_ptr) {}

ConfirmDialog *pointsRedeemConfirmDialog(const QString &planType)
{
    ConfirmDialogOptions o;
    o.title = translate(QStringLiteral("redeem_confirmation_title"));
    o.showCancel = true;
    if (planType == QLatin1String("vip") || planType == QLatin1String("regular")) {
        auto *message = toolkit::makeTextLabel(translate(QStringLiteral("redeem_confirmation_msg")), 14, false,
                                               Qt::black, nullptr, {.wordWrap = true, .alignment = Qt::AlignHCenter});
        message->setObjectName(QStringLiteral("redeem_confirmation_msg"));
        o.content = {message};
    }
    return new ConfirmDialog(std::move(o));
}

AlertDialogBox *pointsRedeemFailedDialog(std::exception_ptr error)
{
    const QString message = userModelErrorMessage(error).value_or(QString());
    AlertDialogOptions o;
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
