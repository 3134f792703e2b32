// The payment pending page against the demo service, with its ticks shortened: the order
// polled until it is paid, refused or the window ends, every answer handled as it comes
// (also after the page was replaced), the USDT and upgrade forms, and what a page opened
// from an outside link shows.
#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/paymentpendingpage.h"
#include "app/plans/paymentstatuspage.h"
#include "app/shell/deeplink.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/linkopening.h"
#include "app/ui/qrcodeview.h"
#include "tests/app/content/qrdecode.h"
#include "tests/app/plans/paymentfixture.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/route.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace paymentpending_test {

using namespace std::chrono_literals;

// Builds the "payment" entry of the page's parameters from an order of the demo service. An amount
// of 0 and a missing expire leave their keys out instead of sending an empty value, because the
// page treats an absent field differently from a given one.
QVariantMap paymentOf(const demo::DemoPaymentOrder &order,
                      std::optional<QString> expire = std::nullopt)
{
    QVariantMap payment{{QStringLiteral("oid"), order.oid},
                        {QStringLiteral("method"), order.method},
                        {QStringLiteral("payurl"), order.payUrl}};
    if (order.amount)
        payment.insert(QStringLiteral("amount"), QString::number(order.amount));
    // "0" and nothing are different cases: with "0" the window ends at once, without the key the
    // page falls back on the window of the current timing and shows no countdown.
    if (expire)
        payment.insert(QStringLiteral("expire"), *expire);
    return payment;
}

// An order still being paid, for the two lines of the upgrade form. The name is read as UTF-8,
// since the callers' names hold a "·" that Latin-1 would turn into two characters; the id is plain
// ASCII.
AccessRecord orderRecord(const char *oid, const char *name, qint64 link, qint64 flow)
{
    AccessRecord record;
    record.oid = QString::fromLatin1(oid);
    record.name = QString::fromUtf8(name);
    record.link = link;
    record.flow = flow;
    record.state = QStringLiteral("paying");
    return record;
}

} // namespace paymentpending_test

using namespace paymentpending_test;

// Fixture for the tests that open the page. It gives them an inquiry link and short ticks, and
// leaves the state of the order to each test, which sets it before opening the page because
// polling starts with the page.
class PendingTest : public PaymentFixture {
protected:
    void SetUp() override
    {
        // The base comes first: the address of the demo service goes into the configuration below.
        PaymentFixture::SetUp();
        // The {{oid}} in the configured link is a placeholder the page fills with its order id;
        // several tests compare the finished link, so the path here and in their expectations must
        // stay the same.
        RemoteConfig::shared().setRemoteConfig(
            Json{{"config",
                  {{"payment_inquiry_link",
                    QString(m_demo.baseUrl() + QStringLiteral("/demo/pay/inquiry?oid={{oid}}"))
                        .toStdString()}}}},
            QStringLiteral("en"));
        // Ticks of 40 ms, a query every second tick.
        setPaymentPendingTimingForTesting(
            {40ms, 2, std::chrono::milliseconds(std::chrono::minutes(5))});
    }

    // Signs in, goes to the page from whatever is on top and waits for it to come up. The result
    // is null if it never does, so callers assert on it before use.
    PaymentPendingPage *openPending(QVariantMap params)
    {
        openSignedIn();
        goToRoute(ui->topPage(), QStringLiteral("paymentPending"), std::move(params));
        return waitForTop<PaymentPendingPage>();
    }

    // A running total of the requests received on this path. Tests take a reading first and look
    // for growth, rather than expecting a fixed number.
    int requestsTo(const char *path)
    {
        return int(accounts().requestsTo(QString::fromLatin1(path)).size());
    }
};

TEST_F(PendingTest, PaidAfterTwoPayingAnswersShowsSuccessOnceAndRefreshesTheAccount)
{
    demo::DemoPaymentOrder &order = addPayingOrder();
    const QString oid = order.oid;
    // The scripted answers are used up first, then the state set below applies: paying, paying,
    // enable. Success therefore takes at least three queries, which is what the query count is
    // checked against.
    payments().scriptStates(oid, {QStringLiteral("paying"), QStringLiteral("paying")});
    payments().setState(oid, QStringLiteral("enable"));
    PaymentPendingPage *page = openPending({{QStringLiteral("payment"), paymentOf(order)}});
    ASSERT_NE(page, nullptr);
    // Read once the page is up, so that requests already received during sign-in do not pass for
    // the refresh after payment.
    const int usersBefore = requestsTo("/api/v3/user/get");
    const int accessesBefore = requestsTo("/api/v3/user/access/get");
    auto *status = waitForTop<PaymentStatusPage>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status(), QStringLiteral("success"));
    EXPECT_GE(payments().queryCount(oid), 3);
    // The refresh is asynchronous and may reach the service after the status page is shown, so it
    // is waited for instead of checked at once.
    EXPECT_TRUE(waitUntil([&]() {
        return requestsTo("/api/v3/user/get") > usersBefore &&
               requestsTo("/api/v3/user/access/get") > accessesBefore;
    }));
    // Later ticks would have queried again: none come once the outcome is taken.
    const int queries = payments().queryCount(oid);
    // The test's own query takes a round trip, time in which a timer still running could send
    // more. A rise of exactly one shows the page sent none meanwhile.
    runTask(accessModel()->queryOrder(oid, QString::fromLatin1(demo::kDemoUserToken)));
    EXPECT_EQ(payments().queryCount(oid), queries + 1);
    EXPECT_EQ(eventsNamed(QStringLiteral("payment_success")).size(), 1u);
    EXPECT_TRUE(eventsNamed(QStringLiteral("payment_not_receive")).empty());
}

// Answers slower than the poll pile up; each is handled as it arrives: the first replaces
// the page, every one logs its event and asks for the accesses.
TEST_F(PendingTest, AnswersSlowerThanThePollAreEachHandledAndNavigateOnce)
{
    demo::DemoPaymentOrder &order = addPayingOrder();
    const QString oid = order.oid;
    payments().setState(oid, QStringLiteral("enable"));
    // With a query about every 80 ms (two ticks of 40), an answer held for 300 ms leaves room for
    // about three more queries before the first one comes back.
    payments().setQueryDelay(300ms);
    PaymentPendingPage *page = openPending({{QStringLiteral("payment"), paymentOf(order)}});
    ASSERT_NE(page, nullptr);
    const int accessesBefore = requestsTo("/api/v3/user/access/get");
    // Three queries must have reached the service before the outcome is examined; with fewer there
    // would be no pile of answers to test.
    ASSERT_TRUE(waitUntil([&]() { return payments().queryCount(oid) >= 3; }));
    auto *status = waitForTop<PaymentStatusPage>();
    ASSERT_NE(status, nullptr);
    // A query sent now is answered after every one in flight before it.
    runTask(accessModel()->queryOrder(oid, QString::fromLatin1(demo::kDemoUserToken)));
    processEvents();
    // Takes off the query this test sent itself just above, which the page neither handles nor
    // logs.
    const int pageQueries = payments().queryCount(oid) - 1;
    ASSERT_GE(pageQueries, 3);
    // One event per answer, not one per order: answers that arrive after the page was replaced are
    // logged too.
    EXPECT_EQ(int(eventsNamed(QStringLiteral("payment_success")).size()), pageQueries);
    // Each answer asks for the accesses; an ask made while a load runs is dropped by the
    // model, so on a slow run fewer loads than answers reach the service.
    EXPECT_TRUE(
        waitUntil([&]() { return requestsTo("/api/v3/user/access/get") > accessesBefore; }));
    // The whole stack is searched, because looking at the top page alone would miss a second
    // status page pushed over the first.
    int statusPages = 0;
    for (corvalen::toolkit::Route *route : ui->root->router()->shellNavigator()->routes())
        if (qobject_cast<PaymentStatusPage *>(route->page()))
            ++statusPages;
    EXPECT_EQ(statusPages, 1);
    EXPECT_EQ(status->status(), QStringLiteral("success"));
}

// Paid just before the window closed: the window's end has put the status page up, and the
// "enable" that comes after still refreshes the user and the accesses and is logged.
TEST_F(PendingTest, APaymentAnsweredAfterTheWindowClosedStillCounts)
{
    // The window closes after 200 ms while an answer takes 600 ms. Even a query sent at the very
    // start is answered some 400 ms too late, so the order of events does not depend on the speed
    // of the machine.
    setPaymentPendingTimingForTesting({40ms, 2, 200ms});
    demo::DemoPaymentOrder &order = addPayingOrder();
    const QString oid = order.oid;
    payments().setState(oid, QStringLiteral("enable"));
    payments().setQueryDelay(600ms);
    PaymentPendingPage *page = openPending({{QStringLiteral("payment"), paymentOf(order)}});
    ASSERT_NE(page, nullptr);
    // Both counts are read before the late answer can arrive, so growth seen afterwards belongs to
    // it.
    const int usersBefore = requestsTo("/api/v3/user/get");
    const int accessesBefore = requestsTo("/api/v3/user/access/get");
    auto *status = waitForTop<PaymentStatusPage>();
    ASSERT_NE(status, nullptr);
    // The close of the window decides what the user sees, though the service already holds the
    // order as paid.
    EXPECT_EQ(status->status(), QStringLiteral("not_receive"));
    EXPECT_EQ(eventsNamed(QStringLiteral("payment_not_receive")).size(), 1u);
    ASSERT_GE(payments().queryCount(oid), 1) << "a query was on its way when the window closed";
    EXPECT_TRUE(eventsNamed(QStringLiteral("payment_success")).empty())
        << "its answer is still to come";

    // A longer wait than the usual one, as the held answer has yet to arrive. The event is the
    // sign that it was handled; the refresh it sets off is checked next.
    ASSERT_TRUE(
        waitUntil([&]() { return !eventsNamed(QStringLiteral("payment_success")).empty(); }, 5s));
    EXPECT_TRUE(waitUntil([&]() {
        return requestsTo("/api/v3/user/get") > usersBefore &&
               requestsTo("/api/v3/user/access/get") > accessesBefore;
    }));
    // Lets any navigation queued by the answer run first; otherwise the check on the top page
    // could pass too early.
    processEvents();
    EXPECT_EQ(ui->topPage(), status) << "the late answer navigates no more";
    // The status page keeps the outcome it was opened with; the late success goes only into the
    // refresh and the log.
    EXPECT_EQ(status->status(), QStringLiteral("not_receive"));
}

// One way for the window to run out. An empty optional means the parameter is not passed at all,
// which is not the same as passing "0".
struct WindowCase {
    const char *name;
    std::optional<const char *> expire;
    // Given for an upgrade, it names the order being upgraded from; the wait then ends as
    // "pending" instead of "not_receive".
    std::optional<const char *> fromOid;
    const char *status; // as the status page reads it
    // The countdown exists only where the payment states its own expire, even one of 0; the
    // default window runs without showing one.
    bool countdown;
};

class PendingWindow : public PendingTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(PendingWindow, EndsOnTheStatusPageWhenTheWindowRunsOut)
{
    const WindowCase &c = GetParam();
    // About seven ticks fit into 300 ms (300 / 40 = 7.5) against a query every 1000 ticks, so the
    // end of the window and not an answer closes the wait.
    setPaymentPendingTimingForTesting({40ms, 1000, 300ms});
    demo::DemoPaymentOrder &order = addPayingOrder();
    // The optional is carried over as an optional, so a missing expire stays missing instead of
    // becoming an empty string.
    QVariantMap params{
        {QStringLiteral("payment"),
         paymentOf(order, c.expire ? std::optional<QString>(QString::fromLatin1(*c.expire))
                                   : std::nullopt)}};
    if (c.fromOid)
        params.insert(QStringLiteral("fromOid"), QString::fromLatin1(*c.fromOid));
    // Taken before the page opens, hence before its window starts: the time measured can only be
    // longer than the window, and the lower bound of 300 ms below holds on a slow machine too.
    const qint64 opened = QDateTime::currentMSecsSinceEpoch();
    PaymentPendingPage *page = openPending(params);
    ASSERT_NE(page, nullptr);
    // The page comes up even with an expire of 0, and its label can be examined before the status
    // page takes over.
    EXPECT_EQ(page->countdownLabel() != nullptr, c.countdown);
    auto *status = waitForTop<PaymentStatusPage>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status(), QString::fromLatin1(c.status));
    // The link carries the id of the order being paid, also in the upgrade row, where fromOid
    // names another order.
    EXPECT_TRUE(status->link().contains(order.oid)) << status->link().toStdString();
    if (!c.expire) { // the default window, not at once
        EXPECT_GE(QDateTime::currentMSecsSinceEpoch() - opened, 300);
    }
    processEvents();
    // The event is logged once in every row, including the upgrade that ends as "pending": it
    // records that no payment came in, not the status shown.
    EXPECT_EQ(eventsNamed(QStringLiteral("payment_not_receive")).size(), 1u);
}

// The two "0" rows differ only in fromOid, so the difference in status comes from that parameter
// alone.
INSTANTIATE_TEST_SUITE_P(
    Windows, PendingWindow,
    ::testing::Values(WindowCase{"ExpireZeroStore", "0", std::nullopt, "not_receive", true},
                      WindowCase{"ExpireZeroUpgrade", "0", demo::kDemoPlanOid, "pending", true},
                      WindowCase{"DefaultWindow", std::nullopt, std::nullopt, "not_receive",
                                 false}),
    [](const auto &info) { return std::string(info.param.name); });

// The parameter is the state the service reports from the first query on.
class PendingRefused : public PendingTest, public ::testing::WithParamInterface<const char *> {};

// A refused ("disable") and an expired ("timeout") order both end the wait.
TEST_P(PendingRefused, EndsWithTheInquiryLink)
{
    demo::DemoPaymentOrder &order = addPayingOrder();
    payments().setState(order.oid, QString::fromLatin1(GetParam()));
    ASSERT_NE(openPending({{QStringLiteral("payment"), paymentOf(order)}}), nullptr);
    auto *status = waitForTop<PaymentStatusPage>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status(), QStringLiteral("not_receive"));
    // The full link is compared here, which shows that the placeholder is replaced by the order id
    // and nothing of it is left over.
    EXPECT_EQ(status->link(),
              m_demo.baseUrl() + QStringLiteral("/demo/pay/inquiry?oid=") + order.oid);
    EXPECT_EQ(eventsNamed(QStringLiteral("payment_not_receive")).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(States, PendingRefused, ::testing::Values("disable", "timeout"),
                         [](const auto &info) { return std::string(info.param); });

// A time left in the window and whether a tick at that moment sends a query.
struct CadenceRow {
    const char *name;
    qint64 remainingMs;
    bool queried;
};

// Needs no page or service: the decision depends only on the time left and the timing passed in.
class PendingCadence : public ::testing::TestWithParam<CadenceRow> {};

// One tick a second; a query when the whole seconds left are a multiple of 5.
TEST_P(PendingCadence, ByDefaultAQueryEveryFiveSeconds)
{
    const CadenceRow &row = GetParam();
    // A default-constructed timing holds the production values; the shortened one of the other
    // tests is set separately and plays no part here.
    EXPECT_EQ(PaymentPendingTiming{}.tick, std::chrono::milliseconds(1000));
    // The time left decides, not the time elapsed or a counter of ticks, so a late tick is judged
    // by where the window then stands.
    EXPECT_EQ(pendingQueryDue(std::chrono::milliseconds(row.remainingMs), PaymentPendingTiming{}),
              row.queried);
}

// Fractions are dropped before the test for a multiple: 295999 ms counts as 295 s and is due,
// 294999 ms counts as 294 s and is not. A timer firing a little early or late within the second
// gives the same decision.
INSTANTIATE_TEST_SUITE_P(Remaining, PendingCadence,
                         ::testing::Values(CadenceRow{"FullWindow", 300000, true},
                                           CadenceRow{"OneSecondIn", 299000, false},
                                           CadenceRow{"FourSecondsIn", 296000, false},
                                           CadenceRow{"FiveSecondsIn", 295000, true},
                                           CadenceRow{"FractionKeepsTheSecond", 295999, true},
                                           CadenceRow{"JustUnderAMultiple", 294999, false},
                                           CadenceRow{"SixSecondsIn", 294000, false},
                                           CadenceRow{"TenSecondsIn", 290000, true},
                                           CadenceRow{"ThreeSecondsLeft", 3000, false},
                                           CadenceRow{"FiveSecondsLeft", 5000, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PendingTest, UsdtShowsTheAmountAndCopiesTheAddress)
{
    demo::DemoPaymentOrder &order = addPayingOrder(QStringLiteral("usdt"));
    // For USDT the pay link field holds the receiving address, which the page shows as text and
    // copies on a click.
    order.payUrl = QStringLiteral("TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE");
    // The amount is in millionths of a USDT: 12500000 / 1000000 = 12.5, the text expected below.
    order.amount = 12500000;
    PaymentPendingPage *page =
        openPending({{QStringLiteral("payment"), paymentOf(order, QStringLiteral("30"))}});
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->amountLabel(), nullptr);
    EXPECT_EQ(page->amountLabel()->text(), QStringLiteral("12.5"));
    ASSERT_NE(page->addressRow(), nullptr);
    // The thirty minutes, whole or a first tick in, whichever a loaded machine shows.
    const QString countdown = page->countdownLabel()->text();
    // Expire is given in minutes, so "30" starts the countdown at 0:30:00. Accepting any second of
    // minute 29 still catches a wrong unit, such as thirty seconds.
    EXPECT_TRUE(countdown == QLatin1String("0:30:00") ||
                countdown.startsWith(QLatin1String("0:29:")))
        << countdown.toStdString();
    // Emptied first, so that text left by an earlier test cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(page->addressRow(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), order.payUrl);
    // The inquiry button is not there from the start; waiting for it also puts it into the picture
    // taken next.
    ASSERT_TRUE(waitUntil([&]() { return page->inquiryButton()->isVisible(); }));
    saveShot(&ui->window, QStringLiteral("payment_pending_usdt_corvalen"));
}

// An amount in millionths, as the service gives it, and the text shown for it.
struct UsdtTextCase {
    const char *name;
    qint64 millionths;
    const char *text;
};

class PendingUsdtText : public ::testing::TestWithParam<UsdtTextCase> {};

// Trailing zeros go, but one digit stays after the point: 10010000 gives "10.01" and 10000000
// gives "10.0", not "10".
TEST_P(PendingUsdtText, ShortestDecimalWithAPointZeroForWholeAmounts)
{
    EXPECT_EQ(usdtAmountText(GetParam().millionths), QString::fromLatin1(GetParam().text));
}

// The large row needs whole-number arithmetic: 9007199254740993 splits into 9007199254 and 740993
// millionths, while a double would round the last digit to 2.
INSTANTIATE_TEST_SUITE_P(Amounts, PendingUsdtText,
                         ::testing::Values(UsdtTextCase{"Half", 12500000, "12.5"},
                                           UsdtTextCase{"Whole", 10000000, "10.0"},
                                           UsdtTextCase{"Millionth", 1, "0.000001"},
                                           UsdtTextCase{"Cents", 10010000, "10.01"},
                                           // Beyond what a double holds exactly.
                                           UsdtTextCase{"Huge", 9007199254740993,
                                                        "9007199254.740993"},
                                           UsdtTextCase{"Zero", 0, "0.0"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PendingTexts, CountdownAndNumberedTexts)
{
    // 3723999 ms is 3723 s with the fraction dropped: one hour (3600), two minutes (120) and three
    // seconds. A negative rest, as when a tick comes after the end, is shown as zero.
    EXPECT_EQ(pendingCountdownText(std::chrono::milliseconds(3723999)), QStringLiteral("1:02:03"));
    EXPECT_EQ(pendingCountdownText(std::chrono::milliseconds(-5)), QStringLiteral("0:00:00"));
    // Steps numbered 1 and 2 make a numbered text; a single "1." does not, nor does an empty text.
    EXPECT_TRUE(isNumberedText(QStringLiteral("Steps:\n1. open\n2. pay")));
    EXPECT_FALSE(isNumberedText(QStringLiteral("Steps:\n1. open and pay")));
    EXPECT_FALSE(isNumberedText(QString()));
}

TEST_F(PendingTest, APayingUpgradeShowsBothOrdersAndItsCancelClosesThePage)
{
    const AccessRecord current = orderRecord(demo::kDemoPlanOid, "VIP · 30 days", 1, -1);
    const AccessRecord upgrade = orderRecord(demo::kDemoUpgradeOid, "VIP · 1 year", 3, -1);
    // The payment carries no order id of its own here. The page takes it from the upgrade order,
    // as the check on oid() shows.
    QVariantMap params{{QStringLiteral("payment"),
                        QVariantMap{{QStringLiteral("method"), QStringLiteral("creditcard")},
                                    {QStringLiteral("expire"), QStringLiteral("30")}}},
                       {QStringLiteral("fromOid"), QString::fromLatin1(demo::kDemoPlanOid)},
                       {QStringLiteral("currentOrder"), QVariant::fromValue(current)},
                       {QStringLiteral("upgradeOrder"), QVariant::fromValue(upgrade)}};
    PaymentPendingPage *page = openPending(params);
    ASSERT_NE(page, nullptr);
    // Closing may delete the page, so the wait at the end goes through a guarded pointer, which
    // turns null instead of dangling.
    QPointer<PaymentPendingPage> guard(page);
    EXPECT_EQ(page->oid(), QString::fromLatin1(demo::kDemoUpgradeOid));
    auto *currentLine = page->findChild<QLabel *>(QStringLiteral("payment_current_order"));
    auto *upgradeLine = page->findChild<QLabel *>(QStringLiteral("payment_upgrade_order"));
    ASSERT_NE(currentLine, nullptr);
    ASSERT_NE(upgradeLine, nullptr);
    // The name is followed by further details of the order, so only the beginning of the line is
    // compared.
    EXPECT_TRUE(currentLine->text().startsWith(QStringLiteral("VIP · 30 days, ")));
    EXPECT_TRUE(upgradeLine->text().contains(QStringLiteral("VIP · 1 year")));
    saveShot(&ui->window, QStringLiteral("payment_pending_upgrade_corvalen"));
    ASSERT_NE(page->cancelUpgradeButton(), nullptr);
    QTest::mouseClick(page->cancelUpgradeButton(), Qt::LeftButton);
    AlertDialogBox *dialog = nullptr;
    // The dialog opens on the root navigator, above the shell that holds the pages. The route may
    // be missing or hold another page while it opens, hence the null check and the cast at each
    // try.
    ASSERT_TRUE(waitUntil([&]() {
        auto *route = ui->root->rootNavigator()->currentRoute();
        dialog = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
        return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("plan_upgrade_cancel")));
    // The timer stops while the question is open, so neither an answer nor the end of the window
    // replaces the page beneath the dialog.
    EXPECT_FALSE(page->timerActive());
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    // Either sign will do: the page may already be deleted, or be taken out of the navigator and
    // still await deletion.
    ASSERT_TRUE(waitUntil([&]() { return !guard || !guard->mounted(); }));
}

// An app link opens the page with what its query says, as the checkout's own navigation
// does: the USDT amount and address, the QR code of the pay link ("url" standing in for
// "payurl"), or, where a field is missing, what the page shows without it.
struct LinkRow {
    const char *name;
    const char *query; // after "corvalen://open/paymentPending?"
    // In this and the next two fields an empty optional means that the widget must not exist, not
    // that it is shown empty.
    std::optional<const char *> amount;
    std::optional<const char *> address;
    std::optional<const char *> qr; // the text the drawn code reads back as
    bool countdown;
};

// googletest finds this function through the namespace of the row type and names the row in its
// messages; without it the bytes of the struct would be printed.
void PrintTo(const LinkRow &row, std::ostream *out)
{
    *out << row.name;
}

class PendingFromALink : public PendingTest, public ::testing::WithParamInterface<LinkRow> {};

TEST_P(PendingFromALink, ShowsWhatTheLinkGives)
{
    const LinkRow &row = GetParam();
    openSignedIn();
    // The query goes in exactly as written in the row, so decoding and defaults are tested through
    // the same entry an outside link uses.
    ASSERT_TRUE(runTask(handleDeepLink(QStringLiteral("corvalen://open/paymentPending?") +
                                       QString::fromLatin1(row.query))));
    auto *page = waitForTop<PaymentPendingPage>();
    ASSERT_NE(page, nullptr);
    // The id is optional, and the next check dereferences it.
    ASSERT_TRUE(page->oid());
    EXPECT_EQ(page->inquiryLink(),
              m_demo.baseUrl() + QStringLiteral("/demo/pay/inquiry?oid=") + *page->oid());

    if (row.amount) {
        ASSERT_NE(page->amountLabel(), nullptr);
        EXPECT_EQ(page->amountLabel()->text(), QString::fromLatin1(*row.amount));
    } else {
        EXPECT_EQ(page->amountLabel(), nullptr);
    }
    // Looked up by object name, as the label lies inside the clickable row; the copy below is
    // triggered on the row, not on the label.
    const auto *address = page->findChild<QLabel *>(QStringLiteral("payment_address"));
    if (row.address) {
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->text(), QString::fromLatin1(*row.address));
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(page->addressRow(), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(*row.address));
    } else {
        EXPECT_EQ(address, nullptr);
    }
    // The progress display and the QR code exclude each other: a page without a code to scan shows
    // that it is waiting.
    const auto *progress = page->findChild<QWidget *>(QStringLiteral("payment_progress"));
    if (row.qr) {
        ASSERT_NE(page->qrView(), nullptr);
        // The drawn code is decoded again, so the check covers what a phone would read and not
        // merely the string handed to the view.
        EXPECT_EQ(decodeQr(page->qrView()), QString::fromLatin1(*row.qr));
        EXPECT_EQ(page->mode(), QStringLiteral("qr_code"));
        EXPECT_EQ(progress, nullptr);
    } else {
        EXPECT_EQ(page->qrView(), nullptr);
        EXPECT_EQ(page->mode(), QStringLiteral("pending"));
        EXPECT_NE(progress, nullptr);
    }
    EXPECT_EQ(page->countdownLabel() != nullptr, row.countdown);
    // Whatever fields are missing, an order id is enough for the page to follow the order.
    EXPECT_TRUE(page->timerActive());
}

// The rows also vary the spelling: "USDT" and "QRCODE" work in capitals, and a percent-encoded
// link is decoded, its inner "=" included. An amount of "12.5" is no whole number of millionths
// and counts as missing. A QR mode without a pay link falls back to "pending".
INSTANTIATE_TEST_SUITE_P(
    Links, PendingFromALink,
    ::testing::Values(LinkRow{"UsdtAmountAndAddress",
                              "oid=ord-1&method=USDT&amount=12500000&expire=30"
                              "&payurl=TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE",
                              "12.5", "TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE", std::nullopt, true},
                      LinkRow{"UsdtWithoutAmount", "oid=ord-2&method=usdt&payurl=TAddressOnly",
                              std::nullopt, "TAddressOnly", std::nullopt, false},
                      LinkRow{"UsdtAmountNotAWholeNumber",
                              "oid=ord-3&method=usdt&amount=12.5&payurl=TAddr", std::nullopt,
                              "TAddr", std::nullopt, false},
                      LinkRow{"UsdtWithoutAddress", "oid=ord-4&method=usdt&amount=10000000", "10.0",
                              std::nullopt, std::nullopt, false},
                      LinkRow{"QrCodeByModeInCapitals",
                              "oid=ord-5&method=alipay&mode=QRCODE&expire=15"
                              "&url=https%3A%2F%2Fpay.example%2Fp%3Fo%3D5",
                              std::nullopt, std::nullopt, "https://pay.example/p?o=5", true},
                      LinkRow{"QrCodeBySwitch",
                              "oid=ord-6&method=creditcard&qrcode=on&payurl=https://pay.example/c",
                              std::nullopt, std::nullopt, "https://pay.example/c", false},
                      LinkRow{"QrCodeWithoutAPayLink", "oid=ord-7&method=alipay&mode=qrcode",
                              std::nullopt, std::nullopt, std::nullopt, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A link without an order id has nothing to follow: the page goes after its first frame.
TEST_F(PendingTest, ALinkWithoutAnOrderIdClosesThePage)
{
    openSignedIn();
    // Remembered before the link is opened, to show at the end that the user is back where they
    // started.
    QWidget *home = ui->topPage();
    // The handler reports success even so: the link names a known page, and it is the page itself
    // that gives up without an id.
    ASSERT_TRUE(runTask(handleDeepLink(
        QStringLiteral("corvalen://open/paymentPending?method=usdt&amount=1000000&payurl=TAddr"))));
    auto *page = waitForTop<PaymentPendingPage>();
    ASSERT_NE(page, nullptr);
    QPointer<PaymentPendingPage> guard(page);
    ASSERT_TRUE(waitUntil([&]() { return !guard || !guard->mounted(); }));
    EXPECT_EQ(ui->topPage(), home);
}

// A payment method, by link or by QR code, and the first line of its instructions in one language.
struct InstructionRow {
    const char *name;
    const char *method;
    bool qr;
    const char *language;
    const char *headnote;
};

void PrintTo(const InstructionRow &row, std::ostream *out)
{
    *out << row.name;
}

class PendingInstructions : public PendingTest,
                            public ::testing::WithParamInterface<InstructionRow> {};

// The methods the service offers ("creditcard|alipay|usdt"), by pay link and by QR code.
TEST_P(PendingInstructions, EveryMethodSaysHowToPayInBothLanguages)
{
    const InstructionRow &row = GetParam();
    demo::DemoPaymentOrder &order = addPayingOrder(QString::fromLatin1(row.method));
    if (QLatin1String(row.method) == QLatin1String("usdt"))
        order.payUrl = QStringLiteral("TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE");
    QVariantMap params{{QStringLiteral("payment"), paymentOf(order)}};
    if (row.qr)
        params.insert(QStringLiteral("qrcode"), true);
    openSignedIn();
    const QString language = QString::fromLatin1(row.language);
    // The texts are loaded and the language is chosen before the page opens, so the page is built
    // with them from the start.
    TranslationStore::shared().loadAssetTranslations(language);
    TranslationStore::shared().setLanguage(language);
    goToRoute(ui->topPage(), QStringLiteral("paymentPending"), params);
    auto *page = waitForTop<PaymentPendingPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->showQr(), row.qr);
    const auto *headnote = page->findChild<QLabel *>(QStringLiteral("payment_inst_headnote"));
    ASSERT_NE(headnote, nullptr) << "no instructions";
    // Read as UTF-8 for the Chinese rows; the ASCII rows come out the same either way.
    EXPECT_EQ(headnote->text(), QString::fromUtf8(row.headnote));
}

// Credit card and Alipay share their texts, which depend only on link or QR code. USDT has a text
// of its own about sending to the address, and appears here only without a QR code.
INSTANTIATE_TEST_SUITE_P(
    Methods, PendingInstructions,
    ::testing::Values(
        InstructionRow{"CreditCardLink", "creditcard", false, "en",
                       "Finish the payment in your browser. This page updates by itself."},
        InstructionRow{"CreditCardQr", "creditcard", true, "en",
                       "Scan the QR code with your payment app."},
        InstructionRow{"AlipayLink", "alipay", false, "en",
                       "Finish the payment in your browser. This page updates by itself."},
        InstructionRow{"AlipayQr", "alipay", true, "en", "Scan the QR code with your payment app."},
        InstructionRow{"UsdtLink", "usdt", false, "en", "Send USDT to this address"},
        InstructionRow{"CreditCardLinkChinese", "creditcard", false, "zh_hans",
                       "请在浏览器中完成支付，本页面会自动更新。"},
        InstructionRow{"CreditCardQrChinese", "creditcard", true, "zh_hans",
                       "请使用支付应用扫描二维码。"},
        InstructionRow{"AlipayLinkChinese", "alipay", false, "zh_hans",
                       "请在浏览器中完成支付，本页面会自动更新。"},
        InstructionRow{"AlipayQrChinese", "alipay", true, "zh_hans", "请使用支付应用扫描二维码。"},
        InstructionRow{"UsdtLinkChinese", "usdt", false, "zh_hans", "请向此地址发送 USDT"}),
    [](const auto &info) { return std::string(info.param.name); });

// The same rule as for a link without an id, reached by the app's own navigation: a payment that
// holds only a method gives the page nothing to poll for.
TEST_F(PendingTest, WithoutAnOrderIdThePageClosesAfterItsFirstFrame)
{
    openSignedIn();
    QWidget *home = ui->topPage();
    goToRoute(home, QStringLiteral("paymentPending"),
              {{QStringLiteral("payment"),
                QVariantMap{{QStringLiteral("method"), QStringLiteral("creditcard")}}}});
    auto *page = waitForTop<PaymentPendingPage>();
    ASSERT_NE(page, nullptr);
    QPointer<PaymentPendingPage> guard(page);
    ASSERT_TRUE(waitUntil([&]() { return !guard || !guard->mounted(); }));
    EXPECT_EQ(ui->topPage(), home);
}

// Escape leaves the page as its back arrow does, and the polling ends with it.
TEST_F(PendingTest, EscapeLeavesThePage)
{
    demo::DemoPaymentOrder &order = addPayingOrder(QStringLiteral("creditcard"));
    PaymentPendingPage *page = openPending({{QStringLiteral("payment"), paymentOf(order)}});
    ASSERT_NE(page, nullptr);
    QPointer<PaymentPendingPage> guard(page);
    // The key is meant for the page itself, so it gets the focus before Escape is sent.
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Escape);
    ASSERT_TRUE(
        waitUntil([&]() { return qobject_cast<PaymentPendingPage *>(ui->topPage()) == nullptr; }));
    // The page may outlive its removal for a moment; if it does, its timer must already have
    // stopped.
    EXPECT_TRUE(!guard || !guard->timerActive());
}

// The parameter is the brand the app is opened with; it also ends up in the name of the picture.
class PendingLinkNotOpened : public PendingTest,
                             public ::testing::WithParamInterface<const char *> {};

// No browser opened the pay link: the page says so and offers the address to copy, whether
// the failure came before the page or after it.
TEST_P(PendingLinkNotOpened, OffersTheAddressToCopy)
{
    // The failures are kept in one instance for the whole process, so one noted by an earlier test
    // could show the notice before this test causes it.
    LaunchFailures::instance().clearForTesting();
    demo::DemoPaymentOrder &order = addPayingOrder(QStringLiteral("creditcard"));
    openSignedIn(QString::fromLatin1(GetParam()));
    goToRoute(ui->topPage(), QStringLiteral("paymentPending"),
              {{QStringLiteral("payment"), paymentOf(order, QStringLiteral("30"))}});
    auto *page = waitForTop<PaymentPendingPage>();
    ASSERT_NE(page, nullptr);
    processEvents();
    EXPECT_FALSE(page->linkNotOpenedNotice()->isVisible())
        << "the link opened (nothing said otherwise)";

    // Failures are noted by address. This one matches the order's pay link, which is how the page
    // already open knows that the notice concerns it.
    LaunchFailures::instance().noteFailed(order.payUrl);
    processEvents();
    ASSERT_TRUE(page->linkNotOpenedNotice()->isVisible());
    auto *address =
        page->linkNotOpenedNotice()->findChild<QLabel *>(QStringLiteral("payment_link_address"));
    // The address and the copy button are looked up inside the notice, so a label or button
    // elsewhere on the page cannot satisfy the check.
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->text(), order.payUrl);
    saveShot(&ui->window,
             QStringLiteral("payment_pending_link_not_opened_") + QString::fromLatin1(GetParam()));
    auto *copy = page->linkNotOpenedNotice()->findChild<QAbstractButton *>(
        QStringLiteral("payment_link_copy"));
    ASSERT_NE(copy, nullptr);
    QGuiApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), order.payUrl);

    // A page opened after the failure shows it at once.
    ui.reset();
    // Signs in to a fresh window. The failure was noted outside the interface and outlives it,
    // while the old page pointer is no longer usable until it is assigned again below.
    openSignedIn(QString::fromLatin1(GetParam()));
    goToRoute(ui->topPage(), QStringLiteral("paymentPending"),
              {{QStringLiteral("payment"), paymentOf(order)}});
    page = waitForTop<PaymentPendingPage>();
    ASSERT_NE(page, nullptr);
    processEvents();
    EXPECT_TRUE(page->linkNotOpenedNotice()->isVisible());
    // Leaves no failure behind for later tests. A failed assertion above returns before this
    // point, and the clearing at the start of the test covers that case.
    LaunchFailures::instance().clearForTesting();
}

INSTANTIATE_TEST_SUITE_P(Brands, PendingLinkNotOpened, ::testing::Values("corvalen", "ruvo"));

TEST_F(PendingTest, ShotsOfEachFormInBothBrands)
{
    // Two brands by four forms give eight pictures, each with its own order and its own window.
    for (const char *key : {"corvalen", "ruvo"}) {
        for (const char *form : {"link", "qr", "usdt", "upgrade"}) {
            const QLatin1String kind(form);
            demo::DemoPaymentOrder &order =
                addPayingOrder(kind == QLatin1String("usdt") ? QStringLiteral("usdt")
                                                             : QStringLiteral("creditcard"));
            // Only USDT needs an address and an amount; the other forms keep the pay link the demo
            // service gave the order.
            if (kind == QLatin1String("usdt")) {
                order.payUrl = QStringLiteral("TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE");
                order.amount = 12500000;
            }
            QVariantMap params{{QStringLiteral("payment"), paymentOf(order, QStringLiteral("30"))}};
            if (kind == QLatin1String("qr"))
                params.insert(QStringLiteral("qrcode"), true);
            // An upgrade is recognised by its parameters: the order it comes from and the records
            // of both orders. The new record has the id of the order being paid, so the page
            // follows the same order whichever of the two it reads.
            if (kind == QLatin1String("upgrade")) {
                params.insert(QStringLiteral("fromOid"), QString::fromLatin1(demo::kDemoPlanOid));
                params.insert(
                    QStringLiteral("currentOrder"),
                    QVariant::fromValue(orderRecord(demo::kDemoPlanOid, "VIP · 30 days", 1, -1)));
                // The temporary byte array lives until the end of the whole expression, long
                // enough for orderRecord to copy the id into its own string.
                params.insert(QStringLiteral("upgradeOrder"),
                              QVariant::fromValue(orderRecord(order.oid.toLatin1().constData(),
                                                              "VIP · 1 year", 3, -1)));
            }
            openSignedIn(QString::fromLatin1(key));
            goToRoute(ui->topPage(), QStringLiteral("paymentPending"), params);
            auto *page = waitForTop<PaymentPendingPage>();
            ASSERT_NE(page, nullptr) << form;
            EXPECT_FALSE(page->titleText().isEmpty()) << form;
            EXPECT_EQ(page->showQr(), kind == QLatin1String("qr")) << form;
            // Waits for the button that appears late, so all the pictures are taken in the same
            // finished state.
            ASSERT_TRUE(waitUntil([&]() { return page->inquiryButton()->isVisible(); })) << form;
            saveShot(&ui->window,
                     QStringLiteral("payment_pending_%1_%2").arg(kind, QString::fromLatin1(key)));
            // The window must go before the next pass signs in again, perhaps with the other
            // brand; the page pointer ends with it.
            ui.reset();
        }
    }
}
