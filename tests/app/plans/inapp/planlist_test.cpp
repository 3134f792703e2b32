// The plan list in a stand-in of the store page's tabs: what it selects, when it drops a
// selection, what each card says, and how the pull-down refresh ends.
#include <QSignalSpy>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "app/plans/planlist.h"
#include "app/plans/state/storemodel.h"
#include "tests/app/service/api_env.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/ui/pulldownrefresh.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace planlist_test {

// The fields the tests vary, filled by position: {"b", "12", "regular", 2000, true} is a
// recommended plan at 2000 that is not popular. A row that leaves the tail out gets 3000 and
// neither mark.
struct PlanSpec {
    const char *id;
    const char *pid;
    const char *type;
    qint64 rmb = 3000;
    bool recommended = false;
    bool popular = false;
};

PlanPrice makePlan(const PlanSpec &s)
{
    PlanPrice p;
    p.id = QString::fromLatin1(s.id);
    p.pid = QString::fromLatin1(s.pid);
    p.type = QString::fromLatin1(s.type);
    p.name = QStringLiteral("Plan ") + QString::fromLatin1(s.id);
    // The amount is held twice, in the price object and in rmb. A case that changes a price has to
    // keep the two sources in step, as the discount row of the text table does with rmb_display.
    p.price = Json{{"rmb", s.rmb}};
    p.rmb = s.rmb;
    // Minutes: 30 * 1440 = 43200, a plan of 30 days.
    p.time = 30 * 1440;
    p.time_display = p.time;
    // Bytes: 100 * 2^30, which the text table expects to read as "100 GB". The LL is needed
    // because the result does not fit in 32 bits.
    p.flow = 100LL << 30;
    p.link = 2;
    p.recommended = s.recommended;
    p.popular = s.popular;
    return p;
}

// The store page as the list sees it: two tabs, the selection, and the route's pid that
// the first onSelect drops.
struct StoreStandIn {
    QTabWidget tabs;
    PlanList *regular = nullptr;
    PlanList *vip = nullptr;
    std::optional<PlanPrice> selected;
    std::optional<QString> pid;
    QList<std::optional<QString>> proposals; // the pids onSelect received

    StoreStandIn(StoreModel &store, std::optional<QString> routePid, int openTab)
        : pid(std::move(routePid))
    {
        regular = new PlanList(options(QStringLiteral("regular")));
        vip = new PlanList(options(QStringLiteral("vip")));
        // The model is given only once both lists exist, because onSelect calls setOptions on each
        // of them whichever list reports.
        regular->setStoreModel(&store);
        vip->setStoreModel(&store);
        // The tab widget becomes the parent of the lists and deletes them; the two members are
        // plain pointers for the tests to look through.
        tabs.addTab(regular, QStringLiteral("regular"));
        tabs.addTab(vip, QStringLiteral("vip"));
        tabs.setCurrentIndex(openTab);
        tabs.resize(420, 640);
        tabs.show();
    }
    // The result is a copy of the selection and the pid as they are now. A later change of either
    // reaches a list only through another setOptions.
    PlanListOptions options(const QString &type)
    {
        PlanListOptions o;
        o.type = type;
        o.selected = selected;
        o.pid = pid;
        o.onSelect = [this](const std::optional<PlanPrice> &plan) {
            // An empty entry marks a dropped selection, which is how the reload test tells a drop
            // from a proposal.
            proposals.append(plan ? plan->pid : std::nullopt);
            selected = plan;
            // Both the selection and the pid change before options() runs below, since it reads
            // them. Otherwise the lists would be given the old selection and the route's pid once
            // more.
            pid.reset();
            regular->setOptions(options(QStringLiteral("regular")));
            vip->setOptions(options(QStringLiteral("vip")));
        };
        return o;
    }
    // Lets every scheduled selection check and tab switch run.
    void settle() const
    {
        // One pass can queue work for the next: a check reports a plan, the new options schedule
        // another check, and the tabs may switch after that. The count is fixed, so a longer chain
        // needs more passes.
        for (int i = 0; i < 5; ++i)
            processEvents();
    }
};

} // namespace planlist_test

using namespace planlist_test;

class PlanListSelection : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        store = std::make_unique<StoreModel>();
        // One recommended plan in each tab ("12" and "21") and one plain plan ("11"). A test that
        // expects "11" therefore shows that the route's pid won over a recommendation.
        store->setPlans(
            {makePlan({"a", "11", "regular"}), makePlan({"b", "12", "regular", 2000, true})},
            {makePlan({"v", "21", "vip", 6000, true})}, {});
    }
    std::unique_ptr<StoreModel> store;
};

TEST_F(PlanListSelection, RoutePlanOfTheRegularTabWhileVipShowsMovesTheTabs)
{
    // Tab 1, the vip tab, is open while pid "11" belongs to the regular one, so index 0 at the end
    // can only come from a switch.
    StoreStandIn page(*store, QStringLiteral("11"), 1);
    page.settle();
    ASSERT_TRUE(page.selected);
    EXPECT_EQ(page.selected->pid, QStringLiteral("11"));
    EXPECT_EQ(page.tabs.currentIndex(), 0);
    ASSERT_EQ(page.regular->cards().size(), 2);
    EXPECT_TRUE(page.regular->cards()[0]->isSelected());
    EXPECT_FALSE(page.regular->cards()[1]->isSelected());
}

TEST_F(PlanListSelection, WithoutRoutePlanTheFirstRecommendedIsProposed)
{
    StoreStandIn page(*store, std::nullopt, 0);
    page.settle();
    ASSERT_TRUE(page.selected);
    // The vip tab holds a recommended plan too ("21"); the one from the open regular tab is
    // expected.
    EXPECT_EQ(page.selected->pid, QStringLiteral("12"));
}

TEST_F(PlanListSelection, AReloadWithoutTheSelectedPlanDropsItThenProposesTheRecommended)
{
    StoreStandIn page(*store, QStringLiteral("11"), 0);
    page.settle();
    // Exactly one proposal so far, which makes index 1 below the first thing reported after the
    // reload.
    ASSERT_EQ(page.proposals, (QList<std::optional<QString>>{QStringLiteral("11")}));
    // Plan "a" with pid "11", the selected one, gives way to "c" with "13"; the two recommended
    // plans stay.
    store->setPlans(
        {makePlan({"c", "13", "regular"}), makePlan({"b", "12", "regular", 2000, true})},
        {makePlan({"v", "21", "vip", 6000, true})}, {});
    page.settle();
    // Both lists see the loss; the first to check drops it, then a recommended plan follows.
    ASSERT_GE(page.proposals.size(), 3);
    EXPECT_EQ(page.proposals[1], std::nullopt);
    // Which of the two recommended plans ends up selected is left open: "12" and "21" both pass.
    EXPECT_TRUE(page.selected);
    EXPECT_TRUE(page.selected->recommended);
}

TEST_F(PlanListSelection, TwoPlansWithOneIdAreHighlightedTogether)
{
    // The ids are equal and the pids differ. The route's pid "11" fits the first plan alone, yet
    // both cards light up, so the highlight goes by id.
    store->setPlans({makePlan({"a", "11", "regular"}), makePlan({"a", "14", "regular"})}, {}, {});
    StoreStandIn page(*store, QStringLiteral("11"), 0);
    page.settle();
    ASSERT_EQ(page.regular->cards().size(), 2);
    EXPECT_TRUE(page.regular->cards()[0]->isSelected());
    EXPECT_TRUE(page.regular->cards()[1]->isSelected());
}

TEST_F(PlanListSelection, AListWithoutRecommendedPlansSelectsNothing)
{
    store->setPlans({makePlan({"a", "11", "regular"})}, {}, {});
    StoreStandIn page(*store, std::nullopt, 0);
    page.settle();
    EXPECT_FALSE(page.selected);
    // There is no fallback to the first plan, and no empty proposal either: onSelect is not called
    // at all.
    EXPECT_TRUE(page.proposals.isEmpty());
}

// One row of the card text table. `change` is applied to the plain plan from makePlan, so a row
// states only what differs from it: 30 days, 100 GB, two devices, no marks.
struct TextCase {
    const char *name;
    std::function<void(PlanPrice &)> change;
    bool secondStyle;
    const char *expectRibbon; // key, "" for none
    const char *expectDevicesKey;
    const char *expectData; // the "plan_data" placeholder
    bool expectDiscount;
    bool expectUnitPrice;
};

class PlanCardTextTable : public ApiEnv, public ::testing::WithParamInterface<TextCase> {};

TEST_P(PlanCardTextTable, SaysWhatThePlanHolds)
{
    const auto &c = GetParam();
    PlanPrice plan = makePlan({"a", "11", "regular"});
    c.change(plan);
    const PlanCardTexts t = planCardTexts(plan, c.secondStyle);
    EXPECT_EQ(t.ribbon,
              *c.expectRibbon ? translate(QString::fromLatin1(c.expectRibbon)) : QString());
    // The count is taken from the plan after the change, so the row without devices expects the
    // plural text with "0".
    TranslateOptions devices;
    devices.params = {{QStringLiteral("count"), QString::number(plan.link)}};
    EXPECT_EQ(t.devices, translate(QString::fromLatin1(c.expectDevicesKey), devices));
    TranslateOptions data;
    data.params = {{QStringLiteral("data"), QString::fromUtf8(c.expectData)}};
    EXPECT_EQ(t.data, translate(QStringLiteral("plan_data"), data));
    EXPECT_EQ(!t.discount.isEmpty(), c.expectDiscount);
    EXPECT_EQ(!t.unitPrice.isEmpty(), c.expectUnitPrice);
    // A division by zero in a price or a rate would show up as "nan" or "inf" in these texts. The
    // search ignores case and looks inside words, so a translation containing "info" would trip it
    // as well.
    for (const QString &text :
         {t.price, t.shownPrice, t.discount, t.unitPrice, t.length, t.bonus}) {
        EXPECT_FALSE(text.contains(QLatin1String("nan"), Qt::CaseInsensitive))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("inf"), Qt::CaseInsensitive))
            << text.toStdString();
    }
}

// The first row sets both marks and expects the recommended ribbon, so that mark goes before
// popular. The names become part of the test names and must be unique, of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanCardTextTable,
    ::testing::Values(
        TextCase{"RecommendedAndPopular", [](PlanPrice &p) { p.recommended = p.popular = true; },
                 false, "plan_recommended", "plan_device_plural", "100 GB", false, false},
        TextCase{"OnlyPopular", [](PlanPrice &p) { p.popular = true; }, false, "plan_special",
                 "plan_device_plural", "100 GB", false, false},
        TextCase{"OneDeviceUnlimited",
                 [](PlanPrice &p) {
                     p.link = 1;
                     // A flow of -1 means no limit, in contrast to 0, which the next row expects
                     // as "0 B".
                     p.flow = -1;
                 },
                 false, "", "plan_device", "Unlimited", false, false},
        TextCase{"NoDevicesZeroData",
                 [](PlanPrice &p) {
                     p.link = 0;
                     p.flow = 0;
                 },
                 false, "", "plan_device_plural", "0 B", false, false},
        TextCase{"SecondStyleShowsZeroDiscount", [](PlanPrice &p) { p.show_discount_rate = true; },
                 true, "", "plan_device_plural", "100 GB", true, false},
        TextCase{"MainStyleHidesZeroDiscount", [](PlanPrice &p) { p.show_discount_rate = true; },
                 false, "", "plan_device_plural", "100 GB", false, false},
        TextCase{"MainStyleShowsARealDiscount",
                 [](PlanPrice &p) {
                     p.show_discount_rate = true;
                     // 3000 against a display price of 6000 is half off, so the main style shows
                     // the tag that it hides when the discount is zero.
                     p.price = Json{{"rmb", 3000}, {"rmb_display", 6000}};
                     p.rmb_display = 6000;
                 },
                 false, "", "plan_device_plural", "100 GB", true, false},
        TextCase{"UnitPriceOfAMonth", [](PlanPrice &p) { p.show_unit_price = true; }, false, "",
                 "plan_device_plural", "100 GB", false, true},
        TextCase{"NoUnitPriceUnderADay",
                 [](PlanPrice &p) {
                     p.show_unit_price = true;
                     // 600 minutes are 10 hours, less than the 1440 of a day, so the unit price
                     // stays empty although the flag asks for it.
                     p.time = p.time_display = 600;
                 },
                 false, "", "plan_device_plural", "100 GB", false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlanListSelection, SecondBrandDiscountTagReadsZeroAndTen)
{
    PlanPrice plan = makePlan({"a", "11", "regular"});
    plan.show_discount_rate = true;
    TranslateOptions o;
    // The plan has no display price, so nothing is taken off: 0 percent off, and 10 parts of 10
    // remain to be paid.
    o.params = {{QStringLiteral("percentage_off"), QStringLiteral("0")},
                {QStringLiteral("remaining_price"), QStringLiteral("10")}};
    EXPECT_EQ(planCardTexts(plan, true).discount,
              translate(QStringLiteral("plan_discount_rate"), o));
}

TEST_F(PlanListSelection, ARefreshEndsAlsoWhenTheLoadIsSkipped)
{
    useHost(QStringLiteral("http://127.0.0.1:1")); // refused: the load fails
    StoreStandIn page(*store, std::nullopt, 0);
    page.settle();
    // Two refreshes at once: the second finds the first under way and calls nothing back.
    auto first = page.regular->refreshPlans();
    auto second = page.regular->refreshPlans();
    // The comparison asks for a present false; an empty optional would fail it. The second task is
    // waited for first, while the first may still be loading.
    EXPECT_EQ(runTask(std::move(second)), std::optional<bool>(false));
    EXPECT_EQ(runTask(std::move(first)), std::optional<bool>(false));
    // Through the pull-down: refreshing, then the failure for a while, then idle again.
    corvalen::toolkit::PullDownRefresh *area = page.regular->refreshArea();
    // Keeps the failure on show for 50 ms, so the wait for idle below is short.
    area->setResultDuration(std::chrono::milliseconds(50));
    // The failure shows for a short while only: its text is taken when the area tells of
    // it, which a look at the state after a stall of this side could miss.
    using State = corvalen::toolkit::PullDownRefresh::State;
    QStringList failures;
    QObject::connect(area, &corvalen::toolkit::PullDownRefresh::stateChanged, area,
                     [&](State state) {
                         if (state == State::Failed)
                             failures.append(area->resultText());
                     });
    ASSERT_TRUE(area->beginRefresh());
    // Idle alone would not do, as the area is idle before the refresh too. The recorded failure
    // shows that the whole round was made.
    ASSERT_TRUE(waitUntil([&]() { return !failures.isEmpty() && area->state() == State::Idle; }));
    // Comparing with a list of one also checks that the failure was told once, not repeatedly.
    EXPECT_EQ(failures, QStringList{translate(QStringLiteral("plan_update_failed"))});
    EXPECT_EQ(page.regular->cards().size(), 2); // the plans shown stay
}
