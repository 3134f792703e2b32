// The plan upgrade page against the demo service: the default target and the order of the
// targets, the quotes as the page asks for them, the minimum amount, the notice, the hand
// over to a paying upgrade order, and the page of both brands as grabs under
// test-artefacts/plans.
#include <cmath>

#include <QComboBox>
#include <QDir>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include "app/foundation/buildvalues.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/paymentmethodsheet.h"
#include "app/plans/paymentpendingpage.h"
#include "app/plans/planupgradepage.h"
#include "app/plans/state/planprice.h"
#include "app/plans/state/storemodel.h"
#include "app/service/apiclient.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/route.h"
#include "toolkit/ui/styledbutton.h"
#include "tools/demo-service/payments.h"
#include "tools/demo-service/upgrades.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace planupgrade_test {

constexpr qint64 kDay = 1440; // minutes

// Builds a plan by way of planFromJson, so the tests use plans parsed from JSON rather than filled
// in by hand. The shown length and the full length are kept apart: 30 shown days and 7 bonus days
// give a time_display of 43200 minutes and a time of 53280. The one pid also serves as the id.
PlanPrice upgradePlan(const char *pid, const char *type, qint64 shownDays, qint64 bonusDays,
                      qint64 cents, qint64 link = 1)
{
    // The price is an object of its own that goes into the plan as dumped text, not as a nested
    // object.
    Json price{{"rmb", cents}, {"time_display", shownDays * kDay}};
    return planFromJson(Json{{"id", pid},
                             {"pid", pid},
                             {"type", type},
                             {"price", price.dump()},
                             {"time", (shownDays + bonusDays) * kDay},
                             {"link", link},
                             {"flow", -1}});
}

// A plan without a pid gives an empty string rather than being skipped, so the result has one
// entry for each plan and positions can be compared.
QStringList pidsOf(const QList<PlanPrice> &plans)
{
    QStringList out;
    for (const PlanPrice &p : plans)
        out << p.pid.value_or(QString());
    return out;
}

// The ASSERT below returns from this helper alone. The calling test goes on after a failed grab,
// although it is marked as failed.
void keepUpgradeGrab(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("plans"));
    QDir().mkpath(dir);
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// VIP plans of 365, 180, 90 and 30 days, then the regular plans under test.
QList<PlanPrice> upgradeCatalogue(QList<PlanPrice> regular)
{
    // The lengths stand as 30, 365, 90 and 180, neither rising nor falling, so a target picked by
    // its place in this list would not match the expected rows.
    QList<PlanPrice> plans = {
        upgradePlan("v30", "vip", 30, 0, 3000), upgradePlan("v365", "vip", 365, 0, 30000),
        upgradePlan("v90", "vip", 90, 0, 9000), upgradePlan("v180", "vip", 180, 0, 18000)};
    // The regular plans go in front of the VIP ones. When a row expects v365 as the first plan,
    // that is the first after sorting and not the first given here.
    return regular + plans;
}

// One case for defaultUpgradeTarget: the catalogue, the pid of the plan in use (nullopt for none)
// and the pid that should be picked.
struct TargetRow {
    const char *name;
    QList<PlanPrice> plans;
    std::optional<QString> pid;
    const char *expected; // nullptr: none
};

class DefaultUpgradeTarget : public ::testing::TestWithParam<TargetRow> {};

TEST_P(DefaultUpgradeTarget, PicksTheNextBiggerPlan)
{
    // A copy that can be changed: defaultUpgradeTarget sorts the list it is given, and the
    // parameter itself is const.
    QList<PlanPrice> plans = GetParam().plans;
    const std::optional<PlanPrice> target = defaultUpgradeTarget(plans, GetParam().pid);
    // The row without a target ends here, so the check of the order below runs just for lists that
    // had something to pick.
    if (!GetParam().expected) {
        EXPECT_FALSE(target);
        return;
    }
    ASSERT_TRUE(target);
    EXPECT_EQ(target->pid, QString::fromLatin1(GetParam().expected));
    // The list is sorted once more and compared with itself. The sort is stable, so plans that
    // compare equal keep their places and the check fails just when the picked list was not in
    // order already.
    QList<PlanPrice> sorted = plans;
    std::stable_sort(sorted.begin(), sorted.end(), [](const PlanPrice &a, const PlanPrice &b) {
        // A negative result puts a before b. compareUpgradePlans gives an int, and the sort needs
        // a strict "less than", so zero has to count as false.
        return compareUpgradePlans(a, b) < 0;
    });
    EXPECT_EQ(pidsOf(plans), pidsOf(sorted)) << "the list is left in the order it was picked from";
}

// With the VIP plans sorted as v365, v180, v90, v30, the plan before v90 is v180, while v365 has
// none before it and stays. A regular plan is matched by its full length: 30 days fit v30, but 30
// and 7 bonus days make 37, which v30 is too short for, so v90 is the shortest that will do. 400
// days are more than any VIP plan here has and fall back to v365.
INSTANTIATE_TEST_SUITE_P(
    Targets, DefaultUpgradeTarget,
    ::testing::Values(
        TargetRow{"BiggestVipGetsItself", upgradeCatalogue({}), QStringLiteral("v365"), "v365"},
        TargetRow{"VipFurtherDownGetsTheOneBefore", upgradeCatalogue({}), QStringLiteral("v90"),
                  "v180"},
        TargetRow{"RegularGetsTheVipOfItsFullLength",
                  upgradeCatalogue({upgradePlan("r30", "regular", 30, 0, 1000)}),
                  QStringLiteral("r30"), "v30"},
        TargetRow{"RegularWithBonusGetsTheShortestLongerVip",
                  upgradeCatalogue({upgradePlan("r30", "regular", 30, 7, 1000)}),
                  QStringLiteral("r30"), "v90"},
        TargetRow{"RegularLongerThanEveryVipGetsTheLongest",
                  upgradeCatalogue({upgradePlan("r400", "regular", 400, 0, 1000)}),
                  QStringLiteral("r400"), "v365"},
        TargetRow{"WithoutVipPlansTheFirstPlan",
                  {upgradePlan("r30", "regular", 30, 0, 1000),
                   upgradePlan("r90", "regular", 90, 0, 2500)},
                  QStringLiteral("r30"),
                  "r90"},
        TargetRow{"UnknownPidTheFirstPlan", upgradeCatalogue({}), QStringLiteral("nope"), "v365"},
        TargetRow{"NoPidTheFirstPlan", upgradeCatalogue({}), std::nullopt, "v365"},
        TargetRow{"NoPlansNone", {}, QStringLiteral("v30"), nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// One pair for compareUpgradePlans. An expected -1 means that a is listed first, 1 that b is, and
// 0 that neither key tells them apart.
struct CompareRow {
    const char *name;
    PlanPrice a;
    PlanPrice b;
    int expected; // the sign
};

class CompareUpgradePlans : public ::testing::TestWithParam<CompareRow> {};

TEST_P(CompareUpgradePlans, VipFirstThenLongerThenDearer)
{
    const int result = compareUpgradePlans(GetParam().a, GetParam().b);
    // Reduces the result to -1, 0 or 1, so the comparison may return any magnitude. For 5 this is
    // 1 - 0, for -5 it is 0 - 1.
    EXPECT_EQ((result > 0) - (result < 0), GetParam().expected);
    // The swapped pair has to give the opposite sign. A comparison that breaks this is no valid
    // order for std::stable_sort, whose result would then be undefined.
    const int reverse = compareUpgradePlans(GetParam().b, GetParam().a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -GetParam().expected);
}

// Each row sets the keys against each other. The regular plan is longer and dearer and still goes
// after the VIP plan. 90 shown days go before 30 shown and 60 bonus days although both add up to
// 90 and the second is dearer, so it is the shown time that counts, and it counts before the
// price.
INSTANTIATE_TEST_SUITE_P(
    Order, CompareUpgradePlans,
    ::testing::Values(CompareRow{"VipBeforeRegular", upgradePlan("a", "regular", 365, 0, 9000),
                                 upgradePlan("b", "vip", 30, 0, 100), 1},
                      CompareRow{"LongerShownTimeFirst", upgradePlan("a", "vip", 90, 0, 100),
                                 upgradePlan("b", "vip", 30, 60, 900), -1},
                      CompareRow{"SameLengthDearerFirst", upgradePlan("a", "regular", 30, 0, 100),
                                 upgradePlan("b", "regular", 30, 0, 200), 1},
                      CompareRow{"EqualOnEveryKey", upgradePlan("a", "vip", 30, 0, 100),
                                 upgradePlan("b", "vip", 30, 0, 100), 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The demo user on its regular 30-day order (no upgrade waiting), or on another order.
class PlanUpgradeTest : public AccountFixture {
protected:
    // Puts the same order in two places: the demo service, as the plan in use for the token, and
    // the secure storage, as the app's own user record. Both have to name the same oid and type.
    // The callers do this before openApp, so the app starts with the user in place.
    void storeUpgradeUser(const char *oid, const char *type)
    {
        const QString token = QString::fromLatin1(demo::kDemoUserToken);
        accounts().setPlanInUse(token, QString::fromLatin1(oid), QString::fromLatin1(type));
        UserRecord user = userRecord(
            QString::fromLatin1(demo::kDemoUserUid), QStringLiteral("demo"), token,
            {{"status", "ok"},
             {"token", {{"id", demo::kDemoOwnTokenId}, {"token", demo::kDemoUserToken}}}});
        user.type = QString::fromLatin1(type);
        user.oid = QString::fromLatin1(oid);
        // The stored end is 20 days ahead for whichever order is asked for. The rows with an ended
        // order expect the expired notice in spite of it, so that notice has to come from the
        // order and not from this date.
        user.endTime = QDateTime::currentDateTime().addDays(20);
        ASSERT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                        QString::fromStdString(userToJson(user).dump())))
                        .value_or(false));
    }
    // `ordersOfThisApp`: the demo's orders (all the product's) count as the brand's own.
    PlanUpgradePage *openUpgrade(const char *oid = demo::kDemoSecondOid,
                                 const char *type = "regular",
                                 const QString &appKey = QStringLiteral("corvalen"),
                                 bool ordersOfThisApp = false)
    {
        // The order of the steps matters: first the user, then the app, then the route.
        storeUpgradeUser(oid, type);
        openApp(appKey);
        // Comes after openApp and before the route, so the app has started as the other brand
        // while the page loads its order under the corvalen key. Without it the ruvo app treats
        // kDemoSecondOid as another app's order and shows the notice.
        if (ordersOfThisApp)
            setAppKey(QStringLiteral("corvalen"));
        goToRoute(navigatorKey().currentContext(), QStringLiteral("planUpgrade"));
        PlanUpgradePage *page = nullptr;
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. If the
        // page never comes, the result is null, which the callers have to check before they use
        // it.
        EXPECT_TRUE(waitUntil(
            [&]() { return (page = qobject_cast<PlanUpgradePage *>(ui->topPage())) != nullptr; }));
        return page;
    }
    // Open, loaded and with no quote running.
    PlanUpgradePage *openSettled(const char *oid = demo::kDemoSecondOid,
                                 const char *type = "regular",
                                 const QString &appKey = QStringLiteral("corvalen"),
                                 bool ordersOfThisApp = false)
    {
        PlanUpgradePage *page = openUpgrade(oid, type, appKey, ordersOfThisApp);
        if (!page)
            return nullptr;
        // Being idle is not enough to count as loaded: the page must also have its order or have
        // given up the offer. The second case is what lets the notice tests through.
        EXPECT_TRUE(waitUntil(
            [&]() { return !page->busy() && (page->currentOrder() || !page->upgradeable()); }));
        // Two rounds, so that work queued during the first is also done before a test reads the
        // widgets.
        processEvents();
        processEvents();
        return page;
    }
    // The discount requests the demo has received, in the order they came. The tests use the size
    // as a counter and the last entry as the newest quote.
    QList<QJsonObject> quotes() const
    {
        return const_cast<PlanUpgradeTest *>(this)->accounts().requestsTo(
            QStringLiteral("/api/v3/pay/discount"));
    }
    // The count is the total since the start, the quote made on opening included, so the first
    // extra quote is number 2. It must match exactly: one request too many makes the wait run out
    // just as one too few does.
    bool waitQuotes(qsizetype count, PlanUpgradePage *page)
    {
        return waitUntil([&]() { return quotes().size() == count && !page->busy(); });
    }
    // The first quote is asked for while the page loads, so a test has to set the kind of quote
    // before it opens the page.
    demo::DemoUpgrades &upgrades() { return demo::DemoUpgrades::of(m_demo); }
    // Filled by the pay route that the paid upgrade test adds, and read there if the demo's own
    // payments have recorded nothing.
    QList<QJsonObject> m_payOrders;
};

TEST_F(PlanUpgradeTest, OffersTheVipPlanOfTheSameLengthWithTheTradeIn)
{
    // With this kind the answer carries a trade-in value and no price, so the page has to work out
    // the amount itself.
    upgrades().setQuoteKind(demo::DemoQuoteKind::TradeIn);
    PlanUpgradePage *page = openSettled();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->upgradeable());
    EXPECT_TRUE(page->content()->isVisible());
    EXPECT_FALSE(page->notice()->isVisible());
    EXPECT_FALSE(page->progressLine()->isVisible());
    // The VIP plans come first and each group runs from the longest to the shortest. That puts
    // 201, the VIP plan matching the 30-day order in use, at index 2, where the combo box has to
    // stand.
    EXPECT_EQ(pidsOf(page->plans()),
              (QStringList{QStringLiteral("203"), QStringLiteral("202"), QStringLiteral("201"),
                           QStringLiteral("103"), QStringLiteral("102"), QStringLiteral("101")}));
    ASSERT_TRUE(page->selectedPlan());
    EXPECT_EQ(page->selectedPlan()->pid, QStringLiteral("201"));
    EXPECT_EQ(page->planChoice()->currentIndex(), 2);
    EXPECT_EQ(page->planChoice()->count(), 6);
    EXPECT_EQ(page->deviceCount(), 1);
    // Opening the page costs exactly one quote, for the preselected plan and its single device.
    ASSERT_EQ(quotes().size(), 1);
    EXPECT_EQ(quotes()[0].value(QStringLiteral("link")).toString(), QStringLiteral("1"));
    EXPECT_EQ(quotes()[0].value(QStringLiteral("pid")).toString(), QStringLiteral("201"));
    ASSERT_TRUE(page->tradeInCents());
    EXPECT_FALSE(page->quotedCents());
    EXPECT_FALSE(page->dynamicQuote());
    // 3990 cents is the price of plan 201 for one device. The trade-in is read from the page and
    // not written out, because the demo works it out at the time of the quote.
    EXPECT_EQ(page->amountToPayCents(), 3990 - *page->tradeInCents());
    EXPECT_TRUE(page->tradeInLabel()->text().contains(formatPriceCents(*page->tradeInCents())))
        << page->tradeInLabel()->text().toStdString();
}

// What plus and minus should do for one kind of quote. With both flags false the page asks nothing
// new and subtracts the trade-in from the new total by itself.
struct QuoteKindRow {
    const char *name;
    demo::DemoQuoteKind kind;
    bool requotes;    // plus and minus ask again
    bool keepsQuoted; // the amount to pay stays the quoted price
};

// The fixture is already a gtest Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring a second Test base.
class PlanUpgradeQuotes : public PlanUpgradeTest,
                          public ::testing::WithParamInterface<QuoteKindRow> {};

// The devices go 1, 2, 3 and back to 2. A kind that asks again therefore ends with four quotes,
// and the others stay at the one from opening.
TEST_P(PlanUpgradeQuotes, PlusAndMinusFollowTheQuoteKind)
{
    const auto &row = GetParam();
    upgrades().setQuoteKind(row.kind);
    PlanUpgradePage *page = openSettled();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->upgradeable());
    ASSERT_EQ(quotes().size(), 1);
    EXPECT_EQ(page->dynamicQuote(), row.requotes);
    // Kept for the row whose quoted price must survive the clicks. It is empty for the trade-in
    // kind, which has no quoted price.
    const std::optional<qint64> firstPrice = page->quotedCents();
    ASSERT_TRUE(page->minusButton()->isVisible());
    EXPECT_FALSE(page->minusButton()->isEnabled()) << "not below the plan's own devices";

    page->plusButton()->click();
    ASSERT_TRUE(waitQuotes(row.requotes ? 2 : 1, page));
    processEvents();
    EXPECT_EQ(page->deviceCount(), 2);
    // The total is worked out from the plan whatever the kind of quote: two devices at 3990 cents
    // are 7980, shown as 79.8 without the last zero.
    EXPECT_EQ(page->totalLabel()->text(), QStringLiteral("Price of the new plan: ¥79.8"));
    page->plusButton()->click();
    ASSERT_TRUE(waitQuotes(row.requotes ? 3 : 1, page));
    processEvents();
    page->minusButton()->click();
    ASSERT_TRUE(waitQuotes(row.requotes ? 4 : 1, page));
    processEvents();
    EXPECT_EQ(page->deviceCount(), 2);
    if (row.requotes) {
        QStringList links;
        for (const QJsonObject &q : quotes())
            links << q.value(QStringLiteral("link")).toString();
        // The quote is sent the full number of devices. The pay request differs: it is sent just
        // those above the plan's own.
        EXPECT_EQ(links, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                      QStringLiteral("2")}))
            << "the quote counts every device";
        ASSERT_TRUE(page->quotedCents());
        // The demo values the trade-in anew at each quote: a cent may go by meanwhile.
        EXPECT_NEAR(double(*page->quotedCents()), double(7980 - *page->tradeInCents()), 1.0);
    } else if (row.keepsQuoted) {
        // The device count has changed and the price has not: a fixed quote is neither asked for
        // again nor scaled with the devices.
        EXPECT_EQ(page->quotedCents(), firstPrice);
        EXPECT_EQ(page->amountToPayCents(), firstPrice);
    } else {
        // Two devices cost 7980 cents, and the trade-in from the first quote is taken off that.
        EXPECT_EQ(page->amountToPayCents(), 7980 - *page->tradeInCents());
    }
    ASSERT_TRUE(page->amountToPayCents());
    EXPECT_TRUE(page->amountLabel()->text().endsWith(formatPriceCents(*page->amountToPayCents())))
        << page->amountLabel()->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlanUpgradeQuotes,
    ::testing::Values(
        QuoteKindRow{"PriceWithoutDynamicAsksAgain", demo::DemoQuoteKind::Priced, true, false},
        QuoteKindRow{"DynamicTrueAsksAgain", demo::DemoQuoteKind::Dynamic, true, false},
        QuoteKindRow{"DynamicFalseKeepsThePrice", demo::DemoQuoteKind::Fixed, false, true},
        QuoteKindRow{"TradeInOnlyFollowsLocally", demo::DemoQuoteKind::TradeIn, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlanUpgradeTest, AnotherPlanStartsAtItsOwnDevicesAndIsQuotedWhenDynamic)
{
    upgrades().setQuoteKind(demo::DemoQuoteKind::Priced);
    PlanUpgradePage *page = openSettled();
    ASSERT_NE(page, nullptr);
    page->plusButton()->click();
    ASSERT_TRUE(waitQuotes(2, page));
    QComboBox *choice = page->planChoice();
    const int year = 0; // VIP one year, three devices
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so the signal is sent by hand on the next line.
    choice->setCurrentIndex(year);
    Q_EMIT choice->activated(year);
    ASSERT_TRUE(waitQuotes(3, page));
    processEvents();
    EXPECT_EQ(page->selectedPlan()->pid, QStringLiteral("203"));
    // The two devices chosen for the earlier plan are dropped, and the count starts again at the
    // three that come with this one.
    EXPECT_EQ(page->deviceCount(), 3);
    EXPECT_EQ(quotes().last().value(QStringLiteral("pid")).toString(), QStringLiteral("203"));
    EXPECT_EQ(quotes().last().value(QStringLiteral("link")).toString(), QStringLiteral("3"));
    // The device bounds: its own three up to twenty more.
    for (int i = 0; i < 20; ++i) {
        // Checked before each click, so the button has to stay on up to and including the
        // twentieth device added.
        ASSERT_TRUE(page->plusButton()->isEnabled()) << i;
        page->plusButton()->click();
        // Three quotes were made before the loop, so the first click brings the fourth and the
        // last one, with i at 19, the twenty-third. Waiting for each keeps a click from landing
        // while a quote is still running.
        ASSERT_TRUE(waitQuotes(4 + i, page));
        processEvents();
    }
    // Three devices of its own and twenty more make 23, where plus has to stop.
    EXPECT_EQ(page->deviceCount(), 23);
    EXPECT_FALSE(page->plusButton()->isEnabled());
}

// priceCents is the quoted price and so the amount to pay. The setting is text, as the remote
// configuration delivers it, and is counted in cents.
struct MinimumRow {
    const char *name;
    qint64 priceCents;
    const char *setting; // nullptr: absent
    bool enabled;
    const char *shownMinimum; // nullptr: no message
};

class PlanUpgradeMinimum : public PlanUpgradeTest,
                           public ::testing::WithParamInterface<MinimumRow> {};

TEST_P(PlanUpgradeMinimum, BelowTheMinimumTheButtonIsOffAndSaysWhy)
{
    const auto &row = GetParam();
    // The setting is in place before the page opens. Rows without one leave the configuration
    // alone and so test the default.
    if (row.setting)
        RemoteConfig::shared().setRemoteConfig(
            Json{{"config", {{"plan_upgrade_min_amount", row.setting}}}}, QStringLiteral("en"));
    // The scripted answer has both a trade-in of 100 cents and a price.
    upgrades().scriptQuote(QJsonObject{
        {QStringLiteral("discount"), QJsonObject{{QStringLiteral("rmb"), 100}}},
        {QStringLiteral("price"), QJsonObject{{QStringLiteral("rmb"), row.priceCents}}}});
    PlanUpgradePage *page = openSettled();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->upgradeable());
    // The quoted price already has the trade-in taken off, so the 100 cents must not be subtracted
    // again: 999 stays 999 and does not become 899.
    EXPECT_EQ(page->amountToPayCents(), row.priceCents);
    EXPECT_EQ(page->upgradeButton()->isEnabled(), row.enabled);
    EXPECT_EQ(page->minimumLabel()->isVisible(), row.shownMinimum != nullptr);
    if (row.shownMinimum) {
        EXPECT_TRUE(page->minimumLabel()->text().contains(QLatin1String(row.shownMinimum)))
            << page->minimumLabel()->text().toStdString();
    }
    EXPECT_TRUE(page->amountLabel()->text().startsWith(QStringLiteral("Price after trade-in: ")))
        << "a quoted price is named as such";
}

// The default is 1000 cents and the limit itself is allowed: 999 turns the button off, 1000 does
// not. With "2000" set, 1999 is too little and the message names 20.0. A setting that is not a
// number falls back to the default, so 1500 passes. A price of 0 is a real amount below the
// minimum, not a missing one, and shows the message.
INSTANTIATE_TEST_SUITE_P(
    Minimum, PlanUpgradeMinimum,
    ::testing::Values(MinimumRow{"NineNinetyNineIsBelowTheDefault", 999, nullptr, false, "10.0"},
                      MinimumRow{"ExactlyTenIsEnough", 1000, nullptr, true, nullptr},
                      MinimumRow{"ConfiguredInCents", 1999, "2000", false, "20.0"},
                      MinimumRow{"NotANumberIsTheDefault", 1500, "lots", true, nullptr},
                      MinimumRow{"ZeroPriceUnderTheDefault", 0, nullptr, false, "10.0"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlanUpgradeTest, APayingUpgradeReplacesThePageByThePendingPage)
{
    // The demo user's VIP order has an upgrade order waiting for its payment.
    PlanUpgradePage *page = openUpgrade(demo::kDemoPlanOid, "vip");
    // Opened with openUpgrade and not openSettled, since this page gives way to another one while
    // it loads and would not stay to be waited on.
    ASSERT_NE(page, nullptr);
    // Becomes null when the page is deleted, so the wait below can look at a page that may be gone
    // by then.
    QPointer<PlanUpgradePage> watched(page);
    ASSERT_TRUE(waitUntil([&]() {
        auto *top = ui->topPage();
        return top && top->route() && top->route()->name() == QLatin1String("paymentPending");
    }));
    // Either the page has been deleted or it has left the tree. A page that was merely covered
    // would still be mounted, and the wait would run out.
    EXPECT_TRUE(waitUntil([&]() { return watched.isNull() || !watched->mounted(); }))
        << "replaced, not covered";
    // The pending page gets the oids by themselves and both orders as maps as well. The two forms
    // have to agree on which is the upgrade and which is the order being upgraded.
    const QVariantMap args = ui->topPage()->route()->arguments().toMap();
    EXPECT_EQ(args.value(QStringLiteral("oid")).toString(), QLatin1String(demo::kDemoUpgradeOid));
    EXPECT_EQ(args.value(QStringLiteral("fromOid")).toString(), QLatin1String(demo::kDemoPlanOid));
    EXPECT_EQ(
        args.value(QStringLiteral("upgradeOrder")).toMap().value(QStringLiteral("oid")).toString(),
        QLatin1String(demo::kDemoUpgradeOid));
    EXPECT_EQ(
        args.value(QStringLiteral("currentOrder")).toMap().value(QStringLiteral("oid")).toString(),
        QLatin1String(demo::kDemoPlanOid));
    // The hand over happens before any quote, so a user with an upgrade waiting for payment is not
    // priced a second one.
    EXPECT_TRUE(quotes().isEmpty());
}

// One reason for having no offer. The flag expired chooses between the two sets of texts, and the
// name and the app key together name both the test and its grab.
struct NoticeRow {
    const char *name;
    const char *appKey;
    const char *oid;
    const char *type;
    bool expired;
};

class PlanUpgradeNotice : public PlanUpgradeTest,
                          public ::testing::WithParamInterface<NoticeRow> {};

TEST_P(PlanUpgradeNotice, ShowsWhyAndLeadsToTheStore)
{
    const auto &row = GetParam();
    PlanUpgradePage *page = openSettled(row.oid, row.type, QString::fromLatin1(row.appKey));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->upgradeable());
    EXPECT_TRUE(page->notice()->isVisible());
    EXPECT_FALSE(page->content()->isVisible());
    // The labels are found by object name, which makes these names something the page has to keep.
    auto *expired = page->findChild<QLabel *>(QStringLiteral("plan_upgrade_notice_expired"));
    ASSERT_NE(expired, nullptr);
    EXPECT_EQ(expired->isVisible(), row.expired);
    auto *message = page->findChild<QLabel *>(QStringLiteral("plan_upgrade_notice_message"));
    EXPECT_EQ(message->text(), translate(row.expired ? QStringLiteral("plan_expired_msg")
                                                     : QStringLiteral("plan_not_upgradeable_msg")));
    EXPECT_EQ(page->noticeButton()->text(),
              translate(row.expired ? QStringLiteral("plan_expired_button")
                                    : QStringLiteral("plan_not_upgradeable_button")));
    // An order that cannot be upgraded is turned away before the service is asked for a price.
    EXPECT_TRUE(quotes().isEmpty());
    // Taken before the click, because the button leads away from the page.
    keepUpgradeGrab(&ui->window, QStringLiteral("plan_upgrade_notice_") +
                                     QString::fromLatin1(row.name) + QLatin1Char('_') +
                                     QString::fromLatin1(row.appKey));
    page->noticeButton()->click();
    ASSERT_TRUE(waitUntil([&]() {
        auto *top = ui->topPage();
        return top && top->route() && top->route()->name() == QLatin1String("store");
    }));
    // The whole stack is searched. The top page alone would not show whether the upgrade page is
    // still lying under the store.
    for (auto *r : ui->root->router()->shellNavigator()->routes())
        EXPECT_NE(r->name(), QStringLiteral("planUpgrade")) << "the store replaced the page";
}

// EndedOrder is there once for each brand, so the test name needs the app key as well: gtest wants
// the names in a suite to be unique. The order in AnotherAppsOrder is one that the corvalen app
// can upgrade, so it is the brand that makes the difference there.
INSTANTIATE_TEST_SUITE_P(
    Notice, PlanUpgradeNotice,
    ::testing::Values(NoticeRow{"EndedOrder", "corvalen", demo::kDemoOldOid, "regular", true},
                      NoticeRow{"EndedOrder", "ruvo", demo::kDemoOldOid, "regular", true},
                      NoticeRow{"AnotherAppsOrder", "ruvo", demo::kDemoSecondOid, "regular", false},
                      NoticeRow{"UnknownOrder", "corvalen", "ord-none", "regular", false}),
    [](const auto &info) { return std::string(info.param.name) + "_" + info.param.appKey; });

// Tells whether the refusal meets the quote made on opening or one made later, after the offer has
// been on show.
struct FailedQuoteRow {
    const char *name;
    bool first;
};

class PlanUpgradeFailedQuote : public PlanUpgradeTest,
                               public ::testing::WithParamInterface<FailedQuoteRow> {};

TEST_P(PlanUpgradeFailedQuote, EndsTheOfferForGood)
{
    upgrades().setQuoteKind(demo::DemoQuoteKind::Priced);
    if (GetParam().first)
        upgrades().refuseQuotes(QStringLiteral("system busy"));
    PlanUpgradePage *page = openSettled();
    ASSERT_NE(page, nullptr);
    if (!GetParam().first) {
        // Makes sure there was an offer before the refusal, so that its end can be put down to the
        // second quote.
        ASSERT_TRUE(page->upgradeable());
        upgrades().refuseQuotes(QStringLiteral("system busy"));
        page->plusButton()->click();
        // A refused quote is recorded by the demo like any other, so it still counts as the second
        // one.
        ASSERT_TRUE(waitQuotes(2, page));
        processEvents();
    }
    EXPECT_FALSE(page->upgradeable());
    EXPECT_TRUE(page->notice()->isVisible());
    EXPECT_FALSE(page->content()->isVisible());
    // A later change of the account starts no new load: the order is known.
    upgrades().refuseQuotes({});
    // The listeners are called by hand to stand for a change of the account. The single access
    // request counted below shows that the page did not load its order again.
    page->read<UserModel>()->notifyListeners();
    processEvents();
    processEvents();
    EXPECT_FALSE(page->upgradeable());
    EXPECT_EQ(accounts().requestsTo(QStringLiteral("/api/v3/access/get")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Quote, PlanUpgradeFailedQuote,
                         ::testing::Values(FailedQuoteRow{"FirstQuote", true},
                                           FailedQuoteRow{"LaterQuote", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlanUpgradeTest, APlanWithoutDevicesIsNoTargetAndNoAmountIsNotANumber)
{
    upgrades().setQuoteKind(demo::DemoQuoteKind::TradeIn);
    // The steps of openUpgrade are done one by one here, because the store has to be filled after
    // the app is open and before the page is.
    storeUpgradeUser(demo::kDemoSecondOid, "regular");
    openApp();
    // The catalogue as just loaded, with a plan that includes no device.
    auto *store = ui->root->models()->lookup<StoreModel>();
    ASSERT_NE(store, nullptr);
    // Marks the plans as freshly fetched, so that the page works with the list set below and does
    // not replace it with the demo's catalogue.
    MarkFetchedOptions stamp;
    stamp.keySuffix = QStringLiteral("buy");
    store->api()->markFetched(QStringLiteral("plans"), stamp);
    // Plan 209 has a link of 0, so no devices. It is otherwise a VIP plan of the same length as
    // 201, which leaves the missing devices as the reason for not offering it.
    store->setPlans(
        {upgradePlan("101", "regular", 30, 0, 1990), upgradePlan("102", "regular", 90, 7, 4990, 2)},
        {upgradePlan("201", "vip", 30, 0, 3990), upgradePlan("209", "vip", 30, 0, 2990, 0)}, {});
    goToRoute(navigatorKey().currentContext(), QStringLiteral("planUpgrade"));
    PlanUpgradePage *page = nullptr;
    ASSERT_TRUE(waitUntil(
        [&]() { return (page = qobject_cast<PlanUpgradePage *>(ui->topPage())) != nullptr; }));
    ASSERT_TRUE(waitUntil([&]() { return !page->busy() && page->currentOrder(); }));
    processEvents();
    // 209 is gone from the choice. Of the others the VIP plan leads, then 102 with its 90 shown
    // days, then 101 with 30.
    EXPECT_EQ(pidsOf(page->plans()),
              (QStringList{QStringLiteral("201"), QStringLiteral("102"), QStringLiteral("101")}));
    // Even chosen by hand, such a plan shows no undefined amount.
    page->selectUpgradePlan(upgradePlan("209", "vip", 30, 0, 2990, 0));
    processEvents();
    EXPECT_FALSE(page->totalCents()) << "no total for a plan without devices";
    EXPECT_FALSE(page->amountToPayCents());
    EXPECT_FALSE(page->upgradeButton()->isEnabled());
    // A missing amount is not the same as an amount of zero, which does show the minimum.
    EXPECT_FALSE(page->minimumLabel()->isVisible()) << "no amount asks for no minimum";
    // Dividing by zero devices in floating point raises no error: 2990 / 0 gives inf and 0 / 0
    // gives nan, and either would end up as text in a label. Every label in the content is
    // searched, so it does not matter which one would show it.
    for (const QLabel *label : page->content()->findChildren<QLabel *>()) {
        EXPECT_FALSE(label->text().contains(QLatin1String("nan"), Qt::CaseInsensitive))
            << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(QLatin1String("inf"), Qt::CaseInsensitive))
            << label->text().toStdString();
    }
}

TEST_F(PlanUpgradeTest, APaidUpgradeSendsTheExtraDevicesAndHandsOverToThePendingPage)
{
    // The methods are one string parted by a bar. alipay has to be among them, as the test picks
    // it in the sheet further down.
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"payment_methods", "alipay|creditcard"}}}}, QStringLiteral("en"));
    upgrades().setQuoteKind(demo::DemoQuoteKind::TradeIn);
    // Where the demo has no pay route of its own, a QR-mode order answers (a route added
    // later than the demo's serves only what the demo leaves unanswered).
    m_demo.http().route(QStringLiteral("/api/v3/pay"), [this](const QHttpServerRequest &request) {
        // Kept in a member of the fixture and not in a local, as the handler belongs to the server
        // and is called from the event loop.
        m_payOrders.append(QJsonDocument::fromJson(request.body()).object());
        return QHttpServerResponse(QJsonObject{
            {QStringLiteral("data"),
             QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                         {QStringLiteral("oid"), QStringLiteral("ord-30001")},
                         {QStringLiteral("payurl"), QStringLiteral("https://pay.example/30001")},
                         {QStringLiteral("mode"), QStringLiteral("qrcode")}}}});
    });
    PlanUpgradePage *page = openSettled();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->upgradeable());
    page->plusButton()->click();
    // No quote is waited for: with the trade-in kind, plus changes the amount locally and sends no
    // request.
    processEvents();
    ASSERT_EQ(page->deviceCount(), 2);
    ASSERT_TRUE(page->upgradeButton()->isEnabled());
    page->upgradeButton()->click();
    PaymentMethodSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        // The sheet opens on the root navigator, above the shell that holds the pages, so topPage
        // is not where to look for it. The route may be missing for a moment and is checked first.
        auto *route = ui->root->rootNavigator()->currentRoute();
        return (sheet = route ? qobject_cast<PaymentMethodSheet *>(route->page()) : nullptr) !=
               nullptr;
    }));
    keepUpgradeGrab(&ui->window, QStringLiteral("plan_upgrade_methods_corvalen"));
    // A QR-mode method: nothing is launched outside the test.
    sheet->selectMethod(QStringLiteral("alipay"));
    qobject_cast<QAbstractButton *>(sheet->payButton())->click();
    ASSERT_TRUE(waitUntil([&]() {
        auto *top = ui->topPage();
        return top && top->route() && top->route()->name() == QLatin1String("paymentPending");
    }));
    // The demo's payments keep each request with its body as sent.
    QList<QJsonObject> paid;
    // The body is stored as text inside the recorded entry, so it has to be parsed once more to
    // reach the fields that were sent.
    for (const QJsonObject &entry : demo::DemoPayments::of(m_demo).payRequests())
        paid.append(QJsonDocument::fromJson(entry.value(QStringLiteral("body")).toString().toUtf8())
                        .object());
    // The request is in one of two places, depending on who answered it: the demo's own pay route
    // or the one added above.
    if (paid.isEmpty())
        paid = m_payOrders;
    ASSERT_EQ(paid.size(), 1);
    EXPECT_EQ(paid[0].value(QStringLiteral("pid")).toString(), QStringLiteral("201"));
    // Two devices were chosen and plan 201 comes with one, so 2 - 1 = 1 is sent. The quote for the
    // same choice would count both.
    EXPECT_EQ(paid[0].value(QStringLiteral("link")).toString(), QStringLiteral("1"))
        << "the devices above the plan's own";
    EXPECT_EQ(paid[0].value(QStringLiteral("upgrading_from_oid")).toString(),
              QLatin1String(demo::kDemoSecondOid));
    ASSERT_NE(qobject_cast<PaymentPendingPage *>(ui->topPage()), nullptr);
    EXPECT_EQ(
        ui->topPage()->route()->arguments().toMap().value(QStringLiteral("fromOid")).toString(),
        QLatin1String(demo::kDemoSecondOid));
    // Looks through the whole stack, so that going back from the pending page cannot lead to an
    // upgrade that has already been ordered.
    for (auto *r : ui->root->router()->shellNavigator()->routes())
        EXPECT_NE(r->name(), QStringLiteral("planUpgrade"))
            << "the pending page replaced the upgrade";
}

TEST_F(PlanUpgradeTest, WithoutAUserTheAccountIsAskedForAndDismissingClosesThePage)
{
    // No user has been stored before the app opens, which is what makes the page ask for an
    // account.
    openApp();
    goToRoute(navigatorKey().currentContext(), QStringLiteral("planUpgrade"));
    AlertDialogBox *prompt = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        // The prompt is a route on the root navigator, while the upgrade page stays in the shell
        // underneath it.
        auto *route = ui->root->rootNavigator()->currentRoute();
        return (prompt = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr) !=
               nullptr;
    }));
    // Without an account there is no order to look up, so nothing may be sent while the prompt is
    // open. The same check at the end covers the time after it is dismissed.
    EXPECT_TRUE(accounts().requestsTo(QStringLiteral("/api/v3/access/get")).isEmpty());
    // The route is closed without pressing a button of the prompt, which stands for the user
    // dismissing it.
    prompt->closeRoute();
    // Searches every route of the shell and not just the top one, so the page counts as open even
    // if something else covers it.
    const auto upgradeShown = [&]() {
        for (auto *r : ui->root->router()->shellNavigator()->routes())
            if (r->name() == QLatin1String("planUpgrade"))
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&]() { return !upgradeShown(); }))
        << "a dismissed prompt closes the page";
    EXPECT_TRUE(accounts().requestsTo(QStringLiteral("/api/v3/access/get")).isEmpty());
}

class PlanUpgradeScreens : public PlanUpgradeTest,
                           public ::testing::WithParamInterface<const char *> {};

TEST_P(PlanUpgradeScreens, TheContentOfBothBrands)
{
    upgrades().setQuoteKind(demo::DemoQuoteKind::Priced);
    // The last argument counts the demo's orders as the brand's own. Without it ruvo would get the
    // notice in place of the content, as the AnotherAppsOrder row shows.
    PlanUpgradePage *page =
        openSettled(demo::kDemoSecondOid, "regular", QString::fromLatin1(GetParam()), true);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->upgradeable());
    // With a second device the plan is above its own count, so the grab shows minus switched on as
    // well as plus.
    page->plusButton()->click();
    ASSERT_TRUE(waitQuotes(2, page));
    processEvents();
    processEvents();
    EXPECT_FALSE(page->planChoice()->currentText().isEmpty());
    keepUpgradeGrab(&ui->window,
                    QStringLiteral("plan_upgrade_content_") + QString::fromLatin1(GetParam()));
}

// No name generator is given, so gtest numbers these tests 0 and 1. The brand is found in the name
// of the grab.
INSTANTIATE_TEST_SUITE_P(Brands, PlanUpgradeScreens, ::testing::Values("corvalen", "ruvo"));

} // namespace planupgrade_test
