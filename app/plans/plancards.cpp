/*
 * Two cards turn the user model into what the screen shows about a plan. Each takes its model from
 * the screen tree on first show (or from setUserModel), and every change of that model runs
 * dependencyUpdate, which recomputes the data left, the time left and the flags for what has run
 * out, then rebuild hands a fresh Content to the buttons. A timer wears the remaining time down
 * between model changes. The home card goes further when something runs out: it stops the tunnel
 * and starts a coroutine that shows the expired dialog and stores the order's id. All state sits
 * in the widgets, so the coroutine checks that its card still exists after its waits.
 */
#include "app/plans/plancards.h"

#include <algorithm>

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "app/account/state/usermodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/securestore.h"
#include "app/plans/planexpired.h"
#include "app/service/apiclient.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/gotoroute.h"
#include "app/ui/largescreen.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

using namespace std::chrono_literals;

constexpr QRgb kPlanCardNavy = 0xFF1F3044;
constexpr QRgb kPlanCardGreen = 0xFF0EBA6C;
constexpr QRgb kPlanCardYellow = 0xFFF8B500;
// Doubles as the test for used-up data: dependencyUpdate compares the model's text with exactly
// this string, so it must stay equal to what dataLeftText gives for nothing left.
const QString kNoDataLeft = QStringLiteral("0 B");
const QString kLastOidKey = QStringLiteral("lastOid");

qint64 planCardWholeSeconds(std::chrono::milliseconds d)
{
    // Truncates: 999 ms count as 0 seconds, which is why the cards treat less than one second as
    // time up.
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

QString planCardDaysText(std::chrono::milliseconds remaining)
{
    const qint64 s = planCardWholeSeconds(remaining);
    // Whole days only, with a plus sign when anything is left over: 90000 s give 1 day and "+",
    // since 3600 s remain, while exactly 86400 s give 1 day and no sign.
    const qint64 days = s / 86400;
    TranslateOptions o;
    o.params = {{QStringLiteral("days"), QString::number(days)},
                {QStringLiteral("day_unit"), translate(QStringLiteral("day_unit"))},
                {QStringLiteral("day_plus"), s % 86400 ? QStringLiteral("+") : QString()}};
    return translateFirst({QStringLiteral("days_display_plus"), QStringLiteral("days_display")}, o);
}

// The account card's style: navy stadium with a green outline for the product, white with
// corners of 8 for the second brand; white with a brand outline of 1.7 while focused.
toolkit::ButtonStyle accountPlanButtonStyle(const BrandTheme &brand)
{
    const bool second = brand.isSecondBrand();
    toolkit::ButtonStyle s;
    s.fill = [second](toolkit::ButtonStates st) {
        // Focus is tested before the brand, so a focused card is white in both brands; the side
        // below follows the same order.
        if (st.testFlag(toolkit::ButtonState::Focused) || second)
            return QColor(Qt::white);
        return QColor::fromRgba(kPlanCardNavy);
    };
    s.side = [second](toolkit::ButtonStates st) {
        if (st.testFlag(toolkit::ButtonState::Focused))
            return toolkit::BorderSide{QColor::fromRgba(second ? kPlanCardYellow : kPlanCardGreen),
                                       1.7};
        if (second)
            return toolkit::BorderSide{};
        return toolkit::BorderSide{QColor::fromRgba(kPlanCardGreen), 1};
    };
    s.padding = QMargins(10, 5, 10, 5);
    s.minimumSize = QSize(0, 60);
    s.shape = second ? toolkit::BoxShape::rounded(8) : toolkit::BoxShape::stadium();
    return s;
}

} // namespace

QString planCountdownText(std::chrono::milliseconds remaining)
{
    // Clamped first, so neither the hours nor the padded fields can turn negative. 3725 s give
    // 3725 / 3600 = 1, 62 % 60 = 2 and 5, which reads "1:02:05".
    const qint64 s = std::max<qint64>(planCardWholeSeconds(remaining), 0);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// --- PlanStatusCard ---

PlanStatusCard::PlanStatusCard(QWidget *parent)
    : QWidget(parent)
    , m_countdown(new QTimer(this))
    , m_button(new PlanCardButton(this))
{
    setObjectName(QStringLiteral("plan_status_card"));
    m_button->setObjectName(QStringLiteral("plan_status_button"));
    // Held weakly: the card does not keep the service alive, and stopTunnelWhenHostReady does
    // nothing once it is gone or if none was registered.
    m_vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    m_countdown->setInterval(kPlanStatusTick);
    connect(m_countdown, &QTimer::timeout, this, &PlanStatusCard::tickPlanStatusTimeLeft);
    connect(m_button, &QAbstractButton::clicked, this, &PlanStatusCard::toggleView);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    toolkit::ButtonStyle style = secondaryButtonStyle(*brandTheme());
    // A home header cell: the shape of the cells beside it.
    style.shape = toolkit::BoxShape::rounded(kHomeCellRadius);
    m_button->setButtonStyle(std::move(style));
    // Gives the button a first content before any model is known: the time view with the initial
    // "0:00:00", not in red.
    rebuild();
}

PlanStatusCard::~PlanStatusCard() = default;

void PlanStatusCard::setUserModel(UserModel *model)
{
    // Also covers a null model on a card that has none, so such a call does not reach the time-up
    // handling. For a model already set it prevents a second connection, which would run each
    // update twice.
    if (m_users == model)
        return;
    // Without this the former model would go on driving the card. A destroyed model reads as null
    // here, and Qt has dropped its connection already.
    if (m_users)
        disconnect(m_users, nullptr, this, nullptr);
    m_users = model;
    if (m_users)
        connect(m_users, &toolkit::Model::changed, this, &PlanStatusCard::dependencyUpdate);
    // The new model may have changed long before it was connected, so its present state is read at
    // once.
    dependencyUpdate();
}

void PlanStatusCard::setTimings(std::chrono::milliseconds tick,
                                std::chrono::milliseconds dialogDelay)
{
    // Alters only how long the timer waits: each tick still takes one second off the remaining
    // time.
    m_countdown->setInterval(tick);
    m_dialogDelay = dialogDelay;
}

bool PlanStatusCard::countdownActive() const
{
    return m_countdown->isActive();
}

void PlanStatusCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Looked up on show, not in the constructor, as the card must already stand in the screen
    // tree. While nothing is found, each later show tries again.
    if (!m_users)
        setUserModel(toolkit::readModel<UserModel>(this));
    // The home page outlives a language switch: the card follows the translations.
    if (!m_locale && (m_locale = toolkit::readModel<LocaleModel>(this)))
        connect(m_locale, &toolkit::Model::changed, this, &PlanStatusCard::retranslate);
}

void PlanStatusCard::retranslate()
{
    // Only the days text holds translated words and is cached, so it has to be made again. The
    // countdown is digits alone, and the labels are translated in rebuild.
    if (planCardWholeSeconds(m_remaining) / 86400 >= 1)
        m_timeText = planCardDaysText(m_remaining);
    rebuild();
}

void PlanStatusCard::stopTunnelWhenHostReady()
{
    // Without a user no plan has run out: the tunnel is not this card's to stop then.
    if (!m_users || !m_users->user())
        return;
    const auto api = ApiClient::shared();
    if (!api || !api->hostReady())
        return;
    // The lock keeps the service alive for the call. The stop runs on its own, so callers continue
    // before the tunnel is down.
    if (const auto vpn = m_vpn.lock())
        toolkit::spawn(vpn->stopVpn());
}

// Recomputes everything from the model, in an order that matters: time and data first, then the
// countdown and the time-up flag, then the choice of view, which needs both flags, and the redraw
// last. Without a model both time and data count as run out, but no dialog or tunnel stop follows,
// because those need a user.
void PlanStatusCard::dependencyUpdate()
{
    if (m_users) {
        m_remaining = remainingTime(*m_users);
        m_dataText = dataLeftText(*m_users);
    } else {
        m_remaining = 0ms;
        m_dataText = kNoDataLeft;
    }
    m_dataOut = m_dataText == kNoDataLeft;
    if (m_dataOut)
        stopTunnelWhenHostReady();
    const qint64 days = planCardWholeSeconds(m_remaining) / 86400;
    if (days < 1) {
        // A day or more shows the days text and needs no timer; below that the countdown starts.
        // If it is already running it is not restarted: the new remaining time is in place and the
        // next tick shows it.
        if (m_remaining >= 1s && !m_countdown->isActive()) {
            m_timeText = planCountdownText(m_remaining);
            m_timeUp = false;
            m_countdown->start();
        } else if (m_remaining < 1s) {
            m_timeText = planCountdownText(0ms);
            // Runs again on each model change while the time is up. The stored order id and
            // m_dialogPending are what keep the dialog from repeating.
            handlePlanStatusTimeUp();
            m_countdown->stop();
            stopTunnelWhenHostReady();
        }
    } else {
        m_timeText = planCardDaysText(m_remaining);
        m_timeUp = false;
        m_countdown->stop();
    }
    // Turns to the view of whatever alone has run out. With data used up and 3 days left the card
    // switches to the data; if both or neither have run out, the view stays as the user left it.
    if (!m_timeUp && m_dataOut)
        m_showData = true;
    else if (m_timeUp && !m_dataOut)
        m_showData = false;
    rebuild();
}

void PlanStatusCard::tickPlanStatusTimeLeft()
{
    // The check comes before the subtraction, so zero is shown for one full tick before the plan
    // counts as run out: from 2 s the ticks show 0:00:01, then 0:00:00, and the third one ends the
    // countdown.
    const qint64 s = planCardWholeSeconds(m_remaining);
    if (s < 1) {
        m_countdown->stop();
        handlePlanStatusTimeUp();
        // Brings the time view forward even if the user was looking at the data, so that the red
        // zero is seen.
        m_showData = false;
        rebuild();
        stopTunnelWhenHostReady();
        return;
    }
    // Rebuilt from whole seconds, so a fraction is dropped at the first tick: 2500 ms become 1000
    // ms.
    m_remaining = std::chrono::seconds(s - 1);
    m_timeText = planCountdownText(m_remaining);
    rebuild();
}

void PlanStatusCard::handlePlanStatusTimeUp()
{
    // Set even when no dialog follows, as rebuild colours the time by it.
    m_timeUp = true;
    const std::optional<UserRecord> user = m_users ? m_users->user() : std::nullopt;
    const std::optional<QString> oid = user ? user->oid : std::nullopt;
    // Taken now and passed by value: the dialog's wording then matches the user at time-up, even
    // if the sign-in changes during the waits.
    const bool signedIn = isSignedIn(user);
    // The dialog is remembered by order id, so a user without one gets none.
    if (m_dialogPending || !oid)
        return;
    toolkit::spawn(showExpiredDialogOnce(*oid, signedIn));
}

QCoro::Task<void> PlanStatusCard::showExpiredDialogOnce(QString oid, bool signedIn)
{
    // The card can be destroyed during any of the waits below, so members are touched only after
    // this pointer has been checked again.
    QPointer<PlanStatusCard> self(this);
    QString key = kLastOidKey;
    const std::optional<QString> last = co_await readSecure(key);
    if (!self)
        co_return;
    // m_dialogPending is tested a second time because two time-ups can both be waiting for the
    // stored id. The first to resume sets the flag and the other stops here.
    if ((last && *last == oid) || m_dialogPending) {
        Q_EMIT expiredDialogChecked(false);
        co_return;
    }
    m_dialogPending = true;
    Q_EMIT expiredDialogChecked(true);
    // The flag is already set during this pause, so model changes in the meantime cannot start a
    // second dialog.
    co_await toolkit::sleepFor(m_dialogDelay);
    if (!self)
        co_return;
    toolkit::DialogOptions options;
    options.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    AlertDialogBox *dialog = buildPlanExpiredDialog(signedIn);
    const QVariant result = co_await toolkit::showDialog(this, dialog, options);
    std::optional<QString> value = oid;
    // Stored once the dialog has closed, so an order whose dialog never got that far is still due
    // at the next time-up. It is written before the card is checked, so the id is kept even if the
    // card went away while the dialog was open.
    co_await writeSecure(key, value);
    if (!self)
        co_return;
    // Cleared only after the write. Earlier, a time-up could still read the old id and show the
    // dialog again.
    m_dialogPending = false;
    openStoreOrShare(this, result);
}

void PlanStatusCard::toggleView()
{
    // The user's choice holds until an update or the end of the countdown picks a view itself.
    m_showData = !m_showData;
    rebuild();
}

void PlanStatusCard::rebuild()
{
    // Builds the whole content anew from the cached texts and flags, so callers must update those
    // first. The value turns red only for the quantity shown: used-up data does not redden the
    // time.
    const bool second = brandTheme()->isSecondBrand();
    PlanCardButton::Content c;
    if (m_showData) {
        c.icon = second ? 0xF691 : 0xE660;
        c.label = translate(QStringLiteral("data_left"));
        c.value = m_dataText;
        c.valueRed = m_dataOut;
    } else {
        c.icon = second ? 0xE662 : 0xE038;
        c.label = translate(QStringLiteral("time_left"));
        c.value = m_timeText;
        c.valueRed = m_timeUp;
    }
    c.textColor = second ? QColor(Qt::black) : QColor(Qt::white);
    // 10 in both brands: the second brand's 8 could not be read.
    c.labelSize = 10;
    c.valueSize = c.labelSize;
    // Icon beside the texts in both brands: stacked, a readable caption would not fit
    // the second brand's home cell.
    c.iconSize = 20;
    c.iconAbove = false;
    c.minTextWidth = second ? 40 : 100;
    m_button->setContent(std::move(c));
    Q_EMIT rebuilt();
}

// --- AccountPlanCard ---

AccountPlanCard::AccountPlanCard(QWidget *parent)
    : QWidget(parent)
    , m_countdown(new QTimer(this))
    , m_plan(new PlanCardButton(this))
    , m_pointsButton(new PlanCardButton(this))
{
    setObjectName(QStringLiteral("account_plan_card"));
    m_plan->setObjectName(QStringLiteral("account_plan_button"));
    m_pointsButton->setObjectName(QStringLiteral("account_points_button"));
    m_countdown->setInterval(kAccountPlanTick);
    connect(m_countdown, &QTimer::timeout, this, &AccountPlanCard::tickAccountPlanTimeLeft);
    connect(m_plan, &QAbstractButton::clicked, this, [this]() {
        // A click swaps the expiry and the data left; the next update may choose again.
        m_showData = !m_showData;
        rebuild();
    });
    connect(m_pointsButton, &QAbstractButton::clicked, this, [this]() {
        GoToRouteOptions o;
        o.replace = true;
        goToRoute(this, QStringLiteral("share"), {}, o);
    });
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    // Equal stretch gives both buttons half of the row, whatever the length of their texts.
    row->addWidget(m_plan, 1);
    row->addWidget(m_pointsButton, 1);
    const toolkit::ButtonStyle style = accountPlanButtonStyle(*brandTheme());
    m_plan->setButtonStyle(style);
    m_pointsButton->setButtonStyle(style);
    rebuild();
}

void AccountPlanCard::setUserModel(UserModel *model)
{
    if (m_users == model)
        return;
    if (m_users)
        disconnect(m_users, nullptr, this, nullptr);
    m_users = model;
    if (m_users)
        connect(m_users, &toolkit::Model::changed, this, &AccountPlanCard::dependencyUpdate);
    dependencyUpdate();
}

void AccountPlanCard::setTickInterval(std::chrono::milliseconds tick)
{
    m_countdown->setInterval(tick);
}

bool AccountPlanCard::countdownActive() const
{
    return m_countdown->isActive();
}

void AccountPlanCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_users)
        setUserModel(toolkit::readModel<UserModel>(this));
    // Connected straight to rebuild, as no translated text is cached here: labels and the
    // missing-date text are looked up on each rebuild.
    if (!m_locale && (m_locale = toolkit::readModel<LocaleModel>(this)))
        connect(m_locale, &toolkit::Model::changed, this, &AccountPlanCard::rebuild);
}

void AccountPlanCard::dependencyUpdate()
{
    // Every value has a fallback for a missing model, and the points for a missing user too, so
    // the card then reads no data, no time and 0 points.
    m_dataText = m_users ? dataLeftText(*m_users) : kNoDataLeft;
    m_dataOut = m_dataText == kNoDataLeft;
    m_points = m_users && m_users->user() ? m_users->user()->point : 0;
    m_remaining = m_users ? remainingTime(*m_users) : 0ms;
    if (m_remaining >= 1s && m_remaining < 1h && !m_countdown->isActive()) {
        m_timeUp = false;
        m_countdown->start();
    } else if (m_remaining < 1s) {
        m_timeUp = true;
        m_countdown->stop();
    }
    if (!m_timeUp && m_dataOut)
        m_showData = true;
    else if (m_timeUp && !m_dataOut)
        m_showData = false;
    rebuild();
}

void AccountPlanCard::tickAccountPlanTimeLeft()
{
    const qint64 s = planCardWholeSeconds(m_remaining);
    // The stored time is that of the previous tick, a minute ago, so 60 s or less then means
    // nothing is left now. From 150 s the ticks leave 90 and 30, and the third one ends the
    // countdown.
    if (s < 61) {
        m_countdown->stop();
        markAccountPlanTimeUp();
        return;
    }
    // The card shows the end date, not the countdown: nothing to redraw.
    m_remaining = std::chrono::seconds(s - 60);
}

void AccountPlanCard::markAccountPlanTimeUp()
{
    // Leaves the chosen view alone: the expiry turns red at once if it is showing, otherwise when
    // the user switches to it.
    m_timeUp = true;
    rebuild();
}

void AccountPlanCard::rebuild()
{
    const bool second = brandTheme()->isSecondBrand();
    const QColor text = second ? QColor(Qt::black) : QColor(Qt::white);
    PlanCardButton::Content plan;
    plan.textColor = text;
    if (m_showData) {
        plan.icon = second ? 0xE660 : 0xF691;
        plan.label = translate(QStringLiteral("data_left"));
        plan.value = m_dataText;
        plan.valueRed = m_dataOut;
    } else {
        plan.icon = second ? 0xE662 : 0xE038;
        plan.label = translate(QStringLiteral("expiry"));
        const std::optional<QDateTime> end =
            m_users && m_users->user() ? m_users->user()->endTime : std::nullopt;
        if (end) {
            // The date keeps its trailing space because the clock time goes into a separate field:
            // "2031/05/09 " and "14:05" read as one text.
            plan.value = end->toString(QStringLiteral("yyyy/MM/dd "));
            plan.valueTail = end->toString(QStringLiteral("HH:mm"));
        } else {
            // A user without an end date, or no user at all, gets a placeholder in place of a
            // date.
            plan.value = translate(QStringLiteral("not_applicable"));
        }
        plan.valueRed = m_timeUp;
    }
    m_plan->setContent(std::move(plan));
    PlanCardButton::Content points;
    points.textColor = text;
    points.icon = second ? 0xE389 : 0xE1A1;
    points.label = translate(QStringLiteral("my_point"));
    points.value = QString::number(m_points);
    m_pointsButton->setContent(std::move(points));
    Q_EMIT rebuilt();
}

} // namespace corvalen::app
