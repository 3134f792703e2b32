#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "app/foundation/records.h"
#include "app/service/usermodelerror.h"

class QWidget;

namespace corvalen::app {

class ApiClient;
class StoreModel;

// One ordered plan as the "begin_checkout" event lists it.
struct CheckoutAnalyticsItem {
    QString currency = QStringLiteral("CNY");
    std::optional<QString> itemCategory; // the plan's type
    QString itemCategory2;               // "link-" + the plan's device count
    std::optional<QString> itemId;       // the plan's pid
    QString itemName;                    // the plan's name in the current language
    QString itemVariant;                 // "link-" + the ordered device count
    qint64 priceCents = 0;               // the plan's "rmb" price
    int quantity = 1;

    bool operator==(const CheckoutAnalyticsItem &) const = default;
};

// The item of `plan` ordered for `deviceCount` devices.
CheckoutAnalyticsItem checkoutItemFor(const PlanPrice &plan, int deviceCount);
// "currency", "item_category" (when set), "item_category2", "item_id" (when set),
// "item_name", "item_variant", "price" (in yuan, as the analytics takes money), "quantity",
// in this order.
nlohmann::ordered_json checkoutItemMap(const CheckoutAnalyticsItem &item);

// Logs "begin_checkout" ("value" in yuan from `valueCents`, "currency" "CNY", "items" as a
// list of item maps, "coupon" when given) with nothing shortened; nothing while the
// analytics service is not there; failures are ignored.
void logBeginCheckout(std::optional<QString> coupon, const QList<CheckoutAnalyticsItem> &items,
                      std::optional<qint64> valueCents);

// The devices ordered above the plan's own, as the order and coupon bodies send them: "0"
// unless `deviceCount` exceeds the plan's "link".
QString extraDeviceLink(const PlanPrice &plan, int deviceCount);
// {"pid", "currency": null, "link", "coupons": [...]}
nlohmann::ordered_json storeOrderBody(const PlanPrice &plan, int deviceCount,
                                      const QStringList &couponCodes);
// {"pid", "currency": null, "link", "upgrading_from_oid" (only with an oid)}
nlohmann::ordered_json upgradeOrderBody(const PlanPrice &plan, int deviceCount,
                                        const std::optional<QString> &fromOid);

// The pay request: POST "/api/v3/pay" with "token", "method", then the body's entries.
// Answers the reply's "data" when its "status" is "ok"; an "error" member raises
// ApiException; a refusal raises UserModelError with the translated text of its reason.
QCoro::Task<nlohmann::ordered_json> payOrder(ApiClient &api, QString token, QString method,
                                             nlohmann::ordered_json body);
// The web-payment request "/light/spy/pay/v2" in API mode "1" (every other mode: payOrder):
// "pid", "currency", "method", "link", "token", "coupons" (comma-joined), and
// "upgrading_from_oid" when the body has one. Unknown reasons are passed on untranslated.
QCoro::Task<nlohmann::ordered_json> payWeb(ApiClient &api, QString token, QString method,
                                           nlohmann::ordered_json body);

// Sends one payment order: "usdt" through payOrder, every other method through payWeb,
// with the signed-in user's token. Calls onDone with the pay reply or hands the failure to
// handleStoreModelError (onError, no notification). While another payment runs, or
// without a context (the given one, else the root navigator's), it returns at once and
// neither callback runs. Never throws.
QCoro::Task<void> checkoutPay(StoreModel &model, QPointer<const QWidget> context,
                              UserModelErrorHandler onError, QString method,
                              nlohmann::ordered_json orderBody,
                              std::function<void(const nlohmann::ordered_json &reply)> onDone);

// Opens the pay reply: nothing without "payurl". In QR mode ("mode" "qrcode", any case) it
// logs "payment_link"; otherwise an http(s) "payurl" is opened in the browser and one of
// another outside scheme by the desktop's handler for it (event "launch_url_payment_link");
// a local or in-app link and a text that is no address are not opened at all. Then the route
// "paymentPending" with "payment" (the reply, "method" added when missing), "qrcode" and
// "fromOid": pushed over `page`, or replacing it when there is an oid. No page follows
// when `page` is gone.
QCoro::Task<void> handlePayResponse(QWidget *page, const nlohmann::ordered_json &reply,
                                    QString method, std::optional<QString> fromOid);

// The store order under a loading popup: checkoutPay with storeOrderBody, then
// handlePayResponse, or the checkout-failure dialog. The popup is dismissed when the
// payment call returns, whichever callback ran, if any.
QCoro::Task<void> startCheckout(QWidget *page, QStringList couponCodes, int deviceCount,
                                QString method, PlanPrice plan);
// The same for an upgrade: upgradeOrderBody; the pending page replaces `upgradePage`
// when there is an oid.
QCoro::Task<void> startUpgradeCheckout(QWidget *upgradePage, int deviceCount,
                                       std::optional<QString> fromOid, QString method,
                                       const PlanPrice &target);

// The checkout-failure dialog: error header, "checkout_failed", `message`, red.
QCoro::Task<void> showCheckoutFailedDialog(const QWidget *context, QString message);

// What a store page hands to checkout.
struct StoreCheckoutState {
    std::optional<PlanPrice> plan;
    int deviceCount = 1;
    QStringList couponCodes;
    // The page's busy flag; either may be empty.
    std::function<bool()> busy;
    std::function<void(bool)> setBusy;
};

// The store checkout: a user who is not signed in gets the account prompt; a busy page or
// one without a plan does nothing; otherwise "begin_checkout" is logged and startCheckout
// runs with the page busy.
QCoro::Task<void> checkoutStore(QWidget *page, StoreCheckoutState state, QString method);

// checkout for any store page with selectedPlan(), deviceCount() and checkedCoupons()
// (the coupon codes); its busy()/setBusy(bool) are used when it has them.
template <typename StorePageT> QCoro::Task<void> checkout(StorePageT &page, QString method)
{
    StoreCheckoutState state;
    state.plan = page.selectedPlan();
    state.deviceCount = int(page.deviceCount());
    state.couponCodes = page.checkedCoupons();
    QPointer<StorePageT> guard(&page);
    if constexpr (requires { bool(page.busy()); })
        state.busy = [guard]() { return guard && bool(guard->busy()); };
    if constexpr (requires { page.setBusy(true); })
        state.setBusy = [guard](bool on) {
            if (guard)
                guard->setBusy(on);
        };
    return checkoutStore(&page, std::move(state), std::move(method));
}

} // namespace corvalen::app
