/*
 * Builds the store screen and keeps its widgets in step with the page's fields. The constructor
 * copies the route arguments and lays out the notice bar, two plan tabs and bottom panel; setUp
 * then starts the configuration refresh and the first plan load side by side. Handlers for lists,
 * stepper, coupon field and tabs change fields or ask for a redraw through markNeedsRefresh, and
 * refresh() later writes the widgets from those fields and the plan model. The selected plan and
 * device count decide the full total, which an applied discount replaces when the checkout asks
 * for an amount. Coroutines hold a QPointer to the page and test it before using members after a
 * wait, because the page can be destroyed meanwhile.
 */
#include "app/plans/storepage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/content/state/configrefresh.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/checkout.h"
#include "app/plans/coupons.h"
#include "app/plans/paymentmethodsheet.h"
#include "app/plans/planlist.h"
#include "app/plans/state/planprice.h"
#include "app/plans/state/storemodel.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/linkopening.h"
#include "app/ui/loadfailureview.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/pagetour.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {

using namespace std::chrono_literals;

constexpr int kStoreDefaultExtraDevices = 20;
constexpr int kStoreFullTotalMinWidth = 390;
// Turns a plan's time into the days shown beside a coupon's extra time: 43200 / 1440 gives 30. The
// division is between integers, so a part day is dropped: 45000 gives 31.
constexpr qint64 kStoreMinutesPerDay = 1440;
constexpr auto kStoreConfigMaxAge = 60s;
// Only the opening load in setUp passes this age; a retry and a change of user type pass none.
constexpr auto kStorePlansMaxAge = 10s;
constexpr QRgb kStoreRed = 0xFFF44336;
// Secondary text on the white panel (the dark grey that still reads on white).
constexpr QRgb kStoreMuted = 0xFF5F6368;
constexpr QRgb kStoreNoticeFill = 0xFFFFF3CD;
constexpr char32_t kStoreVipIcon = 0xF006E;     // plan_vip
constexpr char32_t kStoreErrorIcon = 0xE237;    // error
constexpr char32_t kStoreCheckoutIcon = 0xE59C; // shopping_cart
const QString kStorePlanDiffKey = QStringLiteral("planDiffPopupCount");

// Meant for labels on the white panel: the red goes through readableOn against white, so another
// background would need another colour. One call at build time is enough, since a later setText
// keeps the label's font.
void storeSetStruck(QLabel *label, int size)
{
    QFont f = label->font();
    f.setPixelSize(size);
    f.setBold(false);
    f.setStrikeOut(true);
    label->setFont(f);
    toolkit::setLabelTextColor(label, readableOn(QColor::fromRgba(kStoreRed), Qt::white));
}

// Keeps an absent argument apart from an empty one. A missing or null value gives none, while an
// empty string is still a value, so a "coupon" argument with no text still makes prefillCoupon
// open the field.
std::optional<QString> storeArgText(const QVariantMap &args, const char *key)
{
    const QVariant v = args.value(QString::fromLatin1(key));
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

// The name is translated when it is asked for, not here, so it follows the current language. The
// lambda keeps the bare nameKey pointer, which must therefore outlive the button; the callers pass
// string literals.
toolkit::StyledButton *storeStepButton(const QString &text, const char *name, const char *nameKey,
                                       QWidget *parent)
{
    auto *button = new toolkit::StyledButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // "+" and "−" say nothing read aloud: the button says what it does.
    toolkit::setAccessibleText(button, QAccessible::NoRole,
                               [nameKey]() { return translate(QLatin1String(nameKey)); });
    const auto brand = brandTheme();
    toolkit::ButtonStyle style = secondaryButtonStyle(*brand);
    style.minimumSize = QSize(32, 32);
    style.padding = QMargins(0, 0, 0, 0);
    button->setButtonStyle(style);
    button->setLabelFont(18);
    return button;
}

// May be null when no store is registered, so the callers test it; the popup count then lives only
// as long as the page.
std::shared_ptr<KeyValueStore> storePreferences()
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

// The accent where it is text on the white panel (the theme's accent text reads on the
// page, not on white).
QColor storePanelAccent(const BrandTheme &brand)
{
    return readableOn(QColor::fromRgba(brand.accent()), Qt::white);
}

} // namespace

// toInt reports failure for empty or non-numeric text through ok, and the fallback is used then. A
// number that parses is returned as it is, even when negative, so selectPlan guards its own range.
int maxExtraDevicesSetting()
{
    bool ok = false;
    const int value = RemoteConfig::shared()
                          .value(QStringLiteral("max_extra_devices"), QStringLiteral("20"))
                          .toInt(&ok);
    return ok ? value : kStoreDefaultExtraDevices;
}

StorePage::StorePage(const QVariantMap &arguments, QWidget *parent)
    : toolkit::Page(parent)
    , m_arguments(arguments)
{
    // Named after its route, as the shell's stack is read.
    setObjectName(QStringLiteral("store"));
    // An absent type compares unequal to "vip", so the regular tab opens.
    m_vipFirst = storeArgText(arguments, "type") == QStringLiteral("vip");
    m_routePlanId = storeArgText(arguments, "id");
    m_routePlanPid = storeArgText(arguments, "pid");
    m_routeCoupon = storeArgText(arguments, "coupon");
    // toInt leaves ok false for a missing argument or text such as "three", and m_routeDevices
    // then stays empty. That is different from a count of 0, which selectPlan would raise to the
    // plan's own number.
    bool ok = false;
    const int devices = arguments.value(QStringLiteral("devices")).toInt(&ok);
    if (ok)
        m_routeDevices = devices;
    m_maxExtraDevices = maxExtraDevicesSetting();

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("store_body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_noticeBar = new QWidget(body);
    m_noticeBar->setObjectName(QStringLiteral("store_notice_bar"));
    // A child widget does not paint its palette's Window colour by itself; without this flag the
    // fill set below would not show.
    m_noticeBar->setAutoFillBackground(true);
    QPalette noticePal = m_noticeBar->palette();
    noticePal.setColor(QPalette::Window, QColor::fromRgba(kStoreNoticeFill));
    m_noticeBar->setPalette(noticePal);
    auto *noticeRow = new QHBoxLayout(m_noticeBar);
    noticeRow->setContentsMargins(16, 8, 16, 8);
    m_noticeText =
        toolkit::makeTextLabel(QString(), 13, false, Qt::black, m_noticeBar, {.wordWrap = false});
    // The notice comes from the remote configuration and can be of any length, so it wraps instead
    // of widening the page.
    m_noticeText->setWordWrap(true);
    noticeRow->addWidget(m_noticeText);
    m_noticeBar->hide();
    column->addWidget(m_noticeBar);

    m_tabs = new QTabWidget(body);
    m_tabs->setObjectName(QStringLiteral("store_tabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->tabBar()->setExpanding(true);
    // The style's base line is cut around the current tab, and at a fractional scale it is
    // drawn over part of the width only: the tabs' underline marks the current one alone.
    m_tabs->tabBar()->setDrawBase(false);
    // Index 0 is regular and 1 is VIP. The lists, progress bars, failure views and the tab index
    // tests in tabTapped, refresh and selectionOnShownTab share this order, so a change here must
    // be made in them too.
    const char *types[2] = {"regular", "vip"};
    for (int i = 0; i < 2; ++i) {
        auto *tab = new QWidget;
        auto *tabColumn = new QVBoxLayout(tab);
        tabColumn->setContentsMargins(0, 0, 0, 0);
        tabColumn->setSpacing(0);
        m_progress[i] = new QProgressBar(tab);
        // An empty range turns the bar into a busy indicator, as the load reports no percentage.
        m_progress[i]->setRange(0, 0);
        m_progress[i]->setTextVisible(false);
        m_progress[i]->setFixedHeight(3);
        m_progress[i]->hide();
        tabColumn->addWidget(m_progress[i]);
        PlanListOptions o;
        o.type = QString::fromLatin1(types[i]);
        m_lists[i] = new PlanList(std::move(o), tab);
        tabColumn->addWidget(m_lists[i], 1);
        // The failure view and the list have the same stretch in one column; refresh() shows one
        // and hides the other, so whichever is visible fills the tab.
        m_failure[i] = new LoadFailureView(tab);
        m_failure[i]->hide();
        connect(m_failure[i], &LoadFailureView::retryRequested, this,
                [this]() { toolkit::spawn(loadStorePlans(std::nullopt, false)); });
        tabColumn->addWidget(m_failure[i], 1);
        m_tabs->addTab(
            tab, translate(i == 0 ? QStringLiteral("plan_regular") : QStringLiteral("plan_vip")));
    }
    // Done before currentChanged is connected, so opening on the route's tab does not run that
    // handler.
    m_tabs->setCurrentIndex(m_vipFirst ? 1 : 0);
    // A tap, not a swipe or the route's tab: only the user's choice of the VIP tab explains it.
    connect(m_tabs->tabBar(), &QTabBar::tabBarClicked, this,
            [this](int index) { toolkit::spawn(tabTapped(index)); });
    // The total and the checkout belong to the plan chosen on the tab shown.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int) { markNeedsRefresh(); });
    column->addWidget(m_tabs, 1);

    m_panel = buildPanel();
    column->addWidget(m_panel);

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("store_title"));
    PageScaffold::fill(this, body, o);
}

StorePage::~StorePage() = default;

// Creates the panel's widgets once, with empty labels, and returns the panel hidden and without a
// parent; the constructor adds it to the body's layout, which takes it over. refreshPanel supplies
// the texts and shows the panel when the selected plan is on the current tab.
QWidget *StorePage::buildPanel()
{
    const auto brand = brandTheme();
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("store_panel"));
    panel->setAutoFillBackground(true);
    toolkit::keepClearOfSnackBars(panel);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    panel->setPalette(pal);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    auto *left = new QVBoxLayout;
    left->setSpacing(4);
    m_deviceLabel = toolkit::makeTextLabel(QString(), 13, false, QColor::fromRgba(kStoreMuted),
                                           panel, {.wordWrap = false});
    left->addWidget(m_deviceLabel);
    auto *stepper = new QHBoxLayout;
    stepper->setSpacing(8);
    m_minus =
        storeStepButton(QStringLiteral("−"), "store_minus", "accessible_remove_device", panel);
    m_count = toolkit::makeTextLabel(QString(), 16, true, Qt::black, panel, {.wordWrap = false});
    m_count->setObjectName(QStringLiteral("store_device_count"));
    // A one-digit count still takes 24 pixels, so the plus button moves little or not at all when
    // 9 becomes 10.
    m_count->setMinimumWidth(24);
    m_count->setAlignment(Qt::AlignCenter);
    m_plus = storeStepButton(QStringLiteral("+"), "store_plus", "accessible_add_device", panel);
    // Both buttons go through changeDevices, which checks the bounds itself and does not rely on
    // the enabled state set at the last refresh.
    connect(m_minus, &QAbstractButton::clicked, this, [this]() { changeDevices(-1); });
    connect(m_plus, &QAbstractButton::clicked, this, [this]() { changeDevices(1); });
    stepper->addWidget(m_minus);
    stepper->addWidget(m_count);
    stepper->addWidget(m_plus);
    stepper->addStretch();
    left->addLayout(stepper);
    top->addLayout(left);
    top->addStretch();
    auto *right = new QVBoxLayout;
    right->setSpacing(4);
    auto *totalCaption =
        toolkit::makeTextLabel(translate(QStringLiteral("checkout_total")), 13, false,
                               QColor::fromRgba(kStoreMuted), panel, {.wordWrap = false});
    totalCaption->setAlignment(Qt::AlignRight);
    right->addWidget(totalCaption);
    auto *amounts = new QHBoxLayout;
    amounts->setSpacing(6);
    amounts->addStretch();
    m_total = toolkit::makeTextLabel(QString(), 20, true, storePanelAccent(*brand), panel,
                                     {.wordWrap = false});
    m_total->setObjectName(QStringLiteral("store_total"));
    m_fullTotal = toolkit::makeTextLabel(QString(), 13, false,
                                         readableOn(QColor::fromRgba(kStoreRed), Qt::white), panel,
                                         {.wordWrap = false});
    m_fullTotal->setObjectName(QStringLiteral("store_full_total"));
    storeSetStruck(m_fullTotal, 13);
    // The two prices differ in size (20 and 13 pixels); baseline alignment sets them on one line
    // of text.
    amounts->addWidget(m_total, 0, Qt::AlignBaseline);
    amounts->addWidget(m_fullTotal, 0, Qt::AlignBaseline);
    right->addLayout(amounts);
    top->addLayout(right);
    column->addLayout(top);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_coupon = new CouponInput(panel);
    // Stands in for the coupon field when coupons are turned off. Both have stretch 1 and
    // refreshPanel shows exactly one of them, so the checkout button keeps its place at the right.
    m_couponSpace = new QWidget(panel);
    actions->addWidget(m_coupon, 1);
    actions->addWidget(m_couponSpace, 1);
    m_checkout = new toolkit::StyledButton(translate(QStringLiteral("checkout")), panel);
    m_checkout->setObjectName(QStringLiteral("store_checkout"));
    toolkit::ButtonStyle style = primaryButtonStyle(*brand);
    style.minimumSize = QSize(110, 40);
    style.padding = QMargins(14, 6, 14, 6);
    m_checkout->setButtonStyle(style);
    m_checkout->setIconCodePoint(kStoreCheckoutIcon, 18);
    m_checkout->setLabelFont(14);
    connect(m_checkout, &QAbstractButton::clicked, this,
            [this]() { toolkit::spawn(checkoutPressed()); });
    actions->addWidget(m_checkout, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(actions);

    m_errorLine = new QWidget(panel);
    m_errorLine->setObjectName(QStringLiteral("store_coupon_error"));
    auto *errorRow = new QHBoxLayout(m_errorLine);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    errorRow->addWidget(
        new toolkit::IconView(kStoreErrorIcon, 16, QColor::fromRgba(kStoreRed), m_errorLine));
    m_errorText = toolkit::makeTextLabel(QString(), 13, false,
                                         readableOn(QColor::fromRgba(kStoreRed), Qt::white),
                                         m_errorLine, {.wordWrap = false});
    m_errorText->setWordWrap(true);
    errorRow->addWidget(m_errorText, 1);
    m_errorLine->hide();
    column->addWidget(m_errorLine);

    m_daysLine = new QWidget(panel);
    m_daysLine->setObjectName(QStringLiteral("store_coupon_days"));
    auto *daysRow = new QHBoxLayout(m_daysLine);
    daysRow->setContentsMargins(0, 0, 0, 0);
    daysRow->setSpacing(6);
    daysRow->addWidget(toolkit::makeTextLabel(translate(QStringLiteral("days")), 13, false,
                                              QColor::fromRgba(kStoreMuted), m_daysLine,
                                              {.wordWrap = false}));
    m_finalDaysLabel = toolkit::makeTextLabel(QString(), 14, true, storePanelAccent(*brand),
                                              m_daysLine, {.wordWrap = false});
    m_planDaysLabel = toolkit::makeTextLabel(QString(), 13, false,
                                             readableOn(QColor::fromRgba(kStoreRed), Qt::white),
                                             m_daysLine, {.wordWrap = false});
    storeSetStruck(m_planDaysLabel, 12);
    daysRow->addWidget(m_finalDaysLabel);
    daysRow->addWidget(m_planDaysLabel);
    daysRow->addStretch();
    m_daysLine->hide();
    column->addWidget(m_daysLine);

    panel->hide();
    return panel;
}

// Starts two independent coroutines and waits for neither, so the notice and the plans can arrive
// in either order. The user type is recorded here because dependenciesChanged reloads the plans
// only when it finds a different one.
void StorePage::setUp()
{
    if (const auto preferences = storePreferences())
        m_planDiffPopupCount = int(preferences->getInt(kStorePlanDiffKey).value_or(0));
    toolkit::spawn(configThenNotice());
    if (const UserModel *users = read<UserModel>())
        m_userType = userTypeOf(*users);
    // Each list takes the model when first shown: only the opening tab preselects a plan.
    toolkit::spawn(loadStorePlans(kStorePlansMaxAge, true));
    subscribeRoute(shellRouteObserver());
}

// The watches stand before the early return, so they are made on each call. A missing user model
// counts as an empty type, so losing the model is a change if a type was known before. The reload
// that follows asks for no tour, unlike the opening load.
void StorePage::dependenciesChanged()
{
    watch<LocaleModel>();
    watch<StoreModel>();
    const UserModel *users = watch<UserModel>();
    const QString type = users ? userTypeOf(*users) : QString();
    if (type == m_userType)
        return;
    m_userType = type;
    toolkit::spawn(loadStorePlans(std::nullopt, false));
}

void StorePage::removed()
{
    // The field's text goes with the page; nothing may check it afterwards.
    if (m_coupon)
        m_coupon->lineEdit()->clear();
}

// The constructor read the device limit from the configuration known at that time. It is read
// again after the refresh, and a redraw is asked for because the limit decides whether the plus
// button is enabled. The notice comes last so that its text and link are read after the refresh as
// well.
QCoro::Task<void> StorePage::configThenNotice()
{
    QPointer<StorePage> self(this);
    RefreshConfigOptions options;
    options.maxAge = kStoreConfigMaxAge;
    // Its outcome does not matter: the last known configuration serves.
    co_await refreshRemoteConfig(std::move(options));
    if (!self)
        co_return;
    m_maxExtraDevices = maxExtraDevicesSetting();
    markNeedsRefresh();
    co_await showShopNotice();
}

// The two handlers record the outcome in m_loadError and the coroutine itself only waits. Without
// a plan model it ends at once, with no load, error or tour. The token is copied out before the
// wait, so the user model is not touched afterwards; with nobody signed in it is empty.
QCoro::Task<void> StorePage::loadStorePlans(std::optional<std::chrono::milliseconds> maxAge,
                                            bool thenTour)
{
    QPointer<StorePage> self(this);
    QPointer<StoreModel> store = read<StoreModel>();
    if (!store)
        co_return;
    const UserModel *users = read<UserModel>();
    const QString token = users && users->user() ? users->user()->token : QString();
    // The handlers hold a QPointer rather than this, because the load may finish after the page is
    // gone.
    PlansLoadedHandler loaded = [self](const QList<PlanPrice> &) {
        if (!self)
            return;
        // Clearing the old error is what takes the failure view away after a successful retry.
        self->m_loadError.reset();
        self->markNeedsRefresh();
    };
    // The page tells what failed; the model does not (it only hands the failure on).
    UserModelErrorHandler failed = [self](std::exception_ptr error) {
        if (!self)
            return;
        self->m_loadError =
            userModelErrorMessage(error).value_or(translate(QStringLiteral("unexpected_error")));
        self->markNeedsRefresh();
    };
    QString kind = QStringLiteral("buy");
    // The progress bars follow the model's loading flag, which refresh() reads. A redraw is
    // therefore asked for on both sides of the load: one to show the bars and one to hide them.
    markNeedsRefresh();
    co_await store->loadPlans(kind, token, std::move(loaded), std::move(failed), maxAge);
    if (!self)
        co_return;
    markNeedsRefresh();
    if (thenTour)
        showPageTour(this, QStringLiteral("store"));
}

// The route's coupon waits until the notice is closed, because its check opens a loading popup
// that would otherwise meet the notice dialog. With no notice configured the coupon is filled in
// at once; if the page has left the screen during the link test, neither happens.
QCoro::Task<void> StorePage::showShopNotice()
{
    QPointer<StorePage> self(this);
    const QString notice = RemoteConfig::shared().value(QStringLiteral("shop_popup"));
    if (notice.isEmpty()) {
        prefillCoupon();
        co_return;
    }
    const QString link = RemoteConfig::shared().value(QStringLiteral("shop_popup_link"));
    bool canOpen = false;
    // Without a link, or with one that cannot be opened, canOpen stays false: the button then
    // reads as a plain dismissal and its result opens nothing.
    if (!link.isEmpty())
        canOpen = co_await canOpenLink(link);
    if (!self || !mounted())
        co_return;
    AlertDialogOptions o;
    o.title = translate(QStringLiteral("notice_store_title"));
    o.message = notice;
    o.buttonText =
        translate(canOpen ? QStringLiteral("popup_redirect") : QStringLiteral("popup_dismiss"));
    const QVariant result = co_await showAlertDialog(this, std::move(o));
    // The link opens only on a boolean true; another result, such as an empty variant, counts as a
    // refusal. This may run before the page is tested, since it uses local values and no member.
    if (canOpen && result.typeId() == QMetaType::Bool && result.toBool())
        toolkit::spawn(
            launchUrlWithEvent(link, false, {}, QStringLiteral("launch_url_shop_notice")));
    if (!self)
        co_return;
    prefillCoupon();
}

// m_routeCoupon is kept after use: selectPlan reads it to check the code again when a plan is
// chosen later than this call. The field must be filled before validateCoupon starts, as that
// checks the field's text.
void StorePage::prefillCoupon()
{
    if (!m_routeCoupon)
        return;
    m_coupon->lineEdit()->setText(*m_routeCoupon);
    m_couponOpen = true;
    markNeedsRefresh();
    toolkit::spawn(validateCoupon());
}

// The new device count is worked out while m_selectedPlan still holds the old plan, since both
// rules below compare the two; the assignment must stay after them. The route's plan id and pid
// serve one call only: they are dropped here, even when no plan is given, so that a later refresh
// does not hand them to the lists again.
void StorePage::selectPlan(std::optional<PlanPrice> plan)
{
    if (m_routePlanId || m_routePlanPid) {
        m_routePlanId.reset();
        m_routePlanPid.reset();
    }
    int count = m_deviceCount;
    const std::optional<QString> oldId = m_selectedPlan ? m_selectedPlan->id : std::nullopt;
    const std::optional<QString> newId = plan ? plan->id : std::nullopt;
    // Another plan starts at its own device number: going from a plan with link 3 to one with link
    // 5 sets the count to 5. Choosing the same id again keeps the count the user stepped to, and
    // so does losing the selection.
    if (oldId != newId && plan)
        count = int(plan->link);
    // The route's device count applies to the first plan only and is used up by the first call,
    // whatever that call brings. With link 2 and 20 extra devices, a request for 30 becomes 22 and
    // a request for 1 becomes 2. The max with 0 keeps the upper bound from falling below the lower
    // one, which std::clamp requires.
    if (m_routeDevices) {
        if (!m_selectedPlan && plan)
            count = int(std::clamp<qint64>(*m_routeDevices, plan->link,
                                           plan->link + std::max(0, m_maxExtraDevices)));
        m_routeDevices.reset();
    }
    m_selectedPlan = std::move(plan);
    m_deviceCount = count;
    markNeedsRefresh();
    // A coupon's result belongs to one plan and device count, so a checked code is checked again.
    // The second condition covers a route coupon already in the field that has not been checked
    // yet.
    if (m_couponChecked || (!couponText().isEmpty() && m_routeCoupon))
        toolkit::spawn(validateCoupon());
}

// Only the sign of delta counts: a call moves the count by one at most. With link 2 and 20 extra
// devices the count runs from 2 to 22. At either end the function returns before the redraw and
// the coupon check, so a press that changes nothing sends no request.
void StorePage::changeDevices(int delta)
{
    if (!m_selectedPlan)
        return;
    const qint64 link = m_selectedPlan->link;
    if (delta < 0 && link < m_deviceCount)
        --m_deviceCount;
    else if (delta > 0 && m_deviceCount < link + m_maxExtraDevices)
        ++m_deviceCount;
    else
        return;
    markNeedsRefresh();
    if (m_couponChecked)
        toolkit::spawn(validateCoupon());
}

void StorePage::setBusy(bool busy)
{
    m_busy = busy;
    markNeedsRefresh();
}

QString StorePage::couponText() const
{
    return m_coupon ? m_coupon->lineEdit()->text() : QString();
}

// With a discount applied the coupon's figure is returned as it is, even when it is none; there is
// no fall back to the full total. checkoutPressed relies on none and 0 staying different.
std::optional<qint64> StorePage::amountDue() const
{
    if (m_discountApplied)
        return m_finalCents;
    return m_selectedPlan ? orderTotalCents(*m_selectedPlan, m_deviceCount) : std::nullopt;
}

// The signal behind this comes with each tap, even on the tab already shown, so the count is of
// popups closed and not of tab changes. The limit is read once, before the dialog, and used again
// afterwards.
QCoro::Task<void> StorePage::tabTapped(int index)
{
    if (index != 1)
        co_return;
    const int limit = RemoteConfig::shared().popupDisplayLimit();
    if (m_planDiffPopupCount >= limit)
        co_return;
    QPointer<StorePage> self(this);
    AlertDialogOptions o;
    o.header = new toolkit::IconView(kStoreVipIcon, 60, accentText(*brandTheme()));
    o.title = translate(QStringLiteral("regular_vs_vip_title"));
    o.message = translate(QStringLiteral("regular_vs_vip_body"));
    o.buttonText = translate(QStringLiteral("popup_dismiss"));
    o.checkValue = m_notShowAgain;
    o.checkLabel = translate(QStringLiteral("not_show_again"));
    o.onCheckChanged = [self](bool on) {
        if (!self)
            return;
        self->m_notShowAgain = on;
        self->markNeedsRefresh();
    };
    co_await showAlertDialog(this, std::move(o));
    if (!self)
        co_return;
    // "Do not show again" has no stored flag of its own: it lifts the count to the limit. With a
    // limit of 3 and a count of 1, closing the popup stores 2, and closing it with the box ticked
    // stores 3, which stops it from then on under that limit.
    m_planDiffPopupCount = m_notShowAgain ? limit : m_planDiffPopupCount + 1;
    if (const auto preferences = storePreferences())
        toolkit::spawn(preferences->setInt(kStorePlanDiffKey, m_planDiffPopupCount));
}

// Chooses between a paid and a free order from amountDue(); both end in the same checkout call
// with a different method.
QCoro::Task<void> StorePage::checkoutPressed()
{
    QPointer<StorePage> self(this);
    // The panel is hidden at the next refresh, not at the moment the tab changes, so a press could
    // still arrive for a plan on the other tab.
    if (!selectionOnShownTab())
        co_return;
    const std::optional<qint64> amount = amountDue();
    // A missing amount takes the paid path. An amount of 1250 opens the payment sheet; 0 or less
    // goes on to the free-order popup below.
    if (!amount || *amount > 0) {
        const std::optional<QString> method = co_await PaymentMethodSheet::choose(this);
        // Closing the sheet without a choice gives no method and ends here, before the event is
        // logged.
        if (!self || !method)
            co_return;
        logEvent(QStringLiteral("payment_selected"));
        co_await checkout(*this, *method);
        co_return;
    }
    AlertDialogOptions o;
    o.title = translate(QStringLiteral("free_checkout_popup_title"));
    o.message = translate(QStringLiteral("free_checkout_popup_msg"));
    o.buttonText = translate(QStringLiteral("free_checkout_popup_btn"));
    const QVariant result = co_await showAlertDialog(this, std::move(o));
    // The free order needs an explicit true; closing the popup in another way places none.
    if (!self || !(result.typeId() == QMetaType::Bool && result.toBool()))
        co_return;
    QString method = QStringLiteral("free");
    co_await checkout(*this, method);
}

// Whether the struck full total fits depends on the window's width, which refreshPanel tests, so a
// new size needs a redraw.
void StorePage::resizeEvent(QResizeEvent *event)
{
    toolkit::Page::resizeEvent(event);
    markNeedsRefresh();
}

void StorePage::didPopNext()
{
    // After the frame of the page coming back, so that a sign-in above it has landed.
    QTimer::singleShot(0, this, [this]() {
        if (mounted() && !couponText().isEmpty())
            toolkit::spawn(validateCoupon());
    });
}

// Rewrites the widgets from the fields and the plan model and keeps no state of its own, so it can
// run at any time and any number of times.
void StorePage::refresh()
{
    const QString notice = RemoteConfig::shared().value(QStringLiteral("shop_notice_bar"));
    m_noticeText->setText(notice);
    m_noticeBar->setVisible(!notice.isEmpty());
    const StoreModel *store = read<StoreModel>();
    const bool loading = store && store->loadingPlans();
    for (QProgressBar *bar : m_progress)
        bar->setVisible(loading);
    // Each tab is judged alone. If a load fails while regular plans are present and the VIP list
    // is empty, the regular tab keeps its plans and only the VIP tab shows the failure. During a
    // retry the failure view gives way to the list and the progress bar.
    for (int i = 0; i < 2; ++i) {
        const bool empty = !store || (i == 0 ? store->regularPlans() : store->vipPlans()).isEmpty();
        const bool failed = m_loadError.has_value() && empty && !loading;
        if (failed)
            m_failure[i]->setFailure(translate(QStringLiteral("store_load_failed")), *m_loadError);
        m_failure[i]->setVisible(failed);
        m_lists[i]->setVisible(!failed);
    }
    refreshLists();
    refreshPanel();
}

// Looks for the selected id among the cards of the current tab's list, so the answer changes with
// the tab although the selection does not. An index other than 1, such as -1 for no tab, reads the
// regular list.
bool StorePage::selectionOnShownTab() const
{
    if (!m_selectedPlan)
        return false;
    const PlanList *shown = m_lists[m_tabs->currentIndex() == 1 ? 1 : 0];
    for (const PlanCard *card : shown->cards())
        if (card->plan().id == m_selectedPlan->id)
            return true;
    return false;
}

void StorePage::refreshLists()
{
    for (PlanList *list : m_lists) {
        PlanListOptions o = list->options();
        // Leaves a list alone when nothing it depends on has changed, as refresh() also runs for
        // resizes and coupon changes. The onSelect test matters on the first pass: with no
        // selection and no route plan everything else already matches, and without it the list
        // would never get its callback.
        const bool same = o.selected == m_selectedPlan && o.id == m_routePlanId &&
                          o.pid == m_routePlanPid && o.onSelect;
        if (same)
            continue;
        o.selected = m_selectedPlan;
        o.id = m_routePlanId;
        o.pid = m_routePlanPid;
        QPointer<StorePage> self(this);
        o.onSelect = [self](const std::optional<PlanPrice> &plan) {
            if (self)
                self->selectPlan(plan);
        };
        list->setOptions(std::move(o));
    }
}

void StorePage::refreshPanel()
{
    // A plan chosen on the other tab is kept, but this tab has none: no total, no checkout.
    m_panel->setVisible(selectionOnShownTab());
    // This tests for no plan at all. A plan on the other tab still has its texts written while the
    // panel is hidden, so they are current when the user switches back.
    if (!m_selectedPlan)
        return;
    const PlanPrice &plan = *m_selectedPlan;
    const auto brand = brandTheme();
    m_deviceLabel->setText(translate(m_deviceCount == 1
                                         ? QStringLiteral("checkout_device")
                                         : QStringLiteral("checkout_device_plural")));
    m_count->setText(QString::number(m_deviceCount));
    // The same bounds as in changeDevices; the two must change together. With link 2 and 20 extra
    // devices, minus is off at 2 and plus is off at 22.
    m_minus->setEnabled(plan.link < m_deviceCount);
    m_plus->setEnabled(m_deviceCount < plan.link + m_maxExtraDevices);

    const QString full = orderTotalText(plan, m_deviceCount);
    if (m_discountApplied) {
        m_total->setText(formatPriceCents(m_finalCents.value_or(0)));
        toolkit::setLabelTextColor(m_total, Qt::black);
        m_fullTotal->setText(full);
        // Measures the whole window, not the page or the panel.
        const QWidget *top = window();
        m_fullTotal->setVisible(top && top->width() >= kStoreFullTotalMinWidth);
    } else {
        m_total->setText(full);
        // Puts the accent back, because the discount branch turns this same label black.
        toolkit::setLabelTextColor(m_total, storePanelAccent(*brand));
        m_fullTotal->hide();
    }

    const bool couponOn = RemoteConfig::shared().couponEnabled();
    m_coupon->setVisible(couponOn);
    m_couponSpace->setVisible(!couponOn);
    // The options are built anew on each refresh, so the field follows the coupon flags. The
    // callbacks hold a QPointer, as the constructor's connections to this are cut by Qt on
    // destruction while stored functions are not.
    if (couponOn) {
        QPointer<StorePage> self(this);
        CouponInputOptions o;
        o.open = m_couponOpen;
        o.error = m_couponError;
        o.valid = m_couponValid;
        o.apply = [self](std::optional<QString> currency) {
            if (self)
                toolkit::spawn(self->validateCoupon(std::move(currency)));
        };
        o.toggle = [self]() {
            if (self)
                self->toggleCouponField();
        };
        o.remove = [self]() {
            if (self)
                self->removeCoupon();
        };
        o.reset = [self]() {
            if (self)
                self->clearCoupon();
        };
        m_coupon->setOptions(std::move(o));
    }

    m_errorLine->setVisible(m_couponError);
    // m_couponErrorText is passed to translate as a key, so the message is looked up again on each
    // refresh and can follow a change of language.
    m_errorText->setText(translate(m_couponErrorText));
    m_daysLine->setVisible(m_extraTimeApplied);
    // m_finalDays is already text and is shown as it stands; the struck figure beside it is worked
    // out from the selected plan's own time.
    if (m_extraTimeApplied) {
        m_finalDaysLabel->setText(m_finalDays);
        m_planDaysLabel->setText(QString::number(plan.time / kStoreMinutesPerDay));
    }
}

} // namespace corvalen::app
