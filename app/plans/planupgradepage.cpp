/*
 * Lets a signed-in user trade the current plan in for another one with a chosen number of devices,
 * and starts the checkout for it. Once a user is known, loadUpgradeState() fetches the order, then
 * the plans, picks a default target and asks for a first quote; later changes of plan or device
 * count ask for a new one while quotes are dynamic. The coroutines and handlers leave their
 * results in members, and refresh() turns those into either the notice or the content. m_busy is
 * the shared guard that keeps a second load, quote or checkout from starting meanwhile.
 */
#include "app/plans/planupgradepage.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/checkout.h"
#include "app/plans/paymentmethodsheet.h"
#include "app/plans/planstatus.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/planprice.h"
#include "app/plans/state/storemodel.h"
#include "app/plans/state/upgraderequests.h"
#include "app/ui/accountprompt.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/progressindicator.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

constexpr QRgb kUpgradeAccent = 0xFF0EBA6C;
constexpr QRgb kUpgradeSecondAccent = 0xFFF8B500;
constexpr QRgb kUpgradeVipOrange = 0xFFF6814C;
constexpr QRgb kUpgradeRed = 0xFFF44336;
constexpr QRgb kUpgradeMinimumYellow = 0xFFFBC02D;
constexpr QRgb kUpgradeGrey = 0xFF9E9E9E;
constexpr char32_t kUpgradeIcon = 0xE694;
constexpr char32_t kUpgradeMinusIcon = 0xE516;
constexpr char32_t kUpgradePlusIcon = 0xE04B;
// The icon width in buildContent() follows from this as 30 * 112 / 40 = 84. The multiplication has
// to come first, since 112 / 40 alone truncates to 2 and would give 60.
constexpr int kUpgradeBadgeHeight = 30;
constexpr int kUpgradeDefaultExtraDevices = 20;
// In cents, so 10.00 in the main unit; used when the configured text yields no amount.
constexpr qint64 kUpgradeDefaultMinCents = 1000;
constexpr std::chrono::milliseconds kUpgradePlansMaxAge{10000};

// A colour of the page's texts, shaded where it would not read on the page (the second
// brand's amber and the dark yellow on its light panel).
QColor upgradeInk(QRgb color)
{
    return readableOnPage(QColor::fromRgba(color), *brandTheme());
}

QColor upgradeAccent()
{
    return upgradeInk(brandTheme()->isSecondBrand() ? kUpgradeSecondAccent : kUpgradeAccent);
}

QColor upgradeTextColor()
{
    return brandTheme()->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white);
}

QLabel *upgradeLabel(QWidget *parent, int size, bool bold, const QColor &color, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(appFont(label->font(), size, bold));
    setTextColor(label, color);
    label->setWordWrap(true);
    return label;
}

// Only the exact type "vip" counts; every other type is sorted, labelled and badged as a regular
// plan.
bool upgradeIsVip(const PlanPrice &plan)
{
    return plan.type == QStringLiteral("vip");
}

// The singular text is for exactly one device, so 0 takes the plural like 2 does.
QString upgradeDeviceText(qint64 link)
{
    TranslateOptions o;
    o.params = {{QStringLiteral("count"), QString::number(link)}};
    return translate(
        link == 1 ? QStringLiteral("plan_device") : QStringLiteral("plan_device_plural"), o);
}

// A negative flow stands for unlimited data. When formatDataSize() throws, the text for 0 is used
// instead, so building a label does not fail on an odd amount.
QString upgradeDataText(qint64 flow)
{
    QString data;
    if (flow < 0) {
        data = translate(QStringLiteral("unlimited"));
    } else {
        try {
            data = formatDataSize(double(flow));
        } catch (const std::exception &) {
            data = formatDataSize(0);
        }
    }
    TranslateOptions o;
    o.params = {{QStringLiteral("data"), data}};
    return translate(QStringLiteral("plan_data"), o);
}

// The money text of an amount; "not applicable" where there is none.
QString upgradeMoneyText(const std::optional<qint64> &cents)
{
    if (!cents)
        return translate(QStringLiteral("not_applicable"));
    return formatPriceCents(*cents);
}

// Text that is empty or no whole number gives the default: "5" yields 5, "abc" yields 20.
int upgradeMaxExtraDevicesSetting()
{
    bool ok = false;
    const int value =
        RemoteConfig::shared().value(QStringLiteral("max_extra_devices")).trimmed().toInt(&ok);
    // A negative allowance would leave the plan's own count out of bounds.
    return ok ? std::max(0, value) : kUpgradeDefaultExtraDevices;
}

// The configuration gives the minimum in cents, possibly with a fraction (rounded once).
qint64 upgradeMinCentsSetting()
{
    const QString text =
        RemoteConfig::shared().value(QStringLiteral("plan_upgrade_min_amount")).trimmed();
    // The text is wrapped as a JSON string, not parsed as JSON, so malformed text raises no parse
    // error here; whatever centsOf() cannot read falls back to the default.
    return centsOf(Json(text.toStdString())).value_or(kUpgradeDefaultMinCents);
}

QCoro::Task<std::optional<QString>> upgradeBadgePath(const char *name)
{
    const QString path = QStringLiteral("assets/images/themes/{{theme}}/") + QLatin1String(name);
    co_return co_await resolveAsset(path);
}

// Carries an access record into route parameters by writing it as JSON text and reading that back
// with Qt, because the JSON type used here and QVariantMap have no direct conversion in this code.
QVariantMap upgradeOrderMap(const AccessRecord &access)
{
    const Json json = accessToJson(access);
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).object().toVariantMap();
}

} // namespace

// Orders the better plan first: VIP before regular, then the longer time_display, then the higher
// rmb. defaultUpgradeTarget() relies on this direction, where one index lower means one step up.
// Plans that tie in all three return 0 and keep their given order under the stable sort.
int compareUpgradePlans(const PlanPrice &a, const PlanPrice &b)
{
    const bool vipA = upgradeIsVip(a);
    const bool vipB = upgradeIsVip(b);
    if (vipA != vipB)
        return vipA ? -1 : 1;
    if (a.time_display != b.time_display)
        return a.time_display > b.time_display ? -1 : 1;
    if (a.rmb != b.rmb)
        return a.rmb > b.rmb ? -1 : 1;
    return 0;
}

// Sorts the caller's list in place and returns the plan to propose as the upgrade from `pid`. An
// empty list gives no target; a pid that is absent or already in first place gives the first
// entry. The caller shows the same list, so the sort also sets the order the user sees.
std::optional<PlanPrice> defaultUpgradeTarget(QList<PlanPrice> &plans,
                                              const std::optional<QString> &pid)
{
    if (plans.isEmpty())
        return std::nullopt;
    std::stable_sort(plans.begin(), plans.end(), [](const PlanPrice &a, const PlanPrice &b) {
        return compareUpgradePlans(a, b) < 0;
    });
    qsizetype p = 0;
    if (pid) {
        for (qsizetype i = 0; i < plans.size(); ++i) {
            if (plans[i].pid == pid) {
                p = i;
                break;
            }
        }
    }
    if (p == 0)
        return plans.first();
    // For a VIP plan the entry before it is the next better one. p is at least 1 here because 0
    // has returned above, so the index stays valid.
    if (upgradeIsVip(plans[p]))
        return plans[p - 1];
    const qint64 time = plans[p].time;
    // A regular plan moves to the VIP plan of its own length or, failing that, to the next longer
    // one. With VIP lengths 365, 180 and 30 and a time of 90, the scan passes 365 and 180, stops
    // at 30 and returns the 180 entry before it.
    for (qsizetype i = 0; i < plans.size(); ++i) {
        const PlanPrice &plan = plans[i];
        if (upgradeIsVip(plan) && plan.time_display == time)
            return plan;
        // The scan also ends at the first regular plan, since the VIP plans stand before it. The
        // clamp covers a stop at index 0, as when there is no VIP plan at all: i - 1 would be -1.
        if (!upgradeIsVip(plan) || plan.time_display < time)
            return plans[std::max<qsizetype>(0, i - 1)];
    }
    return plans.first();
}

QString upgradePlanLabel(const PlanPrice &plan)
{
    return localizedPlanName(plan) + QStringLiteral(", ") + upgradeDeviceText(plan.link) +
           QStringLiteral(", ") + upgradeDataText(plan.flow);
}

// The two configured limits are read once, when the page is created, so they stay the same for as
// long as it is open. The notice and the content are both built up front and hidden; refresh()
// later chooses between them.
PlanUpgradePage::PlanUpgradePage(QWidget *parent)
    : toolkit::Page(parent)
    , m_maxExtraDevices(upgradeMaxExtraDevicesSetting())
    , m_minUpgradeCents(upgradeMinCentsSetting())
{
    setObjectName(QStringLiteral("plan_upgrade_page"));
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("plan_upgrade_body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(20, 0, 20, 20);
    column->setSpacing(0);
    m_progress = new QProgressBar(body);
    m_progress->setObjectName(QStringLiteral("plan_upgrade_progress"));
    // An empty range makes Qt show a moving busy bar, as no share of the work done is known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->hide();
    column->addWidget(m_progress);
    // Has to run before m_notice is added to the column, as it is what creates the widget; the
    // same holds for buildContent() and m_content.
    buildNotice(body);
    column->addWidget(m_notice);
    buildContent(body);
    column->addWidget(m_content);
    column->addStretch();

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("plan_upgrade_title"));
    PageScaffold::fill(this, scrollingPageBody(body), o);
}

PlanUpgradePage::~PlanUpgradePage() = default;

// Builds the panel shown when no upgrade is possible. The message and the button start without
// text because both depend on the reason, which refreshNotice() works out.
void PlanUpgradePage::buildNotice(QWidget *parent)
{
    m_notice = new QWidget(parent);
    m_notice->setObjectName(QStringLiteral("plan_upgrade_notice"));
    m_notice->hide();
    auto *column = new QVBoxLayout(m_notice);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    auto *title = upgradeLabel(m_notice, 24, true, upgradeAccent(), "plan_upgrade_notice_title");
    title->setText(translate(QStringLiteral("plan_not_upgradeable")));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(30);
    m_noticeExpired =
        upgradeLabel(m_notice, 20, true, upgradeInk(kUpgradeRed), "plan_upgrade_notice_expired");
    m_noticeExpired->setText(translate(QStringLiteral("plan_expired_title")));
    m_noticeExpired->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_noticeExpired);
    m_noticeMessage =
        upgradeLabel(m_notice, 16, false, upgradeTextColor(), "plan_upgrade_notice_message");
    m_noticeMessage->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_noticeMessage);
    column->addSpacing(30);
    m_noticeButton = new toolkit::StyledButton(QString(), m_notice);
    m_noticeButton->setObjectName(QStringLiteral("plan_upgrade_notice_button"));
    m_noticeButton->setButtonStyle(filledButtonStyle(*brandTheme(), false));
    m_noticeButton->setLabelFont(16);
    // The store takes this page's place, so going back from there does not lead to the notice
    // again.
    connect(m_noticeButton, &QAbstractButton::clicked, this, [this]() {
        GoToRouteOptions replace;
        replace.replace = true;
        goToRoute(this, QStringLiteral("store"), {}, replace);
    });
    column->addWidget(m_noticeButton, 0, Qt::AlignHCenter);
}

// Creates the widgets of the upgrade form once; refreshContent() fills them on every refresh.
// Everything that needs a chosen plan sits inside m_selection, so it can be hidden as one while
// there is none.
void PlanUpgradePage::buildContent(QWidget *parent)
{
    const QColor accent = upgradeAccent();
    const QColor text = upgradeTextColor();
    m_content = new QWidget(parent);
    m_content->setObjectName(QStringLiteral("plan_upgrade_content"));
    m_content->hide();
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);

    auto *current = upgradeLabel(m_content, 24, true, accent, "plan_upgrade_current_title");
    current->setText(translate(QStringLiteral("plan_current")));
    column->addWidget(current);
    column->addSpacing(15);
    m_orderName = upgradeLabel(m_content, 14, true, text, "plan_upgrade_order_name");
    column->addWidget(m_orderName);
    column->addSpacing(10);
    m_orderDetails = upgradeLabel(m_content, 14, true, text, "plan_upgrade_order_details");
    column->addWidget(m_orderDetails);
    column->addSpacing(10);
    m_tradeIn = upgradeLabel(m_content, 14, true, text, "plan_upgrade_trade_in");
    column->addWidget(m_tradeIn);
    column->addSpacing(10);
    auto *tradeInNote = upgradeLabel(m_content, 12, false, text, "plan_upgrade_trade_in_note");
    tradeInNote->setText(translate(QStringLiteral("plan_trade_in_amount_msg")));
    column->addWidget(tradeInNote);
    column->addSpacing(25);
    auto *next = upgradeLabel(m_content, 24, true, accent, "plan_upgrade_new_title");
    next->setText(translate(QStringLiteral("plan_new")));
    column->addWidget(next);
    column->addSpacing(20);

    m_planChoice = new QComboBox(m_content);
    m_planChoice->setObjectName(QStringLiteral("plan_upgrade_plans"));
    // The styled delegate draws each entry in its own colour; the menu delegate a styled
    // box uses gives every entry the box's.
    m_planChoice->setItemDelegate(new QStyledItemDelegate(m_planChoice));
    // The badges are 30 high at their own width (the pictures are 112 x 40).
    m_planChoice->setIconSize(QSize(kUpgradeBadgeHeight * 112 / 40, kUpgradeBadgeHeight));
    m_planChoice->setMinimumHeight(kUpgradeBadgeHeight + 16);
    // Together with the minimum length below, this keeps the width hint independent of the
    // entries, so a long plan label does not widen the page. The full label is still available as
    // the entry's tooltip.
    m_planChoice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_planChoice->setMinimumContentsLength(10);
    // activated comes from the user's choice only, not from setCurrentIndex(), so
    // refreshPlanChoice() can set the index without asking for another quote. The index is looked
    // up in m_plans directly, which works because the box is filled from that list in the same
    // order.
    connect(m_planChoice, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_plans.size())
            selectUpgradePlan(m_plans[index]);
    });
    column->addWidget(m_planChoice);
    column->addSpacing(10);

    m_selection = new QWidget(m_content);
    m_selection->setObjectName(QStringLiteral("plan_upgrade_selection"));
    auto *selection = new QVBoxLayout(m_selection);
    selection->setContentsMargins(0, 0, 0, 0);
    selection->setSpacing(0);
    auto *deviceRow = new QHBoxLayout;
    deviceRow->setSpacing(8);
    m_deviceLabel = upgradeLabel(m_selection, 14, true, text, "plan_upgrade_devices_label");
    m_deviceLabel->setWordWrap(false);
    deviceRow->addWidget(m_deviceLabel);
    deviceRow->addStretch();
    const auto stepStyle = [&]() {
        toolkit::ButtonStyle s = textButtonStyle(*brandTheme(), accent);
        s.minimumSize = QSize(40, 40);
        return s;
    };
    m_minus = new toolkit::StyledButton(QString(), m_selection);
    // The button shows just an icon, so a screen reader has no label to read without this text.
    toolkit::setAccessibleText(m_minus, QAccessible::NoRole, []() {
        return translate(QStringLiteral("accessible_remove_device"));
    });
    m_minus->setObjectName(QStringLiteral("plan_upgrade_minus"));
    m_minus->setButtonStyle(stepStyle());
    m_minus->setIconCodePoint(kUpgradeMinusIcon);
    connect(m_minus, &QAbstractButton::clicked, this, [this]() { changeDeviceCount(-1); });
    deviceRow->addWidget(m_minus);
    m_deviceValue = upgradeLabel(m_selection, 16, true, accent, "plan_upgrade_device_count");
    m_deviceValue->setWordWrap(false);
    deviceRow->addWidget(m_deviceValue);
    m_plus = new toolkit::StyledButton(QString(), m_selection);
    toolkit::setAccessibleText(m_plus, QAccessible::NoRole,
                               []() { return translate(QStringLiteral("accessible_add_device")); });
    m_plus->setObjectName(QStringLiteral("plan_upgrade_plus"));
    m_plus->setButtonStyle(stepStyle());
    m_plus->setIconCodePoint(kUpgradePlusIcon);
    connect(m_plus, &QAbstractButton::clicked, this, [this]() { changeDeviceCount(1); });
    deviceRow->addWidget(m_plus);
    selection->addLayout(deviceRow);
    m_total = upgradeLabel(m_selection, 14, true, text, "plan_upgrade_total");
    selection->addWidget(m_total);
    selection->addSpacing(10);
    auto *amountRow = new QHBoxLayout;
    amountRow->setSpacing(10);
    m_amount = upgradeLabel(m_selection, 14, true, text, "plan_upgrade_amount");
    amountRow->addWidget(m_amount, 1);
    auto *spinner = new toolkit::CircularProgress(2, accent, m_selection);
    // Separate from the bar at the top of the page: this one turns beside the amount while a quote
    // is on its way.
    spinner->setFixedSize(12, 12);
    m_quoteSpinner = spinner;
    amountRow->addWidget(spinner, 0, Qt::AlignVCenter);
    selection->addLayout(amountRow);
    m_checkoutMessage = upgradeLabel(m_selection, 12, false, text, "plan_upgrade_checkout_msg");
    m_checkoutMessage->setContentsMargins(0, 10, 0, 0);
    selection->addWidget(m_checkoutMessage);
    m_minimum = upgradeLabel(m_selection, 12, false, upgradeInk(kUpgradeMinimumYellow),
                             "plan_upgrade_minimum");
    m_minimum->setContentsMargins(0, 10, 0, 0);
    selection->addWidget(m_minimum);
    selection->addSpacing(20);
    m_upgrade = new toolkit::StyledButton(translate(QStringLiteral("upgrade")), m_selection);
    m_upgrade->setObjectName(QStringLiteral("plan_upgrade_checkout"));
    toolkit::ButtonStyle upgradeStyle = filledButtonStyle(*brandTheme(), false);
    upgradeStyle.minimumSize = QSize(150, 50);
    m_upgrade->setButtonStyle(upgradeStyle);
    m_upgrade->setIconCodePoint(kUpgradeIcon, 20);
    connect(m_upgrade, &QAbstractButton::clicked, this,
            [this]() { toolkit::spawn(chooseMethodAndCheckout()); });
    selection->addWidget(m_upgrade, 0, Qt::AlignLeft);
    column->addWidget(m_selection);
}

// The badges are loaded apart from the order and the plans, so neither waits for the other; the
// plan entries do without a picture until they arrive.
void PlanUpgradePage::setUp()
{
    watch<LocaleModel>();
    watch<StoreModel>();
    toolkit::spawn(loadUpgradeBadges());
}

// The page may be closed during either wait, so it is checked after each one before a member is
// touched. A badge that has no path keeps its null pixmap, and its plans are then listed as text
// only. Clearing m_shownPlans makes it differ from m_plans, which is what triggers a rebuild of
// the entries.
QCoro::Task<void> PlanUpgradePage::loadUpgradeBadges()
{
    QPointer self(this);
    const std::optional<QString> regular = co_await upgradeBadgePath("regular_badge.png");
    if (!self)
        co_return;
    const std::optional<QString> vip = co_await upgradeBadgePath("vip_badge.png");
    if (!self)
        co_return;
    if (regular)
        m_regularBadge = loadAssetPixmap(*regular);
    if (vip)
        m_vipBadge = loadAssetPixmap(*vip);
    m_shownPlans.clear(); // the entries take the badges at the next refresh
    markNeedsRefresh();
}

// May run many times. The prompt is shown once per page, and the load starts only while there is
// no order and nothing is running. A QCoro task runs at once up to its first wait, so m_busy is
// already set when the call returns and the next change does not start a second load.
void PlanUpgradePage::dependenciesChanged()
{
    const UserModel *users = watch<UserModel>();
    m_user = users ? users->user() : std::nullopt;
    if (!users || !isSignedIn(*users)) {
        if (!m_prompted) {
            m_prompted = true;
            // After the frame, so that the prompt stands over this page.
            QTimer::singleShot(0, this, [this]() { toolkit::spawn(promptForAccount()); });
        }
        return;
    }
    if (!m_currentOrder && !m_busy)
        toolkit::spawn(loadUpgradeState());
}

QCoro::Task<void> PlanUpgradePage::promptForAccount()
{
    co_await promptAccountRequired(this, true);
}

// Runs in a fixed order: the order, then the plans, then the first quote, as each step needs the
// result before it. m_busy stays set through the plan load and the quote, and is cleared when the
// outcome is known.
QCoro::Task<void> PlanUpgradePage::loadUpgradeState()
{
    QPointer self(this);
    // Held as QPointer because the models could be destroyed while this coroutine waits; a plain
    // pointer would then dangle.
    QPointer<AccessModel> accesses = read<AccessModel>();
    QPointer<StoreModel> store = read<StoreModel>();
    if (!accesses || !store)
        co_return;
    m_busy = true;
    const QString oid = m_user && m_user->oid ? *m_user->oid : QString();
    const QString token = m_user ? m_user->token : QString();
    const QHash<QString, AccessRecord> found = co_await accesses->queryOrder(oid, token, true);
    // Being alive is not enough here: the steps below navigate from this page, so it must also
    // still be mounted.
    if (!self || !mounted())
        co_return;
    m_currentOrder = found.contains(QStringLiteral("order"))
                         ? std::optional(found.value(QStringLiteral("order")))
                         : std::nullopt;
    m_upgradeOrder = found.contains(QStringLiteral("upgrade"))
                         ? std::optional(found.value(QStringLiteral("upgrade")))
                         : std::nullopt;
    // An upgrade that is already being paid goes on to its pending page instead of offering a
    // second one. The order's own oid is preferred for fromOid, with the user's oid as the
    // fallback.
    if (m_upgradeOrder && m_upgradeOrder->state == QStringLiteral("paying")) {
        QVariantMap params{{QStringLiteral("oid"), m_upgradeOrder->oid.value_or(QString())},
                           {QStringLiteral("fromOid"),
                            m_currentOrder && m_currentOrder->oid ? *m_currentOrder->oid : oid},
                           {QStringLiteral("upgradeOrder"), upgradeOrderMap(*m_upgradeOrder)}};
        if (m_currentOrder)
            params.insert(QStringLiteral("currentOrder"), upgradeOrderMap(*m_currentOrder));
        GoToRouteOptions replace;
        replace.replace = true;
        goToRoute(this, QStringLiteral("paymentPending"), params, replace);
        co_return;
    }
    // Without a usable order there is nothing to trade in. Both cases end in the notice, and
    // refreshNotice() tells them apart by the "disable" state.
    if (!m_currentOrder || m_currentOrder->state == QStringLiteral("disable")) {
        m_upgradeable = false;
        m_busy = false;
        markNeedsRefresh();
        co_return;
    }

    // These are named locals so that they live in the coroutine's frame for as long as loadPlans()
    // runs, also where it takes them by reference.
    const QString kind = QStringLiteral("buy");
    PlansLoadedHandler noLoaded;
    UserModelErrorHandler noError;
    co_await store->loadPlans(kind, token, noLoaded, noError, kUpgradePlansMaxAge);
    if (!self || !store)
        co_return;
    m_plans.clear();
    // A plan that includes no device has no price per device: it is no target.
    for (const QList<PlanPrice> *list : {&store->vipPlans(), &store->regularPlans()})
        for (const PlanPrice &plan : *list)
            if (plan.link > 0)
                m_plans.append(plan);
    // Looks through the filtered list, so a current plan that includes no device counts as not on
    // sale and leads to the notice. Reading m_currentOrder is fine here because an empty one has
    // returned above.
    const bool onSale = std::any_of(m_plans.cbegin(), m_plans.cend(), [this](const PlanPrice &p) {
        return p.pid == m_currentOrder->pid;
    });
    if (appKey() != m_currentOrder->app || !onSale)
        m_upgradeable = false;
    if (m_upgradeable) {
        // This also sorts m_plans, which puts the entries of the plan box in order, best plan
        // first.
        m_selectedPlan = defaultUpgradeTarget(m_plans, m_currentOrder->pid);
        m_deviceCount = m_selectedPlan ? int(m_selectedPlan->link) : 0;
        // Passing true is needed because m_busy is already set by this load; an ordinary request
        // would return at once. This function, not the quote, clears the flag afterwards.
        co_await requestUpgradeQuote(true);
        if (!self)
            co_return;
    }
    m_busy = false;
    markNeedsRefresh();
}

// Asks for the price of the selected plan and device count. An ordinary request is dropped, not
// queued, while the page is busy, and sets and clears m_busy itself. The initial one runs inside
// loadUpgradeState(), which owns the flag and does the refresh.
QCoro::Task<void> PlanUpgradePage::requestUpgradeQuote(bool initial)
{
    if (m_busy && !initial)
        co_return;
    QPointer self(this);
    QPointer<AccessModel> accesses = read<AccessModel>();
    if (!accesses)
        co_return;
    if (!initial) {
        m_busy = true;
        markNeedsRefresh();
    }
    const QString fromOid =
        m_currentOrder && m_currentOrder->oid ? *m_currentOrder->oid : QString();
    const std::optional<QString> pid = m_selectedPlan ? m_selectedPlan->pid : std::nullopt;
    const std::optional<QString> token = m_user ? std::optional(m_user->token) : std::nullopt;
    // The handlers hold the QPointer and not `this`, so an answer that comes after the page is
    // gone does nothing.
    std::function<void(const Json &)> onQuote = [self](const Json &quote) {
        if (self)
            self->applyUpgradeQuote(quote);
    };
    UserModelErrorHandler onFailure = [self](std::exception_ptr) {
        if (self)
            self->onQuoteFailed();
    };
    co_await quoteUpgrade(*accesses, fromOid, m_deviceCount, pid, token, std::move(onQuote),
                          std::move(onFailure));
    if (!self || initial)
        co_return;
    m_busy = false;
    markNeedsRefresh();
}

// Any failed quote, the first or a later one, makes refresh() show the notice in place of the
// form. The caller asks for the refresh once the quote call has ended.
void PlanUpgradePage::onQuoteFailed()
{
    m_upgradeable = false;
}

// Takes over one quote. Both amounts are overwritten each time, so a value from an earlier quote
// does not linger when the new one lacks it.
void PlanUpgradePage::applyUpgradeQuote(const Json &quote)
{
    // Stands in for every missing key. It is declared outside the lambda because entry() returns a
    // reference, which has to stay valid while `dynamic` is used below.
    const Json none;
    const auto entry = [&](const char *key) -> const Json & {
        if (!quote.is_object())
            return none;
        const auto it = quote.find(key);
        return it == quote.end() ? none : *it;
    };
    m_tradeInCents = priceMapCents(entry("discount"));
    m_quotedCents = priceMapCents(entry("price"));
    const Json &dynamic = entry("dynamic");
    // Without a "dynamic" entry, a quote that names a price counts as dynamic, so a changed plan
    // or device count is priced again. An entry that is present decides on its own, whether or not
    // there is a price.
    m_dynamicQuote = dynamic.is_null() ? m_quotedCents.has_value() : isSwitchOn(dynamic);
}

// Another plan resets the device count to what that plan includes, while picking the same one
// again keeps it. With 5 devices raised to 8, the same plan stays at 8 and a plan with 3 starts at
// 3.
void PlanUpgradePage::selectUpgradePlan(const PlanPrice &plan)
{
    if (!m_selectedPlan || plan.id != m_selectedPlan->id)
        m_deviceCount = int(plan.link);
    m_selectedPlan = plan;
    markNeedsRefresh();
    if (m_dynamicQuote)
        toolkit::spawn(requestUpgradeQuote());
}

// Keeps the count between the plan's own devices and that number plus the allowance: a plan with 3
// and the default allowance of 20 takes 3 to 23. A step past either end is ignored.
// refreshContent() disables the buttons by the same bounds, so the two must change together.
void PlanUpgradePage::changeDeviceCount(int step)
{
    if (!m_selectedPlan || m_busy)
        return;
    const int lowest = int(m_selectedPlan->link);
    const int highest = lowest + m_maxExtraDevices;
    const int next = m_deviceCount + step;
    if (next < lowest || next > highest)
        return;
    m_deviceCount = next;
    markNeedsRefresh();
    if (m_dynamicQuote)
        toolkit::spawn(requestUpgradeQuote());
}

// No plan costs 0, whereas an empty result means the total could not be worked out and is shown as
// not applicable.
std::optional<qint64> PlanUpgradePage::totalCents() const
{
    if (!m_selectedPlan)
        return 0;
    return orderTotalCents(*m_selectedPlan, m_deviceCount);
}

// A quoted price wins as it stands, with no trade-in taken off again. Otherwise the trade-in is
// subtracted from the total, an unknown one counting as 0: 5000 less 1200 gives 3800. The result
// is not clamped, so 1000 less 1200 gives -200, which is under the default minimum and keeps the
// upgrade button disabled.
std::optional<qint64> PlanUpgradePage::amountToPayCents() const
{
    if (m_quotedCents)
        return m_quotedCents;
    const std::optional<qint64> total = totalCents();
    if (!total)
        return std::nullopt;
    return *total - m_tradeInCents.value_or(0);
}

// No method, as when the sheet is left without a choice, ends here with nothing changed. The page
// is checked as well, since it may have gone while the sheet was open.
QCoro::Task<void> PlanUpgradePage::chooseMethodAndCheckout()
{
    QPointer self(this);
    const std::optional<QString> method = co_await PaymentMethodSheet::choose(this);
    if (self && method)
        checkoutUpgrade(*method);
}

// Time has passed since the button was pressed, so the sign-in, the busy flag and the plan are all
// checked again before the checkout starts.
void PlanUpgradePage::checkoutUpgrade(const QString &method)
{
    const UserModel *users = read<UserModel>();
    if (!users || !isSignedIn(*users)) {
        toolkit::spawn(promptAccountRequired(this));
        return;
    }
    if (m_busy || !m_selectedPlan)
        return;
    // The flag guards the start only: the checkout's own popup covers the page meanwhile.
    m_busy = true;
    const std::optional<QString> fromOid = m_currentOrder ? m_currentOrder->oid : std::nullopt;
    toolkit::spawn(startUpgradeCheckout(this, m_deviceCount, fromOid, method, *m_selectedPlan));
    m_busy = false;
    markNeedsRefresh();
}

// Shows the notice or the content, and neither while an upgrade still counts as possible but no
// order has arrived. The top bar covers the store's loading and the busy time before quotes are
// dynamic; after that, the spinner beside the amount shows a running quote.
void PlanUpgradePage::refresh()
{
    const StoreModel *store = read<StoreModel>();
    m_progress->setVisible((store && store->loadingPlans()) || (m_busy && !m_dynamicQuote));
    m_notice->setVisible(!m_upgradeable);
    m_content->setVisible(m_upgradeable && m_currentOrder.has_value());
    if (!m_upgradeable)
        refreshNotice();
    else if (m_currentOrder)
        refreshContent();
}

void PlanUpgradePage::refreshNotice()
{
    // Only an order in the "disable" state counts as expired. The other reasons, such as no order,
    // a plan no longer on sale or a failed quote, share the general message.
    const bool expired = m_currentOrder && m_currentOrder->state == QStringLiteral("disable");
    m_noticeExpired->setVisible(expired);
    m_noticeExpired->setContentsMargins(0, 0, 0, expired ? 15 : 0);
    m_noticeMessage->setText(translate(expired ? QStringLiteral("plan_expired_msg")
                                               : QStringLiteral("plan_not_upgradeable_msg")));
    m_noticeButton->setText(expired ? translateFirst({QStringLiteral("plan_expired_button")})
                                    : translateFirst({QStringLiteral("plan_not_upgradeable_button"),
                                                      QStringLiteral("plan_expired_button")}));
}

// Brings the plan box in line with m_plans and the selected plan. Rows and list positions must
// match, as the activated handler turns a row straight into a plan.
void PlanUpgradePage::refreshPlanChoice()
{
    // The entries are rebuilt only when the list differs from the one shown; clearing them on
    // every refresh would also drop the current entry each time.
    if (m_shownPlans != m_plans) {
        m_planChoice->clear();
        for (const PlanPrice &plan : m_plans) {
            const QPixmap &badge = upgradeIsVip(plan) ? m_vipBadge : m_regularBadge;
            const QString label = upgradePlanLabel(plan);
            if (badge.isNull())
                m_planChoice->addItem(label);
            else
                m_planChoice->addItem(
                    QIcon(badge.scaledToHeight(kUpgradeBadgeHeight, Qt::SmoothTransformation)),
                    label);
            m_planChoice->setItemData(m_planChoice->count() - 1, label, Qt::ToolTipRole);
        }
        m_shownPlans = m_plans;
    }
    const bool vip = m_selectedPlan && upgradeIsVip(*m_selectedPlan);
    const QColor background =
        brandTheme()->isSecondBrand() ? QColor(Qt::white) : QColor(0x30, 0x30, 0x30);
    const QColor chosen =
        readableOn(vip ? QColor::fromRgba(kUpgradeVipOrange) : upgradeAccent(), background);
    const QColor others = upgradeTextColor();
    // Stays -1 when no plan is selected or the selected one is not listed, which leaves the box
    // without a current entry. Of several equal plans the last one is taken.
    int index = -1;
    for (qsizetype i = 0; m_selectedPlan && i < m_plans.size(); ++i)
        if (m_plans[i] == *m_selectedPlan)
            index = int(i);
    m_planChoice->setCurrentIndex(index);
    m_planChoice->setEnabled(!m_busy);
    // The popup's items take the box's colour unless each says its own: only the selected
    // entry is orange or in the accent, the others are white or black.
    for (int i = 0; i < m_planChoice->count(); ++i)
        m_planChoice->setItemData(i, i == index ? chosen : others, Qt::ForegroundRole);
    // %1 and %4 are both the chosen colour, for the text and for the focus border. %5 is the
    // popup's general text colour, and %2 is shared by the box and its popup.
    m_planChoice->setStyleSheet(
        QStringLiteral(
            "QComboBox { color: %1; background: %2; border: 1px solid %3; border-radius: 4px; "
            "padding: 4px 8px; }"
            " QComboBox:focus { border-color: %4; }"
            " QComboBox QAbstractItemView { color: %5; background: %2; selection-color: %1; }")
            .arg(chosen.name(), background.name(), QColor::fromRgba(kUpgradeGrey).name(),
                 chosen.name(), others.name()));
}

// Needs m_currentOrder to be set, which refresh() checks before the call.
void PlanUpgradePage::refreshContent()
{
    const AccessRecord &order = *m_currentOrder;
    m_orderName->setText(order.name);
    m_orderDetails->setText(upgradeDeviceText(order.link) + QStringLiteral(",  ") +
                            upgradeDataText(order.flow));
    TranslateOptions tradeIn;
    tradeIn.params = {{QStringLiteral("amount"), upgradeMoneyText(m_tradeInCents)}};
    m_tradeIn->setText(translate(QStringLiteral("plan_trade_in_amount"), tradeIn));
    refreshPlanChoice();

    m_selection->setVisible(m_selectedPlan.has_value());
    // Everything below reads the selected plan, so it must not run without one; the controls it
    // would fill are hidden by then.
    if (!m_selectedPlan)
        return;
    const PlanPrice &plan = *m_selectedPlan;
    m_deviceLabel->setText(translate(m_deviceCount == 1
                                         ? QStringLiteral("checkout_device")
                                         : QStringLiteral("checkout_device_plural")));
    m_deviceValue->setText(QString::number(m_deviceCount));
    m_minus->setEnabled(!m_busy && m_deviceCount > plan.link);
    m_plus->setEnabled(!m_busy && m_deviceCount < plan.link + m_maxExtraDevices);
    TranslateOptions totalText;
    totalText.params = {{QStringLiteral("amount"), upgradeMoneyText(totalCents())}};
    m_total->setText(translate(QStringLiteral("plan_upgrade_total"), totalText));
    const std::optional<qint64> toPay = amountToPayCents();
    TranslateOptions amountText;
    amountText.params = {{QStringLiteral("amount"), upgradeMoneyText(toPay)}};
    // A quoted price is labelled as a price, with the difference text as second key; an amount
    // worked out here is labelled as the difference.
    m_amount->setText(
        m_quotedCents ? translateFirst({QStringLiteral("plan_upgrade_price_total"),
                                        QStringLiteral("plan_upgrade_difference")},
                                       amountText)
                      : translateFirst({QStringLiteral("plan_upgrade_difference")}, amountText));
    m_quoteSpinner->setVisible(m_busy);
    // The empty default makes a missing translation come back as no text, and the label is then
    // hidden instead of showing a key.
    TranslateOptions emptyDefault;
    emptyDefault.defaultText = QString();
    const QString checkoutMessage =
        translate(QStringLiteral("plan_upgrade_checkout_msg"), emptyDefault);
    m_checkoutMessage->setText(checkoutMessage);
    m_checkoutMessage->setVisible(!checkoutMessage.isEmpty());
    // No amount enables nothing and asks for no minimum.
    const bool belowMinimum = toPay && *toPay < m_minUpgradeCents;
    TranslateOptions minimum;
    minimum.defaultText = QString();
    minimum.params = {{QStringLiteral("amount"), centsDecimalText(m_minUpgradeCents)}};
    const QString minimumText = translate(QStringLiteral("plan_upgrade_min_amount_msg"), minimum);
    m_minimum->setText(minimumText);
    m_minimum->setVisible(belowMinimum && !minimumText.isEmpty());
    // The minimum itself is enough: with 1000 cents, 999 leaves the button disabled and 1000
    // enables it.
    m_upgrade->setEnabled(toPay && *toPay >= m_minUpgradeCents);
}

} // namespace corvalen::app
