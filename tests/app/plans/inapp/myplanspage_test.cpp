// The my-plans page against the demo service: the rows, the plan switch (one request at a
// time, the tunnel stopped when the new plan is used up) and when the upgrade shows.
#include <QRadioButton>

#include <gtest/gtest.h>

#include "app/foundation/remoteconfig.h"
#include "app/plans/myplanspage.h"
#include "app/plans/state/accessmodel.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/gotoroute.h"
#include "tests/app/account/accountfixture.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

// Opens the page for the demo user and gives the tests a short way to the requests sent, the
// question on top and the accesses in the model.
class MyPlansTest : public AccountFixture {
protected:
    // Returns only when the page has finished loading, or null if it never appeared, so callers
    // check the result before using it.
    MyPlansPage *openMyPlans(const QString &appKey = QStringLiteral("corvalen"))
    {
        // The user is stored before the app opens, so that the app starts signed in.
        storeDemoUser(demo::kDemoUserToken);
        users = openApp(appKey);
        goToRoute(navigatorKey().currentContext(), QStringLiteral("myPlans"));
        MyPlansPage *page = nullptr;
        // The condition also stores the page it finds. It is an EXPECT because a fatal assertion
        // can't be used in a function that returns a value; the null case is handled by hand
        // below.
        EXPECT_TRUE(waitUntil(
            [&]() { return (page = qobject_cast<MyPlansPage *>(ui->topPage())) != nullptr; }));
        if (!page)
            return nullptr;
        const auto *accesses = page->read<AccessModel>();
        // Waits for the plans and for the device count too, because the switch question uses that
        // count to decide on its warning.
        EXPECT_TRUE(waitUntil([&]() {
            return accesses && !accesses->enabled().isEmpty() && !accesses->busy() &&
                   !page->reloading() && page->deviceCount() > 0;
        }));
        processEvents();
        processEvents();
        return page;
    }
    // Counts from the start of the test, so expecting 1 also shows that no earlier step sent a
    // switch.
    int switchRequests()
    {
        return int(accounts().requestsTo(QStringLiteral("/api/v3/user/plan/switch")).size());
    }
    // Null while another kind of page is on top, so the tests use it to wait both for the question
    // to open and for it to close.
    ConfirmDialog *topConfirm() const
    {
        return qobject_cast<ConfirmDialog *>(ui->root->rootNavigator()->currentRoute()->page());
    }
    // Gives the access as the model holds it now, or nothing when the id is unknown.
    static std::optional<AccessRecord> accessOf(const MyPlansPage *page, const char *oid)
    {
        return page->read<AccessModel>()->findAccess(QString::fromLatin1(oid));
    }
    UserModel *users = nullptr;
};

TEST_F(MyPlansTest, ListsEnabledThenDisabledWithThePlanInUseChosen)
{
    MyPlansPage *page = openMyPlans();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->choices().size(), 3);
    EXPECT_EQ(page->currentOid(), QString::fromLatin1(demo::kDemoPlanOid));
    const QRadioButton *current = nullptr;
    // The button is found by the id it carries, so this part does not depend on the order of the
    // rows.
    for (const QRadioButton *c : page->choices())
        if (c->property("oid").toString() == QLatin1String(demo::kDemoPlanOid))
            current = c;
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->isChecked());
    // The plan in use is checked but can't be clicked: there is nothing to switch to.
    EXPECT_FALSE(current->isEnabled());
    EXPECT_EQ(page->choices().last()->property("oid").toString(),
              QString::fromLatin1(demo::kDemoOldOid));
    EXPECT_FALSE(page->choices().last()->isEnabled());
    // A non-current enabled access counts its whole time: 30 days, not what is left.
    const auto second = accessOf(page, demo::kDemoSecondOid);
    ASSERT_TRUE(second);
    // Stays at -1 when the plan is not listed. The index is kept because rowTexts() numbers its
    // rows in the same way as choices().
    int row = -1;
    for (int i = 0; i < page->choices().size(); ++i)
        if (page->choices()[i]->property("oid").toString() == QLatin1String(demo::kDemoSecondOid))
            row = i;
    ASSERT_GE(row, 0);
    // The time is in seconds: 2592000 / 86400 = 30 whole days. The literal below pins the wording
    // as well.
    EXPECT_EQ(planSwitchDaysText(second->time), page->rowTexts(row).value(1));
    EXPECT_EQ(page->rowTexts(row).value(1), QStringLiteral("30 days left"));
}

struct DaysCase {
    const char *name;
    qint64 seconds;
    const char *text;
};

class PlanSwitchDays : public AccountFixture, public ::testing::WithParamInterface<DaysCase> {};

TEST_P(PlanSwitchDays, WholeDaysAndAPlusForAPartDay)
{
    // A day is 86400 seconds, and a remainder adds the plus sign without raising the number.
    EXPECT_EQ(planSwitchDaysText(GetParam().seconds), QString::fromUtf8(GetParam().text));
}

// 3 × 86400 + 3600 leaves an hour over, so it reads "3+", while 2 × 86400 divides evenly and gets
// no plus.
INSTANTIATE_TEST_SUITE_P(Days, PlanSwitchDays,
                         ::testing::Values(DaysCase{"ThreeDaysAnHour", 3 * 86400 + 3600,
                                                    "3+ days left"},
                                           DaysCase{"ExactlyTwoDays", 2 * 86400, "2 days left"},
                                           DaysCase{"AMonth", 2592000, "30 days left"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MyPlansTest, ASwitchToAUsedUpPlanMakesItCurrentAndStopsTheTunnel)
{
    MyPlansPage *page = openMyPlans();
    ASSERT_NE(page, nullptr);
    // Without a running tunnel there would be nothing to stop, and the wait for "off" below would
    // fail.
    bringTunnelUp();
    // Calls made while the tunnel came up are dropped, so the count of "off" covers only what the
    // switch causes.
    host->calls.clear();
    accounts().endPlan(QString::fromLatin1(demo::kDemoUserToken)); // the reply says "not time"
    const auto second = accessOf(page, demo::kDemoSecondOid);
    ASSERT_TRUE(second);
    // The task waits for the user's answer, so it is started in the background. Running it to its
    // end here would block before the test could click.
    corvalen::toolkit::spawn(page->chooseAccess(*second));
    ASSERT_TRUE(waitUntil([&]() { return topConfirm() != nullptr; }));
    // One device allowed, three signed in: the warning is part of the question.
    EXPECT_NE(topConfirm()->findChild<QWidget *>(QStringLiteral("switch_plan_warning")), nullptr);
    qobject_cast<QAbstractButton *>(topConfirm()->confirmButton())->click();
    // The switch itself goes through although the new plan has no time left: it becomes the
    // current one first, and the tunnel is stopped as a result.
    ASSERT_TRUE(waitUntil(
        [&]() { return page->currentOid() == QString::fromLatin1(demo::kDemoSecondOid); }));
    EXPECT_TRUE(waitUntil([&]() { return host->count(QStringLiteral("off")) == 1; }));
    EXPECT_FALSE(page->switching());
    EXPECT_FALSE(page->selectedOid());
    EXPECT_EQ(switchRequests(), 1);
    EXPECT_EQ(eventsNamed(QStringLiteral("switch_plan")).size(), 1u);
}

TEST_F(MyPlansTest, TwoQuickConfirmsSendOneRequest)
{
    MyPlansPage *page = openMyPlans();
    ASSERT_NE(page, nullptr);
    const auto second = accessOf(page, demo::kDemoSecondOid);
    ASSERT_TRUE(second);
    // Two questions are opened before either is answered, as with two quick clicks on a row.
    corvalen::toolkit::spawn(page->chooseAccess(*second));
    corvalen::toolkit::spawn(page->chooseAccess(*second));
    ASSERT_TRUE(waitUntil([&]() { return topConfirm() != nullptr; }));
    ConfirmDialog *first = topConfirm();
    qobject_cast<QAbstractButton *>(first->confirmButton())->click();
    // The busy popup now covers the second question; it is answered all the same.
    ConfirmDialog *other = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        // The other question is no longer on top, so it is searched for in the whole window. The
        // mounted() test passes over a dialog that has already been closed.
        for (ConfirmDialog *d : ui->window.findChildren<ConfirmDialog *>())
            if (d != first && d->mounted())
                other = d;
        return other != nullptr;
    }));
    qobject_cast<QAbstractButton *>(other->confirmButton())->click();
    ASSERT_TRUE(waitUntil(
        [&]() { return page->currentOid() == QString::fromLatin1(demo::kDemoSecondOid); }));
    // The count is taken only after the switch has ended, so that a second request sent late would
    // still be seen.
    ASSERT_TRUE(waitUntil([&]() { return !page->switching(); }));
    processEvents();
    EXPECT_EQ(switchRequests(), 1);
}

TEST_F(MyPlansTest, CancellingLeavesTheChoiceOnThePlanInUse)
{
    MyPlansPage *page = openMyPlans();
    ASSERT_NE(page, nullptr);
    const auto second = accessOf(page, demo::kDemoSecondOid);
    corvalen::toolkit::spawn(page->chooseAccess(*second));
    ASSERT_TRUE(waitUntil([&]() { return topConfirm() != nullptr; }));
    qobject_cast<QAbstractButton *>(topConfirm()->cancelButton())->click();
    ASSERT_TRUE(waitUntil([&]() { return topConfirm() == nullptr; }));
    processEvents();
    EXPECT_EQ(switchRequests(), 0);
    EXPECT_FALSE(page->selectedOid());
    // Checks every row, so a second button left checked is caught as well as the wrong one.
    for (const QRadioButton *c : page->choices())
        EXPECT_EQ(c->isChecked(),
                  c->property("oid").toString() == QLatin1String(demo::kDemoPlanOid));
}

struct UpgradeCase {
    const char *name;
    const char *appKey;
    const char *upgradeStatus; // nullptr: the key is missing
    bool expectButton;
};

// Combines the helpers of MyPlansTest with a parameter, so each case opens the page for its own
// app.
class MyPlansUpgrade : public MyPlansTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(MyPlansUpgrade, OffersTheUpgradeOnlyForThisAppWhileSwitchedOn)
{
    const auto &c = GetParam();
    // The setting is put in place before the page opens, so it is there when the page decides on
    // the button. With a null status the configuration is left alone.
    if (c.upgradeStatus)
        RemoteConfig::shared().setRemoteConfig(
            Json{{"config", {{"plan_upgrade_status", c.upgradeStatus}}}}, QStringLiteral("en"));
    MyPlansPage *page = openMyPlans(QString::fromLatin1(c.appKey));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->upgradeButton() != nullptr, c.expectButton);
}

// A missing setting counts as switched on, and only "0" among these values hides the button. For
// another app it stays hidden even when nothing switches it off.
INSTANTIATE_TEST_SUITE_P(Upgrade, MyPlansUpgrade,
                         ::testing::Values(UpgradeCase{"ThisAppKeyMissing", "corvalen", nullptr,
                                                       true},
                                           UpgradeCase{"ThisAppSwitchedOn", "corvalen", "1", true},
                                           UpgradeCase{"SwitchedOff", "corvalen", "0", false},
                                           UpgradeCase{"AnotherApp", "ruvo", nullptr, false}),
                         [](const auto &info) { return std::string(info.param.name); });
