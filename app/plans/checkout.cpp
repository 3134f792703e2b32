/*
 * Turns a chosen plan into a payment order, sends it and acts on the reply. Store and upgrade
 * orders differ only in their body and the oid they carry; both meet in runCheckoutOrder, which
 * runs checkoutPay under a loading popup. checkoutPay sends the order through payOrder or payWeb,
 * which raise an error on a refusal, and its callbacks lead to handlePayResponse or to the failure
 * dialog. The store model's paying flag lets one payment run at a time, and widgets and models are
 * held in QPointers because they may be gone after a suspension.
 */
#include "app/plans/checkout.h"

#include <algorithm>
#include <exception>

#include <QColor>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include "app/account/state/usermodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/plans/state/planprice.h"
#include "app/plans/state/storemodel.h"
#include "app/plans/storepage.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/ui/accountprompt.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/busyscope.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/externallinks.h"
#include "app/ui/gotoroute.h"
#include "app/ui/linkopening.h"
#include "app/ui/loadingpopup.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/membertext.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

constexpr QRgb kCheckoutErrorRed = 0xFFF44336;

// String codes are taken bare and other values as their JSON text, so ["A1", 5] becomes "A1,5". A
// "coupons" member that is no array is read as plain text instead.
QString checkoutCouponsText(const Json &body)
{
    const auto it = body.find("coupons");
    if (it == body.end() || !it->is_array())
        return toolkit::memberText(body, "coupons");
    QStringList codes;
    for (const Json &code : *it)
        codes.append(code.is_string() ? QString::fromStdString(code.get<std::string>())
                                      : QString::fromStdString(code.dump()));
    return codes.join(u',');
}

// An empty result means the reason has no text of its own here, and throwPayRefusal goes on to its
// further cases.
QString payReasonKey(const QString &reason)
{
    if (reason == QLatin1String("not found payment") || reason == QLatin1String("invalid bill") ||
        reason == QLatin1String("invalid input") || reason == QLatin1String("not connect redis"))
        return QStringLiteral("payment_gateway_error");
    if (reason == QLatin1String("invalid amount"))
        return QStringLiteral("payment_invalid_amount");
    if (reason == QLatin1String("system busy"))
        return QStringLiteral("payment_gateway_busy");
    if (reason == QLatin1String("not found pid"))
        return QStringLiteral("plan_not_found");
    return {};
}

// Only "/api/v3/pay" names its coupon refusals; the web payment passes them on as they are.
[[noreturn]] void throwPayRefusal(const Json &data, bool web)
{
    // A missing reason matches no known key: the web payment then raises an error without a text,
    // the other one ends at "error_500".
    const std::optional<QString> reason = toolkit::memberTextIfAny(data, "reason");
    const QString known = payReasonKey(reason.value_or(QString()));
    if (!known.isEmpty())
        throw UserModelError(translate(known));
    if (web) {
        if (!reason)
            throw UserModelError();
        throw UserModelError(*reason);
    }
    if (reason == QLatin1String("not found coupon"))
        throw UserModelError(translate(QStringLiteral("coupon_not_found")));
    if (reason == QLatin1String("found duplicate coupon"))
        throw UserModelError(translate(QStringLiteral("duplicate_coupon")));
    if (reason == QLatin1String("invalid coupon"))
        throw UserModelError(translate(QStringLiteral("invalid_coupon_code")));
    throw UserModelError(translate(QStringLiteral("error_500")));
}

// A reply without a "status" is refused too, as an empty optional never equals "ok". The result
// refers to the argument, so `data` must outlive it; payOrder and payWeb copy it out of their
// local reply.
const Json &checkoutPayData(const Json &data, bool web)
{
    if (toolkit::memberTextIfAny(data, "status") != QLatin1String("ok"))
        throwPayRefusal(data, web);
    return data;
}

// Goes through JSON text because the route parameters and the event take Qt variants; anything but
// an object gives an empty map.
QVariantMap checkoutJsonToVariantMap(const Json &object)
{
    if (!object.is_object())
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(object.dump())).toVariant().toMap();
}

// Leaves out the query, fragment, port and user part, so order details carried there stay out of
// the analytics. A text without both scheme and host, such as a bare payment code, is cut to its
// first 10 characters.
QString checkoutEventAddress(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty() && !parsed.host().isEmpty())
        return parsed.scheme() + QStringLiteral("://") + parsed.host() + parsed.path();
    return url.size() >= 10 ? url.left(10) : url;
}

// Both a host and an http(s) scheme are needed; handlePayResponse treats whatever fails here as
// another kind of link or as no link.
bool checkoutIsWebAddress(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The popup goes first, even when the page has been closed, since only the dialog needs a usable
// page. The dialog is spawned so that the payment operation can end while it is still open.
void checkoutFailed(QPointer<QWidget> page, LoadingPopup *popup, std::exception_ptr error)
{
    if (popup)
        dismissLoadingPopup(*popup);
    if (!page || !contextUsable(page))
        return;
    const QString message = userModelErrorMessage(error).value_or(QString());
    toolkit::spawn(showCheckoutFailedDialog(page, message));
}

void checkoutSucceeded(QPointer<QWidget> page, LoadingPopup *popup, const Json &reply,
                       const QString &method, const std::optional<QString> &fromOid)
{
    if (popup)
        dismissLoadingPopup(*popup);
    // A page closed meanwhile arrives as null: the pay link is still opened, only the pending page
    // is left out.
    toolkit::spawn(handlePayResponse(page, reply, method, fromOid));
}

// Joins two callback styles: the callbacks given to checkoutPay first report to the operation's
// onDone or onError, then dismiss the popup and carry on with the page. Parameters are taken by
// value because the coroutine uses them after it has been suspended.
QCoro::Task<void> checkoutPayOperation(QPointer<StoreModel> model, QPointer<QWidget> page,
                                       QPointer<LoadingPopup> popup, QString method, Json body,
                                       std::optional<QString> fromOid, std::function<void()> onDone,
                                       std::function<void()> onError)
{
    if (!model)
        co_return;
    UserModelErrorHandler failed = [page, popup, onError](std::exception_ptr error) {
        onError();
        checkoutFailed(page, popup, error);
    };
    std::function<void(const Json &)> succeeded = [page, popup, method, fromOid,
                                                   onDone](const Json &reply) {
        onDone();
        checkoutSucceeded(page, popup, reply, method, fromOid);
    };
    QPointer<const QWidget> context(page.data());
    co_await checkoutPay(*model, context, std::move(failed), method, std::move(body),
                         std::move(succeeded));
}

QCoro::Task<void> runCheckoutOrder(QWidget *page, QString method, Json body,
                                   std::optional<QString> fromOid)
{
    QPointer<QWidget> guard(page);
    // The page's own tree is asked first, then the root navigator's. Without a store model the
    // order ends before any popup appears.
    QPointer<StoreModel> model = toolkit::readModel<StoreModel>(page);
    if (!model)
        model = toolkit::readModel<StoreModel>(navigatorKey().currentContext());
    if (!model)
        co_return;
    // Parented to the model, not the page: the popup outlives a page closed meanwhile.
    QPointer<LoadingPopup> popup = new LoadingPopup(model);
    // Spawned, not awaited, so the order is sent while the popup is showing.
    toolkit::spawn(showLoadingPopup(*popup, page));
    CallbackOperation operation = [model, guard, popup, method, body, fromOid](
                                      std::function<void()> onDone, std::function<void()> onError) {
        return checkoutPayOperation(model, guard, popup, method, body, fromOid, std::move(onDone),
                                    std::move(onError));
    };
    // A payment already running, no context or a revoked sign-in run neither callback: the
    // popup still ends here.
    co_await runAlwaysCompleting(std::move(operation), popup);
    // Null if the model was destroyed and took its child popup along; otherwise the popup would
    // stay with the model after every order.
    if (popup)
        popup->deleteLater();
}

} // namespace

CheckoutAnalyticsItem checkoutItemFor(const PlanPrice &plan, int deviceCount)
{
    CheckoutAnalyticsItem item;
    // An empty type or pid counts as unset, so checkoutItemMap leaves its key out instead of
    // sending an empty text.
    if (plan.type && !plan.type->isEmpty())
        item.itemCategory = plan.type;
    // The plan's own device count goes here and the ordered one into itemVariant: a plan with link
    // 3 ordered for 5 devices gives "link-3" and "link-5".
    item.itemCategory2 = QStringLiteral("link-") + QString::number(plan.link);
    if (plan.pid && !plan.pid->isEmpty())
        item.itemId = plan.pid;
    item.itemName = localizedPlanName(plan);
    item.itemVariant = QStringLiteral("link-") + QString::number(deviceCount);
    item.priceCents = planCentsIn(plan, QStringLiteral("rmb"));
    return item;
}

Json checkoutItemMap(const CheckoutAnalyticsItem &item)
{
    Json map = Json::object();
    map["currency"] = item.currency.toStdString();
    if (item.itemCategory)
        map["item_category"] = item.itemCategory->toStdString();
    map["item_category2"] = item.itemCategory2.toStdString();
    if (item.itemId)
        map["item_id"] = item.itemId->toStdString();
    map["item_name"] = item.itemName.toStdString();
    map["item_variant"] = item.itemVariant.toStdString();
    // Money stays in cents up to here: the one division, for the event's own unit.
    map["price"] = double(item.priceCents) / 100.0;
    map["quantity"] = item.quantity;
    return map;
}

void logBeginCheckout(std::optional<QString> coupon, const QList<CheckoutAnalyticsItem> &items,
                      std::optional<qint64> valueCents)
{
    try {
        QVariantList list;
        for (const CheckoutAnalyticsItem &item : items)
            list.append(checkoutJsonToVariantMap(checkoutItemMap(item)));
        QVariantMap parameters;
        // A total of 0 is still reported; only a missing one drops "value". 4550 cents are sent as
        // 45.5.
        if (valueCents)
            parameters.insert(QStringLiteral("value"), double(*valueCents) / 100.0);
        parameters.insert(QStringLiteral("currency"), QStringLiteral("CNY"));
        parameters.insert(QStringLiteral("items"), list);
        if (coupon)
            parameters.insert(QStringLiteral("coupon"), *coupon);
        // The items are a list: logEvent would turn it into a text cut at 100 characters.
        logEventUnshortened(QStringLiteral("begin_checkout"), parameters);
    } catch (...) {
        // Analytics never stops a checkout.
    }
}

QString extraDeviceLink(const PlanPrice &plan, int deviceCount)
{
    // With a plan link of 3, 5 devices give "2", while 3 or 2 devices give "0"; the result is
    // never negative.
    return QString::number(deviceCount > plan.link ? deviceCount - plan.link : 0);
}

Json storeOrderBody(const PlanPrice &plan, int deviceCount, const QStringList &couponCodes)
{
    Json body = Json::object();
    // A plan without a pid sends an explicit null, so the key is present in each order body.
    body["pid"] = plan.pid ? Json(plan.pid->toStdString()) : Json();
    body["currency"] = nullptr;
    body["link"] = extraDeviceLink(plan, deviceCount).toStdString();
    Json coupons = Json::array();
    for (const QString &code : couponCodes)
        coupons.push_back(code.toStdString());
    body["coupons"] = std::move(coupons);
    return body;
}

Json upgradeOrderBody(const PlanPrice &plan, int deviceCount, const std::optional<QString> &fromOid)
{
    Json body = Json::object();
    body["pid"] = plan.pid ? Json(plan.pid->toStdString()) : Json();
    body["currency"] = nullptr;
    body["link"] = extraDeviceLink(plan, deviceCount).toStdString();
    // Left out altogether without an oid, not sent as null; payWeb relies on this when it looks
    // the key up.
    if (fromOid)
        body["upgrading_from_oid"] = fromOid->toStdString();
    return body;
}

QCoro::Task<Json> payOrder(ApiClient &api, QString token, QString method, Json body)
{
    Json params = Json::object();
    params["token"] = token.toStdString();
    params["method"] = method.toStdString();
    // The body's entries are written last, so a "token" or "method" among them would replace the
    // values set above. The bodies from storeOrderBody and upgradeOrderBody have neither.
    if (body.is_object())
        for (auto it = body.begin(); it != body.end(); ++it)
            params[it.key()] = it.value();
    ApiRequestOptions options;
    options.params = std::move(params);
    const Json data = co_await callEndpoint(api, endpoints::kPay, std::move(options));
    co_return checkoutPayData(data, false);
}

QCoro::Task<Json> payWeb(ApiClient &api, QString token, QString method, Json body)
{
    // In the other modes payOrder does the whole job, including its own check of the reply, so the
    // result is passed on as it is.
    if (api.apiMode() != QLatin1String("1")) {
        Json reply = co_await payOrder(api, std::move(token), std::move(method), std::move(body));
        co_return reply;
    }
    Json params = Json::object();
    // Unlike payOrder, which copies the body as it stands, this request takes chosen members and
    // sends each as text: the coupon array ["A", "B"] goes out as "A,B", and a missing "link" as
    // "0".
    params["pid"] = toolkit::memberText(body, "pid").toStdString();
    params["currency"] = toolkit::memberText(body, "currency").toStdString();
    params["method"] = method.toStdString();
    params["link"] =
        toolkit::memberTextIfAny(body, "link").value_or(QStringLiteral("0")).toStdString();
    params["token"] = token.toStdString();
    params["coupons"] = checkoutCouponsText(body).toStdString();
    if (auto from = toolkit::memberTextIfAny(body, "upgrading_from_oid"))
        params["upgrading_from_oid"] = from->toStdString();
    ApiRequestOptions options;
    options.params = std::move(params);
    const Json data = co_await callEndpoint(api, endpoints::kWebPay, std::move(options));
    co_return checkoutPayData(data, true);
}

QCoro::Task<void> checkoutPay(StoreModel &model, QPointer<const QWidget> context,
                              UserModelErrorHandler onError, QString method, Json orderBody,
                              std::function<void(const Json &reply)> onDone)
{
    // No suspension lies between this test and setPaying(true), so a second call on the same
    // thread cannot slip in between.
    if (model.paying())
        co_return;
    QPointer<StoreModel> self(&model);
    model.setPaying(true);
    std::exception_ptr failure;
    try {
        const QWidget *where = context ? context.data() : navigatorKey().currentContext();
        if (!where) {
            // This exit skips the code after the try block, so it has to release the flag itself,
            // or later payments would return at once.
            model.setPaying(false);
            co_return;
        }
        const UserModel *users = toolkit::readModel<UserModel>(where);
        if (!users)
            users = toolkit::readModel<UserModel>(navigatorKey().currentContext());
        const QString token = users && users->user() ? users->user()->token : QString();
        // The local shared pointer keeps the client alive during the request even if the model is
        // destroyed.
        const std::shared_ptr<ApiClient> api = model.api();
        if (!api)
            throw UserModelError();
        Json reply;
        if (method == QLatin1String("usdt"))
            reply = co_await payOrder(*api, token, method, std::move(orderBody));
        else
            reply = co_await payWeb(*api, token, method, std::move(orderBody));
        // When the model is gone neither callback runs and the flag has gone with it. A popup from
        // runCheckoutOrder was its child and is destroyed too.
        if (!self)
            co_return;
        // Runs inside the try block, so an exception from onDone is handled like a failed payment.
        // The flag is still set here, so a payment started from within onDone returns at once.
        if (onDone)
            onDone(reply);
        model.setPaying(false);
    } catch (...) {
        failure = std::current_exception();
    }
    // Success ends here with the flag already released.
    if (!self || !failure)
        co_return;
    // Released before the failure is handed over, so the error handler finds the model ready for
    // another payment.
    model.setPaying(false);
    handleStoreModelError(model, failure, onError, false);
}

QCoro::Task<void> handlePayResponse(QWidget *page, const Json &reply, QString method,
                                    std::optional<QString> fromOid)
{
    // Works on a copy because "method" may be added. There is no suspension in this coroutine, so
    // `reply`, which checkoutPay owns, is still valid while it is read.
    Json payment = reply.is_object() ? reply : Json::object();
    QPointer<QWidget> guard(page);
    if (!payment.contains("payurl"))
        co_return;
    // A method named by the reply takes precedence over the one that was ordered with.
    if (!payment.contains("method"))
        payment["method"] = method.toStdString();
    const QString url = toolkit::memberText(payment, "payurl");
    const bool qr = toolkit::memberText(payment, "mode").toLower() == QLatin1String("qrcode");
    QVariantMap event;
    // The event gets the shortened address, while the browser and the pending page get the full
    // one.
    event.insert(QStringLiteral("url"), checkoutEventAddress(url));
    if (qr) {
        logEvent(QStringLiteral("payment_link"), event);
    } else if (checkoutIsWebAddress(url)) {
        const QString type = QStringLiteral("launch_url_payment_link");
        // Spawned so that the pending page appears without waiting for the browser.
        toolkit::spawn(openLink(url, false, event, type));
    } else if (isOutsideAddress(QUrl(url, QUrl::StrictMode))) {
        // A pay link of another scheme (a wallet's, a payment app's) is the desktop's to
        // open, as opening it is the job. What is no outside address (a USDT address, a
        // local or in-app link) is neither launched nor read as a route of the app; the
        // pending page still shows it.
        const QString type = QStringLiteral("launch_url_payment_link");
        toolkit::spawn(launchUrlWithEvent(url, false, event, type, LaunchScope::AnyOutsideScheme));
    }
    // Checked only after the link has been dealt with: a user who closed the page can still pay.
    if (!guard || !contextUsable(guard))
        co_return;
    QVariantMap params;
    params.insert(QStringLiteral("payment"), checkoutJsonToVariantMap(payment));
    params.insert(QStringLiteral("qrcode"), qr);
    if (fromOid)
        params.insert(QStringLiteral("fromOid"), *fromOid);
    GoToRouteOptions options;
    options.replace = fromOid.has_value();
    goToRoute(guard, QStringLiteral("paymentPending"), params, options);
}

QCoro::Task<void> startCheckout(QWidget *page, QStringList couponCodes, int deviceCount,
                                QString method, PlanPrice plan)
{
    Json body = storeOrderBody(plan, deviceCount, couponCodes);
    co_await runCheckoutOrder(page, std::move(method), std::move(body), std::nullopt);
}

QCoro::Task<void> startUpgradeCheckout(QWidget *upgradePage, int deviceCount,
                                       std::optional<QString> fromOid, QString method,
                                       const PlanPrice &target)
{
    // `target` is read only here, before the first suspension, so the caller's plan need not
    // outlive the call; the body carries what is needed from it.
    Json body = upgradeOrderBody(target, deviceCount, fromOid);
    co_await runCheckoutOrder(upgradePage, std::move(method), std::move(body), std::move(fromOid));
}

QCoro::Task<void> showCheckoutFailedDialog(const QWidget *context, QString message)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.title = translate(QStringLiteral("checkout_failed"));
    o.message = message;
    o.titleColor = QColor::fromRgba(kCheckoutErrorRed);
    co_await showAlertDialog(context, std::move(o));
}

QCoro::Task<void> checkoutStore(QWidget *page, StoreCheckoutState state, QString method)
{
    // The page may be closed while the payment runs, so it is tested again before the busy flag is
    // reset.
    QPointer<QWidget> guard(page);
    const UserModel *users = toolkit::readModel<UserModel>(page);
    // Tested before the plan and the busy flag, so a signed-out user is prompted even with nothing
    // selected. The checkout does not resume after the prompt; it has to be started again.
    if (!users || !isSignedIn(*users)) {
        co_await promptAccountRequired(page);
        co_return;
    }
    // A page that supplies no busy callback counts as not busy.
    if ((state.busy && state.busy()) || !state.plan)
        co_return;
    const PlanPrice plan = *state.plan;
    std::optional<QString> coupon;
    // The event takes the codes as one text, such as "A,B", while the order below sends them as a
    // list.
    if (!state.couponCodes.isEmpty())
        coupon = state.couponCodes.join(u',');
    // Whole cents rounded once; a plan without devices has no total to report.
    logBeginCheckout(coupon, {checkoutItemFor(plan, state.deviceCount)},
                     orderTotalCents(plan, state.deviceCount));
    // Set after the event is logged and before the order is sent, so "begin_checkout" also counts
    // orders that are refused later.
    if (state.setBusy)
        state.setBusy(true);
    co_await startCheckout(page, state.couponCodes, state.deviceCount, std::move(method), plan);
    // A refused payment is shown in a dialog and startCheckout then returns, so the page becomes
    // usable again after a failure too.
    if (state.setBusy && guard)
        state.setBusy(false);
}

} // namespace corvalen::app
