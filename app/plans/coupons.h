#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "app/foundation/records.h"
#include "app/service/usermodelerror.h"

class QAbstractButton;
class QLineEdit;

namespace corvalen::app {

class ApiClient;
class StoreModel;

// What the coupon row shows and runs; the store page gives it on every refresh.
struct CouponInputOptions {
    bool open = false;
    bool error = false;
    bool valid = false;
    // The field's submit and its apply button, with the row's currency.
    std::function<void(std::optional<QString> currency)> apply;
    std::function<void()> toggle;
    std::function<void()> remove;
    std::function<void()> reset;
    // None: the check uses "rmb".
    std::optional<QString> currency;
};

// The coupon row: closed, the "apply_coupon" link; open, the code field (read-only while
// valid) with "apply_button" while the code is unchecked, else a clear button. Typing
// into a failed code resets the row. The field lives as long as the row, so the typed
// code survives every refresh. Main thread only.
class CouponInput final : public QWidget {
    Q_OBJECT
public:
    explicit CouponInput(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CouponInput)

    void setOptions(CouponInputOptions options);
    const CouponInputOptions &options() const { return m_options; }

    QLineEdit *lineEdit() const { return m_field; }
    QAbstractButton *toggleButton() const { return m_toggle; }
    QAbstractButton *applyButton() const { return m_apply; }
    QAbstractButton *clearButton() const { return m_clear; }

private:
    void apply();

    CouponInputOptions m_options;
    QAbstractButton *m_toggle;
    QWidget *m_openRow;
    QLineEdit *m_field;
    QAbstractButton *m_apply;
    QAbstractButton *m_clear;
};

// The check body, in this order: "pid", "currency" (null), "link" (extraDeviceLink) and
// "coupons" (the codes).
nlohmann::ordered_json couponCheckBody(const PlanPrice &plan, int deviceCount,
                                       const QStringList &codes);

// The message of a refused check: the translation of the reason's key ("invalid_coupon"
// for any reason not in the table, or none). "below minimum order amount" fills "amount"
// with ": " and the minimum under `currency` of the first "invalid_coupons" entry of
// `data`, as it stands (not divided by 100); empty when that is missing.
QString couponRefusalMessage(const nlohmann::ordered_json &data, const QString &currency);

// The check request: "token", then the body's entries, posted in every API mode. The
// reply's "data" when its "status" is "ok"; a transport or service error raises
// ApiException; a refusal raises UserModelError with couponRefusalMessage.
QCoro::Task<nlohmann::ordered_json> fetchCouponValidation(ApiClient &api, QString token,
                                                          nlohmann::ordered_json body);

// Sends the check with the token of the context's user: onDone gets the reply's data;
// failures go to handleStoreModelError without a notification (so "invalid token" and
// "invalid user" reach the revoked sign-in handling instead of onError). Without a context
// (none given and the root navigator has none) nothing is sent and neither callback runs.
QCoro::Task<void> checkCoupon(StoreModel &model, QPointer<const QWidget> context,
                              UserModelErrorHandler onError, nlohmann::ordered_json body,
                              std::function<void(const nlohmann::ordered_json &data)> onDone);

} // namespace corvalen::app
