/*
 * Lets a buyer enter a coupon, sends it to the service and keeps the outcome for the store page.
 * CouponInput shows the state it is given and reports clicks through callbacks. On the page,
 * validateCoupon calls requestCouponCheck, which shows a popup and runs checkCoupon through the
 * busy scope. The outcome comes back in a shared optional, and applyCouponResult turns it into the
 * page's coupon fields. m_busy spans that path, so a second check cannot start before the first
 * has ended. The page, the model and the popup can be destroyed during a wait, hence the QPointer
 * checks.
 */
#include "app/plans/coupons.h"

#include <cmath>
#include <memory>

#include <QHBoxLayout>
#include <QLineEdit>

#include "app/account/state/usermodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/plans/checkout.h"
#include "app/plans/state/planprice.h"
#include "app/plans/state/storemodel.h"
#include "app/plans/storepage.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/ui/accountprompt.h"
#include "app/ui/apptheme.h"
#include "app/ui/busyscope.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/loadingpopup.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/membertext.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

constexpr char32_t kCouponLinkIcon = 0xE13E;  // card_giftcard
constexpr char32_t kCouponClearIcon = 0xE139; // cancel
constexpr qint64 kCouponMinutesPerDay = 1440;

// The service's refusal reasons and the keys of their texts.
struct CouponReason {
    const char *reason;
    const char *key;
};
// Reasons are compared exactly, upper and lower case included, and the first match wins. A new
// reason needs just a row here, unless its text has a parameter, which couponRefusalMessage must
// then fill.
constexpr CouponReason kCouponReasons[] = {
    {"inactive coupon", "inactive_coupon"},
    {"not yet valid coupon", "not_yet_valid_coupon"},
    {"coupon usage limit reached", "usage_limit_reached_coupon"},
    {"user usage limit reached", "usage_limit_reached_user"},
    {"not first time buyer", "not_first_time_buyer_coupon"},
    {"not paid user", "not_paid_user_coupon"},
    {"below minimum order amount", "minimum_amount_required_coupon"},
    {"not found pid", "plan_not_found"},
};

// The minimum the service asks for, as "amount" of the refusal text.
QString couponMinimumPlaceholder(const Json &data, const QString &currency)
{
    // The reply may have any shape, so each level is tested before it is read; front() on an empty
    // array, for one, is undefined. A missing step gives an empty text, and the refusal is then
    // shown without an amount.
    if (!data.is_object())
        return {};
    const auto invalid = data.find("invalid_coupons");
    if (invalid == data.end() || !invalid->is_array() || invalid->empty() ||
        !invalid->front().is_object())
        return {};
    const Json &first = invalid->front();
    const auto minimum = first.find("minimum_order_amount");
    if (minimum == first.end() || !minimum->is_object())
        return {};
    // Only an amount under this exact currency key counts; no other currency is converted. With
    // "usd" and {"usd": 25} the 25 units become 2500 cents before they are formatted.
    const auto amount = minimum->find(currency.toStdString());
    if (amount == minimum->end() || !amount->is_number())
        return {};
    // The minimum is in currency units, unlike the price maps.
    const std::optional<qint64> cents = currencyUnitsToCents(*amount);
    if (!cents)
        return {};
    return QStringLiteral(": ") + formatCurrencyCents(displayCurrencyCode(currency), *cents);
}

// An error without a message of its own gets the general text, so the "error" entry of the result
// is not left blank for it.
QString couponFailureText(std::exception_ptr error)
{
    return userModelErrorMessage(error).value_or(translate(QStringLiteral("unexpected_error")));
}

// The check as the busy scope runs it: the outcome lands in `result`.
QCoro::Task<void> couponCheckOperation(QPointer<StoreModel> store, QPointer<const QWidget> context,
                                       Json body, std::shared_ptr<std::optional<Json>> result,
                                       std::function<void()> onDone, std::function<void()> onError)
{
    // With the store gone neither callback runs and the result stays empty, which validateCoupon
    // takes as a check that reported nothing.
    if (!store)
        co_return;
    // A failure becomes an object with the single entry "error", which is what applyCouponResult
    // looks for. It is stored before onError runs, so it is in place when the busy scope ends.
    UserModelErrorHandler failed = [result, onError](std::exception_ptr error) {
        *result = Json{{"error", couponFailureText(error).toStdString()}};
        onError();
    };
    // The reply lives in checkCoupon's frame and is gone after the call, so it is copied, again
    // before the scope is told.
    std::function<void(const Json &)> checked = [result, onDone](const Json &data) {
        *result = data;
        onDone();
    };
    StoreModel &model = *store;
    co_await checkCoupon(model, context, std::move(failed), std::move(body), std::move(checked));
}

} // namespace

// --- CouponInput ---

CouponInput::CouponInput(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("coupon_input"));
    const auto brand = brandTheme();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    auto *toggle = new toolkit::StyledButton(translate(QStringLiteral("apply_coupon")), this);
    toggle->setObjectName(QStringLiteral("apply_coupon"));
    // It sits on the store's white panel, where the product green is 2.5:1.
    toggle->setButtonStyle(
        textButtonStyle(*brand, readableOn(QColor::fromRgba(brand->accent()), Qt::white)));
    toggle->setIconCodePoint(kCouponLinkIcon, 16);
    toggle->setLabelFont(13);
    // The callback is looked up at the click, so options set later take effect without a new
    // connection. An unset callback is skipped.
    connect(toggle, &QAbstractButton::clicked, this, [this]() {
        if (m_options.toggle)
            m_options.toggle();
    });
    m_toggle = toggle;
    row->addWidget(m_toggle, 0, Qt::AlignLeft);

    // Everything for the open state sits in one widget, so setOptions can swap it with the link by
    // two visibility calls.
    m_openRow = new QWidget(this);
    auto *open = new QHBoxLayout(m_openRow);
    open->setContentsMargins(0, 0, 0, 0);
    open->setSpacing(4);
    m_field = new QLineEdit(m_openRow);
    m_field->setObjectName(QStringLiteral("coupon_field"));
    m_field->setPlaceholderText(translate(QStringLiteral("enter_coupon")));
    // The placeholder is the field's only caption, so it also serves as the name for screen
    // readers.
    m_field->setAccessibleName(m_field->placeholderText());
    m_field->setMinimumWidth(120);
    connect(m_field, &QLineEdit::returnPressed, this, &CouponInput::apply);
    // textEdited comes from typing and not from setText() or clear() in code, so removeCoupon can
    // empty the field without running reset. A valid code cannot be typed over, as the field is
    // read-only then.
    connect(m_field, &QLineEdit::textEdited, this, [this]() {
        if (m_options.error && m_options.reset)
            m_options.reset();
    });
    open->addWidget(m_field, 1);
    auto *applyButton =
        new toolkit::StyledButton(translate(QStringLiteral("apply_button")), m_openRow);
    applyButton->setObjectName(QStringLiteral("coupon_apply"));
    toolkit::ButtonStyle style = primaryButtonStyle(*brand);
    style.padding = QMargins(10, 4, 10, 4);
    style.minimumSize = QSize(0, 30);
    applyButton->setButtonStyle(style);
    applyButton->setLabelFont(12);
    connect(applyButton, &QAbstractButton::clicked, this, &CouponInput::apply);
    m_apply = applyButton;
    open->addWidget(m_apply);
    auto *clear = new toolkit::StyledButton(QString(), m_openRow);
    // The button has an icon and no text, so it needs a name for assistive tools.
    toolkit::setAccessibleText(clear, QAccessible::NoRole,
                               []() { return translate(QStringLiteral("accessible_clear")); });
    clear->setObjectName(QStringLiteral("coupon_clear"));
    clear->setButtonStyle(textButtonStyle(*brand, QColor(Qt::gray)));
    clear->setIconCodePoint(kCouponClearIcon, 20);
    connect(clear, &QAbstractButton::clicked, this, [this]() {
        if (m_options.remove)
            m_options.remove();
    });
    m_clear = clear;
    open->addWidget(m_clear);
    row->addWidget(m_openRow, 1);
    // Default options put the row in its closed state. This comes last because setOptions uses the
    // child widgets without null checks.
    setOptions({});
}

// Replaces the whole set, callbacks included: whatever the caller leaves out goes back to its
// default. The text in the field is not touched.
void CouponInput::setOptions(CouponInputOptions options)
{
    m_options = std::move(options);
    m_toggle->setVisible(!m_options.open);
    m_openRow->setVisible(m_options.open);
    m_field->setReadOnly(m_options.valid);
    // One of the two buttons shows in the open row: apply while there is neither a valid code nor
    // an error, clear after either outcome.
    const bool unchecked = !m_options.valid && !m_options.error;
    m_apply->setVisible(unchecked);
    m_clear->setVisible(!unchecked);
}

// Enter in the field and the apply button both end here. An unset currency is passed on as it is,
// and validateCoupon has a default for it.
void CouponInput::apply()
{
    if (m_options.apply)
        m_options.apply(m_options.currency);
}

// --- The check ---

Json couponCheckBody(const PlanPrice &plan, int deviceCount, const QStringList &codes)
{
    // Created as an array, so that no codes give [] and not null.
    Json list = Json::array();
    for (const QString &code : codes)
        list.push_back(code.toStdString());
    // A missing pid goes out as an empty string. As the currency is null here,
    // fetchCouponValidation keeps its own default for the refusal text.
    return Json{{"pid", plan.pid.value_or(QString()).toStdString()},
                {"currency", nullptr},
                {"link", extraDeviceLink(plan, deviceCount).toStdString()},
                {"coupons", std::move(list)}};
}

QString couponRefusalMessage(const Json &data, const QString &currency)
{
    const QString reason = toolkit::memberText(data, "reason");
    for (const CouponReason &row : kCouponReasons) {
        if (reason != QLatin1String(row.reason))
            continue;
        TranslateOptions o;
        // Just this text takes a parameter; when the reply has no usable minimum, the amount is
        // filled with an empty string.
        if (QLatin1String(row.key) == QLatin1String("minimum_amount_required_coupon"))
            o.params = {{QStringLiteral("amount"), couponMinimumPlaceholder(data, currency)}};
        return translate(QString::fromLatin1(row.key), o);
    }
    return translate(QStringLiteral("invalid_coupon"));
}

// Token and body are values and live in the coroutine's own frame. `api` is only a reference, so
// the caller must keep the client alive until the task is done.
QCoro::Task<Json> fetchCouponValidation(ApiClient &api, QString token, Json body)
{
    Json params = Json::object();
    params["token"] = token.toStdString();
    QString currency = QString::fromLatin1(kRmbCurrency);
    if (body.is_object()) {
        // The entries are written over the token, so a body with its own "token" entry would
        // replace it; couponCheckBody writes none.
        for (auto it = body.begin(); it != body.end(); ++it)
            params[it.key()] = it.value();
        // This currency serves the refusal text only. A missing, null or non-string value keeps
        // the default.
        const auto given = body.find("currency");
        if (given != body.end() && given->is_string())
            currency = QString::fromStdString(given->get<std::string>());
    }
    ApiRequestOptions options;
    options.params = std::move(params);
    Json data = co_await callEndpoint(api, endpoints::kCouponValidate, std::move(options));
    if (toolkit::memberText(data, "status") == QLatin1String("ok"))
        co_return data;
    throw UserModelError(couponRefusalMessage(data, currency));
}

QCoro::Task<void> checkCoupon(StoreModel &model, QPointer<const QWidget> context,
                              UserModelErrorHandler onError, Json body,
                              std::function<void(const Json &)> onDone)
{
    // The model can be destroyed while the request runs; `self` tells after the wait whether the
    // reference may still be used.
    QPointer<StoreModel> self(&model);
    const QWidget *where = context ? context.data() : navigatorKey().currentContext();
    if (!where)
        co_return;
    const UserModel *users = toolkit::readModel<UserModel>(where);
    // Read before the wait, while the context still exists. Without a user the token is empty and
    // the request is still sent.
    const QString token = users && users->user() ? users->user()->token : QString();
    std::exception_ptr failure;
    Json data;
    try {
        // The shared pointer keeps the client alive across the wait, as fetchCouponValidation
        // holds only a reference. Having no client takes the same path as a failed request.
        const std::shared_ptr<ApiClient> api = model.api();
        if (!api)
            throw UserModelError();
        data = co_await fetchCouponValidation(*api, token, std::move(body));
    } catch (...) {
        // The exception is kept rather than handled here, so that the test of `self` comes first
        // after success and failure alike.
        failure = std::current_exception();
    }
    // With the model gone neither callback runs.
    if (!self)
        co_return;
    if (failure) {
        handleStoreModelError(model, failure, onError, false);
        co_return;
    }
    if (onDone)
        onDone(data);
}

// --- The store page's coupon state ---

QCoro::Task<void> StorePage::validateCoupon(std::optional<QString> currency)
{
    QPointer<StorePage> self(this);
    const UserModel *users = read<UserModel>();
    // The call ends with the prompt and does not resume, so after signing in the user has to apply
    // the code again.
    if (!users || !isSignedIn(*users)) {
        co_await promptAccountRequired(this);
        co_return;
    }
    // A call during a running check, or with no plan selected, is dropped silently.
    if (m_busy || !m_selectedPlan)
        co_return;
    // Set before the wait, so that calls made meanwhile are turned away above. Each later way out
    // with the page still alive must clear it; applyCouponResult does so for a reported result.
    m_busy = true;
    markNeedsRefresh();
    const QString used = currency.value_or(QString::fromLatin1(kRmbCurrency));
    const QString text = couponText();
    // An empty field is refused here without a request. It counts as checked and failed, and codes
    // applied before are dropped.
    if (text.isEmpty()) {
        m_couponError = true;
        m_couponValid = false;
        m_couponCodes.clear();
        m_couponErrorText = QStringLiteral("required_field_empty");
        m_couponChecked = true;
        m_busy = false;
        co_return;
    }
    QStringList codes{text};
    const int devices = m_deviceCount;
    // The selection can change during the wait, so the check works on a copy of the plan and on
    // the device count of this moment.
    PlanPrice plan = *m_selectedPlan;
    const std::optional<Json> result =
        co_await requestCouponCheck(std::move(codes), devices, std::move(plan));
    if (!self)
        co_return;
    // A failed request arrives here too, as an object with "error"; only a check that reported
    // nothing goes on below.
    if (result) {
        applyCouponResult(*result, used);
        co_return;
    }
    // Nothing reported (no context, or a revoked sign-in being handled): the check is over.
    m_busy = false;
    markNeedsRefresh();
}

// Shows the popup, runs the check and returns what it reported. An empty return means that neither
// callback ran or that the page is gone.
QCoro::Task<std::optional<Json>> StorePage::requestCouponCheck(QStringList codes, int deviceCount,
                                                               PlanPrice plan)
{
    QPointer<StorePage> self(this);
    auto *popup = new LoadingPopup(this);
    toolkit::spawn(showLoadingPopup(*popup, this));
    const Json body = couponCheckBody(plan, deviceCount, codes);
    // Shared with the callbacks, which may outlive the page and must still have somewhere to
    // write.
    auto result = std::make_shared<std::optional<Json>>();
    QPointer<StoreModel> store = read<StoreModel>();
    QPointer<const QWidget> context(this);
    CallbackOperation check = [store, context, body, result](std::function<void()> onDone,
                                                             std::function<void()> onError) {
        return couponCheckOperation(store, context, body, result, std::move(onDone),
                                    std::move(onError));
    };
    // The popup is a child of the page and is deleted with it, so a plain pointer could dangle
    // after the wait.
    QPointer<LoadingPopup> guard(popup);
    co_await runAlwaysCompleting(check, popup, nullptr, this);
    if (guard)
        guard->deleteLater();
    if (!self)
        co_return std::nullopt;
    co_return *result;
}

void StorePage::applyCouponResult(const Json &result, const QString &currency)
{
    m_couponChecked = true;
    m_busy = false;
    // Extra time and discount are decided anew for each result. Only the flags are cleared:
    // m_finalDays and m_finalCents keep older values, so they must be read together with their
    // flag.
    m_extraTimeApplied = false;
    m_discountApplied = false;
    // Two kinds of refusal: "error", stored when the request failed, or a reply with
    // "invalid_coupons". A null entry there counts as no refusal.
    const bool failed = result.is_object() && result.contains("error");
    const bool rejected = result.is_object() && result.contains("invalid_coupons") &&
                          !result["invalid_coupons"].is_null();
    if (!failed && !rejected) {
        m_couponError = false;
        m_couponValid = true;
        if (toolkit::memberNumber(result, "extra_time", -1) > 0) {
            // The time comes in minutes and is cut to whole days: 44000 / 1440 gives 30, and the
            // remaining 800 minutes are dropped.
            const auto minutes = qint64(toolkit::memberNumber(result, "final_time", 0));
            m_finalDays = QString::number(minutes / kCouponMinutesPerDay);
            m_extraTimeApplied = true;
        }
        // value() throws on anything but an object, so the type is tested first.
        const Json discounts =
            result.is_object() ? result.value("discount_amounts", Json()) : Json();
        // No amount for this currency, or one of zero or less, means no discount.
        if (priceMapCents(discounts, currency).value_or(-1) > 0) {
            const Json finals = result.value("final_prices", Json());
            // An absent final price is a free order; one that is no number is not.
            m_finalCents = priceMapHas(finals, currency) ? priceMapCents(finals, currency)
                                                         : std::optional<qint64>(0);
            m_discountApplied = true;
        }
        // The code is listed once, even when it is applied again.
        const QString code = couponText();
        if (!m_couponCodes.contains(code))
            m_couponCodes.append(code);
        m_routeCoupon.reset();
    } else {
        m_couponError = true;
        m_couponValid = false;
        m_couponCodes.clear();
        if (failed)
            m_couponErrorText = toolkit::memberText(result, "error");
    }
    markNeedsRefresh();
}

// Forgets the outcome of the check but leaves the typed text and the open field alone, so the user
// can go on correcting a code. removeCoupon goes further and closes the row.
void StorePage::clearCoupon()
{
    m_couponCodes.clear();
    m_couponChecked = false;
    m_couponValid = false;
    m_extraTimeApplied = false;
    m_discountApplied = false;
    m_couponError = false;
    m_couponErrorText.clear();
    m_routeCoupon.reset();
    markNeedsRefresh();
}

void StorePage::removeCoupon()
{
    clearCoupon();
    m_couponOpen = false;
    // The line edit keeps its text while hidden, so the old code would be back the next time the
    // field is opened.
    if (m_coupon)
        m_coupon->lineEdit()->clear();
    markNeedsRefresh();
}

// Only the visibility changes; an applied code, its outcome and the typed text stay.
void StorePage::toggleCouponField()
{
    m_couponOpen = !m_couponOpen;
    markNeedsRefresh();
}

} // namespace corvalen::app
