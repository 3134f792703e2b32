// One plan, one device count, one total: the store and the upgrade page total an order in
// whole cents, rounded once, halves away from zero, and so agree to the cent; what is left
// to pay after a trade-in is the exact difference, measured against the minimum exactly.
#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

#include "app/plans/planupgradepage.h"
#include "app/plans/state/planprice.h"
#include "app/ui/gotoroute.h"
#include "tests/app/plans/storefixture.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"
#include "tools/demo-service/upgrades.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace ordertotals_test {

// price × devices / link in whole cents, halves up: the rule written out on its own, in
// integers, for positive figures.
qint64 expectedTotalCents(qint64 cents, qint64 devices, qint64 link)
{
    return (2 * cents * devices + link) / (2 * link);
}

// Every price from ¥0.01 to ¥100 of a two-device plan, ordered for 2 to 12 devices: 110,000
// totals. The upgrade page's own figure, from its own stepper.
TEST(OrderTotalsSweep, TheUpgradePageTotalsAsTheStoreToTheCent)
{
    PlanUpgradePage page;
    int differing = 0;
    for (qint64 cents = 1; cents <= 10000; ++cents) {
        const PlanPrice plan = storePlan(QByteArray::number(cents).constData(), "vip", cents, 2);
        page.selectUpgradePlan(plan);
        for (int devices = 2; devices <= 12; ++devices) {
            if (devices > 2)
                page.changeDeviceCount(+1);
            ASSERT_EQ(page.deviceCount(), devices);
            const qint64 expected = expectedTotalCents(cents, devices, 2);
            const std::optional<qint64> store = orderTotalCents(plan, devices);
            const std::optional<qint64> upgrade = page.totalCents();
            if (store != expected || upgrade != expected) {
                if (++differing <= 5)
                    ADD_FAILURE() << cents << " cents for " << devices << ": expected " << expected
                                  << ", store " << store.value_or(-1) << ", upgrade "
                                  << upgrade.value_or(-1);
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

struct TotalRow {
    const char *name;
    qint64 cents;
    int link;
    int devices;
    qint64 tradeInCents;
    const char *total; // as both pages show it
    const char *toPay; // on the upgrade page
    bool upgradeEnabled;
};

void PrintTo(const TotalRow &row, std::ostream *out)
{
    *out << row.name;
}

class OrderTotals : public StoreFixture, public ::testing::WithParamInterface<TotalRow> {};

TEST_P(OrderTotals, TheStoreAndTheUpgradePageShowTheSameCent)
{
    const TotalRow &row = GetParam();
    // The demo user on its regular order, which the upgrade page may move.
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    shop().setPlanInUse(token, QString::fromLatin1(demo::kDemoSecondOid),
                        QStringLiteral("regular"));
    UserRecord user =
        userRecord(QString::fromLatin1(demo::kDemoUserUid), QStringLiteral("demo"), token,
                   {{"status", "ok"},
                    {"token", {{"id", demo::kDemoOwnTokenId}, {"token", demo::kDemoUserToken}}}});
    user.type = QStringLiteral("regular");
    user.oid = QString::fromLatin1(demo::kDemoSecondOid);
    user.endTime = QDateTime::currentDateTime().addDays(20);
    ASSERT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                    QString::fromStdString(userToJson(user).dump())))
                    .value_or(false));
    demo::DemoUpgrades::of(*m_shop).setQuoteKind(demo::DemoQuoteKind::TradeIn);
    openApp();
    StorePage *store = goToStore(QStringLiteral("/store?type=vip"));
    ASSERT_NE(store, nullptr);
    const PlanPrice plan = storePlan("77", "vip", row.cents, row.link);
    StoreModel *model = storeModel();
    model->setPlans(model->regularPlans(), model->vipPlans() + QList<PlanPrice>{plan}, {});
    store->selectPlan(plan);
    processEvents();
    for (int i = row.link; i < row.devices; ++i)
        store->plusButton()->click();
    processEvents();
    ASSERT_EQ(store->deviceCount(), row.devices);
    EXPECT_EQ(store->totalLabel()->text(), QString::fromUtf8(row.total));

    goToRoute(navigatorKey().currentContext(), QStringLiteral("planUpgrade"));
    PlanUpgradePage *page = nullptr;
    ASSERT_TRUE(waitUntil(
        [&]() { return (page = qobject_cast<PlanUpgradePage *>(ui->topPage())) != nullptr; }));
    ASSERT_TRUE(waitUntil([&]() { return !page->busy() && page->currentOrder(); }));
    ASSERT_TRUE(page->upgradeable());
    // A trade-in alone: the amount to pay follows the total at every change.
    page->applyUpgradeQuote(Json{{"discount", {{"rmb", row.tradeInCents}}}});
    page->selectUpgradePlan(plan);
    for (int i = row.link; i < row.devices; ++i)
        page->changeDeviceCount(+1);
    processEvents();
    ASSERT_EQ(page->deviceCount(), row.devices);
    EXPECT_EQ(page->totalLabel()->text(),
              QStringLiteral("Price of the new plan: ") + QString::fromUtf8(row.total));
    EXPECT_EQ(page->amountLabel()->text(),
              QStringLiteral("To pay: ") + QString::fromUtf8(row.toPay));
    EXPECT_EQ(page->upgradeButton()->isEnabled(), row.upgradeEnabled);
    // The default minimum is ¥10: 1000 cents in the configuration.
    EXPECT_EQ(page->minimumLabel()->isVisible(), !row.upgradeEnabled);
    if (!row.upgradeEnabled) {
        EXPECT_TRUE(page->minimumLabel()->text().contains(QLatin1String("10.0")))
            << page->minimumLabel()->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OrderTotals,
    ::testing::Values(
        // 1999 × 5 / 2 = 4997.5: the half cent goes up (a double product reads 49.974999…).
        TotalRow{"TwoDevicePlanForFive", 1999, 2, 5, 0, "¥49.98", "¥49.98", true},
        TotalRow{"ThirdsOfACentDown", 1000, 3, 4, 0, "¥13.33", "¥13.33", true},
        TotalRow{"HalfCentOfAnOddPriceUp", 1001, 2, 3, 0, "¥15.02", "¥15.02", true},
        // 19.90 − 9.90 in binary is 9.999999999999998, below the minimum of 10.
        TotalRow{"TradeInDownToTheMinimum", 1990, 1, 1, 990, "¥19.9", "¥10", true},
        TotalRow{"ACentBelowTheMinimum", 1990, 1, 1, 991, "¥19.9", "¥9.99", false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace ordertotals_test
