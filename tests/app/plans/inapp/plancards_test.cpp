// The plan summary cards in the home page of a running app: the countdown, the time-up
// steps (tunnel stop, the plan-expired dialog once per order) and the data-out view.
#include <QApplication>
#include <QEventLoop>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/plans/plancards.h"
#include "app/ui/alertdialogbox.h"
#include "tests/app/account/accountfixture.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;
using namespace std::chrono_literals;

namespace plancards_test {

constexpr char kOrder[] = "order-1";

// The signed-in demo user with a plan ending `left` from now; `flow` none is unlimited.
UserRecord planUser(std::chrono::milliseconds left, std::optional<double> flow = 5e9,
                    const char *oid = kOrder)
{
    UserRecord u = userRecord(QString::fromLatin1(demo::kDemoUserUid), QStringLiteral("demo"),
                              QString::fromLatin1(demo::kDemoUserToken), {{"status", "ok"}});
    u.type = QStringLiteral("vip");
    u.oid = QString::fromLatin1(oid);
    // Counted from the moment of this call on the wall clock, so the time left shrinks while a
    // test sets up. Cases that expect an exact text add 500 ms for that; a negative `left` makes a
    // plan already over.
    u.endTime = QDateTime::currentDateTime().addMSecs(left.count());
    u.flow = flow;
    return u;
}

// `counting` and `timeUp` are separate because a plan with days left is neither: it does not tick,
// yet it is not over.
struct TimeCase {
    const char *name;
    std::chrono::milliseconds left;
    const char *text;
    bool counting;
    bool timeUp;
};

} // namespace plancards_test

using namespace plancards_test;

// Runs the app on a stored demo user and leaves each test a plan status card in its time view,
// ticking every 50 ms, with a 72 hour plan.
class PlanCardsTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The user has to be stored before openApp, which restores it; the check-in flag is set
        // before it too, or the request could already be under way.
        storeDemoUser(demo::kDemoUserToken);
        // A new user starts a check-in status request, whose reply notifies the user's
        // listeners; these counts leave it out.
        m_client->setFetchInProgress(QStringLiteral("checkin_stat"), true);
        users = openApp();
        card = ui->window.findChild<PlanStatusCard *>();
        ASSERT_NE(card, nullptr);
        card->setTimings(50ms, kPlanExpiredDialogDelay);
        // A plan with time and data left, in the time view (the restored user had no data
        // left, which turned the card to its data view).
        users->setUser(planUser(72h));
        if (card->showData())
            card->button()->click();
        ASSERT_FALSE(card->showData());
    }
    QString topDialogTitle() const
    {
        // The cast gives null when the top page is no alert dialog, and the title is then empty,
        // so that waitUntil can poll this before the dialog is there.
        auto *box =
            qobject_cast<AlertDialogBox *>(ui->root->rootNavigator()->currentRoute()->page());
        return box ? box->options().title : QString();
    }
    UserModel *users = nullptr;
    PlanStatusCard *card = nullptr;
};

class PlanStatusTimes : public PlanCardsTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(PlanStatusTimes, ShowsTheTimeLeftTheWayItIsDue)
{
    const auto &c = GetParam();
    card->setTimings(1h, kPlanExpiredDialogDelay); // no tick in between
    users->setUser(planUser(c.left));
    EXPECT_EQ(card->timeText(), QString::fromUtf8(c.text));
    EXPECT_EQ(card->countdownActive(), c.counting);
    EXPECT_EQ(card->timeUp(), c.timeUp);
    EXPECT_FALSE(card->showData());
    EXPECT_EQ(card->button()->content().value, QString::fromUtf8(c.text));
    EXPECT_EQ(card->button()->shownValueColor() == QColor::fromRgba(0xFFF44336), c.timeUp);
}

// The spare 500 ms keep the whole seconds from dropping before the text is read. 27 hours are one
// day and three hours, so the text says 1+ days, while 72 hours to the second give 3 days without
// the plus. A plan five seconds over stays at zero instead of going negative.
INSTANTIATE_TEST_SUITE_P(
    Times, PlanStatusTimes,
    ::testing::Values(TimeCase{"LastDay", 2h + 5min + 9s + 500ms, "2:05:09", true, false},
                      TimeCase{"DayAndHours", 27h + 500ms, "1+ days", false, false},
                      TimeCase{"ExactlyThreeDays", 72h + 500ms, "3 days", false, false},
                      TimeCase{"Over", -5s, "0:00:00", false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlanCardsTest, CountsDownBySecond)
{
    card->setTimings(kPlanStatusTick, kPlanExpiredDialogDelay);
    users->setUser(planUser(2h + 5min + 9s + 500ms));
    EXPECT_EQ(card->timeText(), QStringLiteral("2:05:09"));
    // Attached after setUser, so that the rebuild it waits for is the tick's and not the one for
    // the new user.
    QSignalSpy rebuilt(card, &PlanStatusCard::rebuilt);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(rebuilt.wait(5000));
    EXPECT_EQ(card->timeText(), QStringLiteral("2:05:08"));
    // Below a full second because the clock starts a little after the countdown; still far above
    // the 50 ms tick of SetUp.
    EXPECT_GE(clock.elapsed(), 800);
}

TEST_F(PlanCardsTest, AtExpiryStopsTheTunnelThenShowsTheDialogOncePerOrder)
{
    bringTunnelUp();
    host->calls.clear();
    QSignalSpy checked(card, &PlanStatusCard::expiredDialogChecked);
    users->setUser(planUser(1500ms));
    ASSERT_TRUE(card->countdownActive());
    ASSERT_TRUE(waitUntil([&]() { return card->timeUp(); }, 5s));
    QElapsedTimer sinceTimeUp;
    sinceTimeUp.start();
    EXPECT_EQ(card->timeText(), QStringLiteral("0:00:00"));
    EXPECT_TRUE(card->button()->content().valueRed);
    EXPECT_FALSE(card->countdownActive());
    ASSERT_TRUE(waitUntil([&]() { return host->count(QStringLiteral("off")) == 1; }));
    // The signal may have come during the waits above, and QSignalSpy::wait only sees later ones;
    // without the count first, the test would sit out the 5 seconds and fail.
    ASSERT_TRUE(checked.count() || checked.wait(5000));
    EXPECT_TRUE(checked.first().first().toBool());
    ASSERT_TRUE(waitUntil(
        [&]() { return topDialogTitle() == translate(QStringLiteral("plan_expired_title")); }));
    // The dialog must not come together with the time-up. The clock starts only when the poll has
    // noticed that moment, so the measured span can be shorter than the card's delay.
    EXPECT_GE(sinceTimeUp.elapsed(), 250);
    EXPECT_TRUE(card->dialogPending());

    // Dismissed without a choice: the order is remembered all the same.
    ui->root->rootNavigator()->currentRoute()->page()->closeRoute();
    ASSERT_TRUE(waitUntil([&]() { return !card->dialogPending(); }));
    // A failed read becomes no value and so fails the comparison, as a missing entry does.
    EXPECT_EQ(runTask(readSecure(QStringLiteral("lastOid"))).value_or(std::nullopt),
              std::optional<QString>(QString::fromLatin1(kOrder)));
}

// `storedOid` stands for the order an earlier launch left in secure storage under lastOid; the
// plan itself carries kOrder in both cases.
struct RelaunchCase {
    const char *name;
    const char *storedOid;
    bool expectDialog;
};

class PlanExpiredRelaunch : public PlanCardsTest,
                            public ::testing::WithParamInterface<RelaunchCase> {};

TEST_P(PlanExpiredRelaunch, ShowsTheDialogOnlyForANewOrder)
{
    const auto &c = GetParam();
    ASSERT_TRUE(runTask(writeSecure(QStringLiteral("lastOid"), QString::fromLatin1(c.storedOid)))
                    .value_or(false));
    QSignalSpy checked(card, &PlanStatusCard::expiredDialogChecked);
    // Already over when it is set, so the check runs without a countdown; lastOid must be written
    // before this.
    users->setUser(planUser(-1s));
    ASSERT_TRUE(checked.count() || checked.wait(5000));
    EXPECT_EQ(checked.first().first().toBool(), c.expectDialog);
    if (c.expectDialog)
        EXPECT_TRUE(waitUntil(
            [&]() { return topDialogTitle() == translate(QStringLiteral("plan_expired_title")); }));
    else
        EXPECT_FALSE(card->dialogPending());
}

INSTANTIATE_TEST_SUITE_P(Relaunch, PlanExpiredRelaunch,
                         ::testing::Values(RelaunchCase{"SameOrder", kOrder, false},
                                           RelaunchCase{"NewOrder", "order-0", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlanCardsTest, NoDataLeftShowsTheDataAndStopsTheTunnelAtEachUpdate)
{
    // The calls are not cleared between rounds, so the number of offs equals the round. The tunnel
    // is brought up again each time, and the wait for it to be down at the end keeps the next
    // round from starting on a tunnel still closing.
    for (int round = 1; round <= 2; ++round) {
        bringTunnelUp();
        users->setUser(planUser(72h, 0.0));
        EXPECT_TRUE(card->showData());
        EXPECT_TRUE(card->dataOut());
        EXPECT_EQ(card->button()->content().value, QStringLiteral("0 B"));
        EXPECT_TRUE(card->button()->content().valueRed);
        ASSERT_TRUE(waitUntil([&]() { return host->count(QStringLiteral("off")) == round; }))
            << round;
        ASSERT_TRUE(waitUntil([&]() { return !vpn->isTunnelUp(); }));
        processEvents();
    }
    // The user's own choice of view stays while both are out.
    card->button()->click();
    EXPECT_FALSE(card->showData());
}

TEST_F(PlanCardsTest, NoStopWithoutAUser)
{
    bringTunnelUp();
    users->clearUser();
    // Without a user both limits read as reached, so the flags alone must not stop the tunnel.
    EXPECT_TRUE(card->dataOut());
    EXPECT_TRUE(card->timeUp());
    processEvents();
    EXPECT_EQ(host->count(QStringLiteral("off")), 0);
    EXPECT_TRUE(vpn->isTunnelUp());
}

TEST_F(PlanCardsTest, NoStopWhileNoHostHasAnswered)
{
    bringTunnelUp();
    // Cleared after the tunnel is up. The view still turns to the data; only the stop is held
    // back.
    m_client->hostState().hostReady = false;
    users->setUser(planUser(72h, 0.0));
    EXPECT_TRUE(card->showData());
    processEvents();
    EXPECT_EQ(host->count(QStringLiteral("off")), 0);
}

struct AccountCase {
    const char *name;
    std::optional<std::chrono::milliseconds> left;
    std::optional<double> flow;
    bool counting;
    const char *dataText;
};

class AccountPlanCards : public PlanCardsTest, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(AccountPlanCards, FollowsTheUser)
{
    const auto &c = GetParam();
    // A card of its own, outside the home page, fed from the app's user model. The user is set
    // before the model is attached, so the card has to read the present state and not wait for a
    // change.
    AccountPlanCard account;
    UserRecord u = planUser(c.left.value_or(0ms), c.flow);
    if (!c.left)
        u.endTime.reset();
    u.point = 42;
    users->setUser(u);
    account.setUserModel(users);
    EXPECT_EQ(account.countdownActive(), c.counting);
    EXPECT_EQ(account.dataText(), QString::fromUtf8(c.dataText));
    EXPECT_EQ(account.pointsButton()->content().value, QStringLiteral("42"));
    const QString expiry = account.planButton()->content().value;
    if (c.left)
        EXPECT_EQ(expiry, u.endTime->toString(QStringLiteral("yyyy/MM/dd ")));
    else
        EXPECT_EQ(expiry, translate(QStringLiteral("not_applicable")));
    account.planButton()->click();
    EXPECT_TRUE(account.showData());
    EXPECT_EQ(account.planButton()->content().value, QString::fromUtf8(c.dataText));
}

// Half an hour counts down and five hours do not; 5e9 bytes read as 5 GB, in powers of 1000.
INSTANTIATE_TEST_SUITE_P(Users, AccountPlanCards,
                         ::testing::Values(AccountCase{"HalfAnHour", 30min, 5e9, true, "5 GB"},
                                           AccountCase{"FiveHours", 5h, 5e9, false, "5 GB"},
                                           AccountCase{"NoEndUnlimited", std::nullopt, std::nullopt,
                                                       false, "∞"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlanCardsTest, AccountCardTurnsRedAtTheThirtiethTick)
{
    AccountPlanCard account;
    users->setUser(planUser(30min + 500ms));
    account.setTickInterval(1h); // ticks driven by hand
    account.setUserModel(users);
    ASSERT_TRUE(account.countdownActive());
    // 29 ticks pass in almost no real time, so the card has to count the ticks and not read the
    // clock: the plan of 30 minutes is still running after 29 and over at the 30th.
    for (int i = 1; i < 30; ++i)
        account.tickAccountPlanTimeLeft();
    EXPECT_FALSE(account.timeUp());
    account.tickAccountPlanTimeLeft();
    EXPECT_TRUE(account.timeUp());
    EXPECT_FALSE(account.countdownActive());
    EXPECT_TRUE(account.planButton()->content().valueRed);
}

namespace plancards_test {

// Rows of `image` inside `columns` that hold a pixel far from the background colour.
std::pair<int, int> inkRows(const QImage &image, int fromX, int toX, QColor background)
{
    // Both stay -1 when no row has ink, which the caller tests before using them.
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = fromX; x < toX; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added, 765 at most. On white, a grey of 190 gives
            // 3 * 65 = 195 and is left out, one of 188 gives 201 and counts, so faint smoothed
            // edges do not widen the range.
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                200) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    return {top, bottom};
}

struct CentringCase {
    const char *name;
    const char *value;
};

// Paint events anywhere in the app, told apart by whether they stay inside one widget's
// rectangle.
class PaintsAround final : public QObject {
public:
    explicit PaintsAround(const QWidget *box)
        : m_box(box)
    {
        qApp->installEventFilter(this);
    }
    ~PaintsAround() override { qApp->removeEventFilter(this); }
    Q_DISABLE_COPY_MOVE(PaintsAround)
    int inside = 0;
    QStringList outside;
    // New layouts the widgets around it were asked for.
    int layoutsAbove = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // isAncestorOf is false for the card itself and its neighbours, so only requests to the
        // widgets that hold it are counted.
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isAncestorOf(m_box))
            ++layoutsAbove;
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        const QRect rect = static_cast<QPaintEvent *>(event)->rect();
        // An event's rectangle is in the widget's own coordinates, so both are taken to global
        // ones. A parent repainting just the area under the card therefore counts as inside: what
        // matters is where it is painted, not by whom.
        const QRect painted(w->mapToGlobal(rect.topLeft()), rect.size());
        const QRect box(m_box->mapToGlobal(QPoint(0, 0)), m_box->size());
        if (box.contains(painted))
            ++inside;
        else
            outside << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
        // False lets the event go on to its widget; true would swallow the paint.
        return false;
    }

private:
    const QWidget *m_box;
};

// The event loop for a while: what a change asked for later (a relayout, a paint) happens in it.
void runLoopFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

struct TickCase {
    const char *name;
    const char *appKey;
    std::chrono::milliseconds left;
    const char *before;
    const char *after;
};

} // namespace plancards_test

class PlanCardCentring : public ::testing::TestWithParam<CentringCase> {};

// A card drawn without a value (check-in before the first day) keeps its caption on the
// icon's line; with a value the pair of lines is centred on it.
TEST_P(PlanCardCentring, TextsCentredOnTheIcon)
{
    PlanCardButton button;
    toolkit::ButtonStyle style;
    // A plain white fill with a transparent overlay gives inkRows one known background to measure
    // against.
    style.fill = [](toolkit::ButtonStates) { return QColor(Qt::white); };
    style.overlay = [](toolkit::ButtonStates) { return QColor(Qt::transparent); };
    button.setButtonStyle(style);
    PlanCardButton::Content c;
    c.icon = 0xE158;
    c.label = QStringLiteral("Check in");
    c.value = QString::fromLatin1(GetParam().value);
    c.textColor = Qt::black;
    c.labelSize = 10;
    c.valueSize = 10;
    c.iconSize = 20;
    button.setContent(c);
    button.resize(140, 46);
    const QImage shot = button.grab().toImage();
    // The icon sits at the left of the centred group; the texts right of it.
    const int textLeft = (button.width() - button.sizeHint().width()) / 2 + 10 + c.iconSize + 8;
    // Columns right of the icon only: with a size hint of 100 the group starts at (140 - 100) / 2
    // = 20, and 10 padding, 20 icon and 8 gap put the texts at 58. The last 4 columns are left
    // out.
    const auto [top, bottom] = inkRows(shot, textLeft, button.width() - 4, Qt::white);
    ASSERT_GE(top, 0) << "no text drawn";
    const double textMiddle = (top + bottom) / 2.0;
    EXPECT_NEAR(textMiddle, button.height() / 2.0, 3.0) << "text rows " << top << ".." << bottom;
}

INSTANTIATE_TEST_SUITE_P(Cards, PlanCardCentring,
                         ::testing::Values(CentringCase{"LabelOnly", ""},
                                           CentringCase{"LabelAndValue", "1/7"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Built on AccountFixture and not PlanCardsTest, because each case opens the app for its own
// brand.
class PlanStatusTick : public AccountFixture, public ::testing::WithParamInterface<TickCase> {};

TEST_P(PlanStatusTick, RepaintsOnlyTheCard)
{
    const TickCase &c = GetParam();
    storeDemoUser(demo::kDemoUserToken);
    m_client->setFetchInProgress(QStringLiteral("checkin_stat"), true);
    UserModel *users = openApp(QString::fromLatin1(c.appKey));
    auto *card = ui->window.findChild<PlanStatusCard *>();
    ASSERT_NE(card, nullptr);
    card->setTimings(1h, kPlanExpiredDialogDelay); // ticks driven by hand
    users->setUser(planUser(c.left));
    if (card->showData())
        card->button()->click();
    ASSERT_EQ(card->timeText(), QString::fromLatin1(c.before));
    ASSERT_TRUE(card->isVisible());
    // A text field with the focus (the second brand's home opens on its search field)
    // repaints its blinking cursor: no focus, so the paints counted are the tick's.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    // Whatever the new user moved has settled.
    runLoopFor(300ms);
    QWidget *row = card->parentWidget();
    QList<QRect> placed;
    for (const QWidget *cell : row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        placed << cell->geometry();

    // A new time may need another width, and then a layout request is allowed; only with the same
    // size hint must there be none. The cells have to stay in place either way.
    const QSize hint = card->sizeHint();
    PaintsAround paints(card);
    // One call is one second: 2:05:09 becomes 2:05:08 without waiting for the clock to get there.
    card->tickPlanStatusTimeLeft();
    EXPECT_EQ(card->timeText(), QString::fromLatin1(c.after));
    ASSERT_TRUE(waitUntil([&] { return paints.inside > 0; }, 2s)) << "the new time is drawn";
    // A relayout the tick asked for would come in the next turns.
    runLoopFor(200ms);
    EXPECT_TRUE(paints.outside.isEmpty())
        << paints.outside.join(QStringLiteral(", ")).toStdString();
    QList<QRect> after;
    for (const QWidget *cell : row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        after << cell->geometry();
    EXPECT_EQ(after, placed) << "the card or a cell beside it moved";
    // The new time fits the card: nothing around it is laid out again.
    if (card->sizeHint() == hint) {
        EXPECT_EQ(paints.layoutsAbove, 0);
    }
}

// Besides a plain second, the cases step over the points where many digits change: 10:00:00 to
// 9:59:59 loses a character, and 1:00:00 and 0:10:00 carry through the minutes.
INSTANTIATE_TEST_SUITE_P(
    Ticks, PlanStatusTick,
    ::testing::Values(
        TickCase{"Seconds", "corvalen", 2h + 5min + 9s + 500ms, "2:05:09", "2:05:08"},
        TickCase{"TenHours", "corvalen", 10h + 500ms, "10:00:00", "9:59:59"},
        TickCase{"SecondBrandSeconds", "ruvo", 2h + 5min + 9s + 500ms, "2:05:09", "2:05:08"},
        TickCase{"SecondBrandTenHours", "ruvo", 10h + 500ms, "10:00:00", "9:59:59"},
        TickCase{"SecondBrandOneHour", "ruvo", 1h + 500ms, "1:00:00", "0:59:59"},
        TickCase{"SecondBrandTenMinutes", "ruvo", 10min + 500ms, "0:10:00", "0:09:59"}),
    [](const auto &info) { return std::string(info.param.name); });
