// The store page against the demo service: the route's tab, plan and device count, the
// device stepper, the totals in whole cents, the regular-versus-VIP popup and the shop
// notice before the route's coupon. Grabs of both brands go to test-artefacts/plans.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/content/state/configrefresh.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/plans/checkout.h"
#include "app/plans/coupons.h"
#include "app/plans/paymentmethodsheet.h"
#include "app/plans/planlist.h"
#include "app/plans/state/planprice.h"
#include "app/ui/loadfailureview.h"
#include "tests/app/plans/storefixture.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace storepage_test {

// Prices are in cents, followed by the number of devices the plan covers; true marks the
// recommended plan. Plan 12 is thus 4990 cents for two devices, and recommended.
QList<PlanPrice> regularPlans()
{
    return {storePlan("11", "regular", 1990, 1), storePlan("12", "regular", 4990, 2, true)};
}

// The recommended VIP plan has one device.
QList<PlanPrice> vipPlans()
{
    return {storePlan("21", "vip", 3990, 1, true), storePlan("22", "vip", 9900, 2)};
}

// Null when the tab has no such card. The cards are looked up anew on each call, so callers need
// not keep a pointer across a change of the list.
PlanCard *cardOf(StorePage *page, int tab, const QString &id)
{
    for (PlanCard *card : page->planList(tab)->cards())
        if (card->plan().id == id)
            return card;
    return nullptr;
}

// A mouse click on the tab, unlike setCurrentIndex(), because the regular-versus-VIP dialog
// answers to taps. tabRect() is in the bar's own coordinates, so the click has to be sent to the
// bar and not to the page.
void tapTab(StorePage *page, int index)
{
    QTabBar *bar = page->tabs()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

// location and maxExtra go in; extra, count and plus are expected. The count is the route's number
// held between the plan's own count and that count plus extra: with one device and 20 extra, 99
// gives 21 and 0 gives 1.
struct DevicesRow {
    const char *name;
    const char *location;
    QJsonValue maxExtra; // null: the configuration has none
    int extra;
    int count;
    bool plus;
};

} // namespace storepage_test

using namespace storepage_test;

class StoreDevices : public StoreFixture, public ::testing::WithParamInterface<DevicesRow> {};

// Configuration and plans have to be in place before goToStore, since the route's count is applied
// once, at the first selection.
TEST_P(StoreDevices, RouteCountClampedAtFirstSelection)
{
    const DevicesRow &row = GetParam();
    setShopConfig({{QStringLiteral("max_extra_devices"), row.maxExtra}});
    storeDemoUser(demo::kDemoUserToken);
    openApp();
    // The configuration as start-up leaves it, before the page is made.
    runTask(refreshRemoteConfig());
    // Asserted for the null rows too: there the key exists with a null value, so their fallback to
    // 20 is tried with a null and not with a missing key.
    ASSERT_TRUE(RemoteConfig::shared().contains(QStringLiteral("max_extra_devices")));
    usePlans(regularPlans(), vipPlans());
    StorePage *page = goToStore(QString::fromLatin1(row.location));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    processEvents();
    EXPECT_EQ(page->tabs()->currentIndex(), 1);
    EXPECT_EQ(page->selectedPlan()->id, QStringLiteral("21"));
    EXPECT_EQ(page->deviceCount(), row.count);
    // Empty once used, so a later choice of plan starts from that plan's own count.
    EXPECT_FALSE(page->routeDevices().has_value());
    EXPECT_EQ(page->countLabel()->text(), QString::number(row.count));
    EXPECT_EQ(page->maxExtraDevices(), row.extra);
    EXPECT_EQ(page->plusButton()->isEnabled(), row.plus);
    EXPECT_EQ(page->minusButton()->isEnabled(), row.count > 1);
    // Opening on the VIP tab is no tap: no popup.
    EXPECT_EQ(topDialog(), nullptr);
}

// "0" is a usable limit: no extra devices, so 99 becomes 1 and both buttons are off. "abc" is no
// number and falls back to 20, so 99 becomes 21 and just the plus button is off.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoreDevices,
    ::testing::Values(
        DevicesRow{"AboveRangeNoConfig", "/store?type=vip&devices=99", QJsonValue::Null, 20, 21,
                   false},
        DevicesRow{"BelowRange", "/store?type=vip&devices=0", QJsonValue::Null, 20, 1, true},
        DevicesRow{"WithinRange", "/store?type=vip&devices=5", QJsonValue::Null, 20, 5, true},
        DevicesRow{"NoExtraDevices", "/store?type=vip&devices=99", QStringLiteral("0"), 0, 1,
                   false},
        DevicesRow{"NotANumber", "/store?type=vip&devices=99", QStringLiteral("abc"), 20, 21,
                   false}),
    [](const auto &info) { return std::string(info.param.name); });

class StorePageFlow : public StoreFixture {};

TEST_F(StorePageFlow, AnotherPlanResetsTheCountTheSamePlanKeepsIt)
{
    storeDemoUser(demo::kDemoUserToken);
    openApp();
    usePlans(regularPlans(), vipPlans());
    StorePage *page = goToStore(QStringLiteral("/store?type=vip&devices=4"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->deviceCount() == 4; }));
    PlanCard *other = cardOf(page, 1, QStringLiteral("22"));
    ASSERT_NE(other, nullptr);
    // Plan 22 covers two devices: choosing it drops the route's 4 and starts at 2, which is also
    // the lowest count for this plan, hence the disabled minus button.
    other->click();
    processEvents();
    EXPECT_EQ(page->selectedPlan()->id, QStringLiteral("22"));
    EXPECT_EQ(page->deviceCount(), 2);
    EXPECT_FALSE(page->minusButton()->isEnabled());
    page->plusButton()->click();
    processEvents();
    EXPECT_EQ(page->deviceCount(), 3);
    EXPECT_EQ(page->deviceLabel()->text(), translate(QStringLiteral("checkout_device_plural")));
    // Two devices' plan for three: ¥99 × 3 / 2.
    EXPECT_EQ(page->totalLabel()->text(), formatCurrencyCents(QStringLiteral("rmb"), 14850));
    // A click on the card already chosen is no new choice: the 3 set with the stepper has to
    // survive it.
    cardOf(page, 1, QStringLiteral("22"))->click();
    processEvents();
    EXPECT_EQ(page->deviceCount(), 3);
    page->minusButton()->click();
    processEvents();
    EXPECT_EQ(page->deviceCount(), 2);
    // A later route count would have no effect: it was used at the first selection.
    EXPECT_FALSE(page->routeDevices().has_value());
    // Back on plan 21 the count is that plan's own 1, not the 4 the route gave at the start.
    cardOf(page, 1, QStringLiteral("21"))->click();
    processEvents();
    EXPECT_EQ(page->deviceCount(), 1);
    EXPECT_EQ(page->deviceLabel()->text(), translate(QStringLiteral("checkout_device")));
}

// link is the number of devices the price covers, devices the number ordered, and extra the text
// for those beyond link: 5 ordered on a plan for 2 gives "3", while 1 ordered gives "0" and not a
// negative number.
struct TotalRow {
    const char *name;
    qint64 cents;
    int link;
    int devices;
    const char *shown;
    const char *extra;
};

// The totals are written in the app's locale: pinned to English here, whatever an earlier
// test of the process left as the default.
class StoreTotals : public ::testing::TestWithParam<TotalRow> {
protected:
    // QLocale::setDefault() changes the whole process, so the former default is kept first.
    // TearDown runs even after a failed assertion and puts it back for the tests that follow.
    void SetUp() override
    {
        m_saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

TEST_P(StoreTotals, WholeCentsRoundedOnce)
{
    const TotalRow &row = GetParam();
    const PlanPrice plan = storePlan("1", "regular", row.cents, row.link);
    // The price is multiplied before it is divided, and a half cent goes up: 1999 × 5 / 2 = 4997.5
    // becomes 4998. Rounding the price of one device first would give 1000 × 5 = 5000.
    EXPECT_EQ(orderTotalText(plan, row.devices), QString::fromUtf8(row.shown));
    // A plan that covers no device has no total at all, as there is nothing to divide by; the text
    // is then the dash.
    EXPECT_EQ(orderTotalCents(plan, row.devices).has_value(), row.link > 0);
    EXPECT_EQ(extraDeviceLink(plan, row.devices), QString::fromLatin1(row.extra));
}

// HalfCentUp orders one device of a two-device plan: 1001 / 2 = 500.5 becomes 501. The text drops
// a closing zero, so 1990 cents read ¥19.9.
INSTANTIATE_TEST_SUITE_P(Rows, StoreTotals,
                         ::testing::Values(TotalRow{"TwoDevicePlanForFive", 1999, 2, 5, "¥49.98",
                                                    "3"},
                                           TotalRow{"OwnCount", 1990, 1, 1, "¥19.9", "0"},
                                           TotalRow{"HalfCentUp", 1001, 2, 1, "¥5.01", "0"},
                                           TotalRow{"NoDevices", 1990, 0, 3, "—", "3"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StorePageFlow, PlanWithoutDevicesShowsADash)
{
    setShopConfig({{QStringLiteral("payment_methods"), QStringLiteral("creditcard")}});
    storeDemoUser(demo::kDemoUserToken);
    openApp();
    // Zero devices leaves the plan without a total, and the recommended mark lets the page select
    // it without a click.
    PlanPrice broken = storePlan("13", "regular", 1990, 0, true);
    usePlans({broken}, vipPlans());
    StorePage *page = goToStore(QStringLiteral("/store"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    processEvents();
    EXPECT_EQ(page->totalLabel()->text(), QStringLiteral("—"));
    EXPECT_FALSE(page->amountDue().has_value());
    // No total is no free order: the method sheet, and "begin_checkout" without a value.
    page->checkoutButton()->click();
    PaymentMethodSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return route && (sheet = qobject_cast<PaymentMethodSheet *>(route->page())) != nullptr;
    }));
    processEvents();
    qobject_cast<QAbstractButton *>(sheet->payButton())->click();
    ASSERT_TRUE(
        waitUntil([&]() { return !eventsNamed(QStringLiteral("begin_checkout")).empty(); }));
    const auto begun = eventsNamed(QStringLiteral("begin_checkout")).front().parameters;
    // The value is left out and not sent as 0, which would read as a free order. The currency is
    // still given, as CNY.
    EXPECT_FALSE(begun.contains(QStringLiteral("value")));
    EXPECT_EQ(begun.value(QStringLiteral("currency")).toString(), QStringLiteral("CNY"));
}

// showings is what four taps on the VIP tab are expected to bring up: 3 without the tick, 1 when
// the first dialog's box is ticked.
struct PopupRow {
    const char *name;
    bool tick;
    int showings;
};

class StoreVipPopup : public StoreFixture, public ::testing::WithParamInterface<PopupRow> {};

TEST_P(StoreVipPopup, ShownOnVipTapsUntilTheLimit)
{
    const PopupRow &row = GetParam();
    StorePage *page = openStore(QStringLiteral("/store"));
    ASSERT_NE(page, nullptr);
    const QString title = translate(QStringLiteral("regular_vs_vip_title"));
    tapTab(page, 0);
    processEvents();
    EXPECT_EQ(topDialog(), nullptr);
    int shown = 0;
    // Four taps are one more than the limit of three, so the last one shows that the dialogs stop.
    for (int tap = 0; tap < 4; ++tap) {
        tapTab(page, 1);
        processEvents();
        AlertDialogBox *box = topDialog();
        // Without a dialog there is nothing to close, and the page stays on the VIP tab: the
        // remaining taps of the ticked row land on the tab already shown.
        if (!box)
            continue;
        ASSERT_EQ(box->options().title, title);
        ++shown;
        if (row.tick && box->checkBox()) {
            box->checkBox()->click();
            processEvents();
            EXPECT_TRUE(page->notShowAgain());
        }
        qobject_cast<QAbstractButton *>(box->primaryButton())->click();
        ASSERT_TRUE(waitUntil([&]() { return topDialog() == nullptr; }));
        processEvents();
        tapTab(page, 0);
        processEvents();
    }
    EXPECT_EQ(shown, row.showings);
    // 3 in both rows: the tick takes the counter to the limit after a single showing, so one
    // number carries both the limit and the choice not to see the dialog again.
    EXPECT_EQ(page->planDiffPopupCount(), 3);
    const auto preferences =
        corvalen::toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    ASSERT_TRUE(preferences);
    // The stored copy is waited for, as the write may finish after the page's own counter has
    // changed.
    EXPECT_TRUE(waitUntil(
        [&]() { return preferences->getInt(QStringLiteral("planDiffPopupCount")) == 3; }));
}

INSTANTIATE_TEST_SUITE_P(Rows, StoreVipPopup,
                         ::testing::Values(PopupRow{"UpToTheLimit", false, 3},
                                           PopupRow{"NotShowAgain", true, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

struct NoticeRow {
    const char *name;
    const char *notice;
};

class StoreShopNotice : public StoreFixture, public ::testing::WithParamInterface<NoticeRow> {};

TEST_P(StoreShopNotice, RouteCouponCheckedOnlyAfterTheNotice)
{
    const NoticeRow &row = GetParam();
    setShopConfig({{QStringLiteral("shop_popup"), QString::fromUtf8(row.notice)}});
    StorePage *page = openStore(QStringLiteral("/store?pid=201&coupon=SAVE20"));
    ASSERT_NE(page, nullptr);
    if (*row.notice) {
        AlertDialogBox *box = waitForDialog(translate(QStringLiteral("notice_store_title")));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->paragraphTexts().value(0), QString::fromUtf8(row.notice));
        // Without a link the button only dismisses.
        EXPECT_EQ(box->options().buttonText, translate(QStringLiteral("popup_dismiss")));
        processEvents();
        // While the notice is open the route's coupon is neither sent nor put in the field. The
        // processEvents() before this gives a request made too early the chance to show.
        EXPECT_TRUE(couponRequests().isEmpty());
        EXPECT_TRUE(page->couponText().isEmpty());
        qobject_cast<QAbstractButton *>(box->primaryButton())->click();
    }
    ASSERT_TRUE(waitUntil([&]() { return page->couponValid(); }));
    ASSERT_EQ(couponRequests().size(), 1);
    EXPECT_EQ(page->couponText(), QStringLiteral("SAVE20"));
    EXPECT_TRUE(page->couponOpen());
    EXPECT_FALSE(page->routeCoupon().has_value());
}

INSTANTIATE_TEST_SUITE_P(Rows, StoreShopNotice,
                         ::testing::Values(NoticeRow{"NoNotice", ""},
                                           NoticeRow{"Notice", "Spring sale: all plans 20% off."}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StorePageFlow, StruckFullTotalNeedsThreeHundredNinetyPixels)
{
    StorePage *page = openStore(QStringLiteral("/store?pid=201"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    // Puts in a coupon answer directly, without a request: 3490 cents to pay and 500 off, which
    // add up to the full total of 3990 expected below.
    page->applyCouponResult(nlohmann::ordered_json::parse(
                                R"({"discount_amounts":{"rmb":500},"final_prices":{"rmb":3490}})"),
                            QStringLiteral("rmb"));
    // One width on each side of the limit: at 389 the struck total is hidden although its text is
    // set, and at 390 it shows.
    for (const int width : {389, 390}) {
        ui->window.resize(width, 720);
        // The root is given the window's size by hand, so its layout does not depend on when the
        // platform delivers the window's resize.
        ui->root->resize(ui->window.size());
        processEvents();
        processEvents();
        EXPECT_EQ(page->totalLabel()->text(), formatCurrencyCents(QStringLiteral("rmb"), 3490))
            << width;
        EXPECT_EQ(page->fullTotalLabel()->isVisible(), width >= 390) << width;
        EXPECT_EQ(page->fullTotalLabel()->text(), formatCurrencyCents(QStringLiteral("rmb"), 3990))
            << width;
    }
}

class StoreScreens : public StoreFixture, public ::testing::WithParamInterface<const char *> {};

TEST_P(StoreScreens, TabsAndCoupons)
{
    const QString brand = QString::fromLatin1(GetParam());
    StorePage *page = openStore(QStringLiteral("/store"), brand);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    processEvents();
    EXPECT_TRUE(page->bottomPanel()->isVisible());
    keepStoreGrab(&ui->window, QStringLiteral("store_regular_") + brand);

    // A tap here could bring up the regular-versus-VIP dialog over the page that is grabbed;
    // switching by index is no tap.
    page->tabs()->setCurrentIndex(1);
    cardOf(page, 1, QStringLiteral("4"))->click();
    processEvents();
    keepStoreGrab(&ui->window, QStringLiteral("store_vip_") + brand);

    page->couponInput()->toggleButton()->click();
    processEvents();
    ASSERT_TRUE(page->couponInput()->lineEdit()->isVisible());
    QTest::keyClicks(page->couponInput()->lineEdit(), QStringLiteral("SAVE20"));
    page->couponInput()->applyButton()->click();
    ASSERT_TRUE(waitUntil([&]() { return page->couponValid() && !page->busy(); }));
    processEvents();
    EXPECT_TRUE(page->fullTotalLabel()->isVisible());
    keepStoreGrab(&ui->window, QStringLiteral("store_coupon_valid_") + brand);

    page->couponInput()->clearButton()->click();
    processEvents();
    // After the clear button the field is opened anew with the toggle before any keys are sent.
    // This second code goes out with Return, the first with the apply button.
    page->couponInput()->toggleButton()->click();
    processEvents();
    QTest::keyClicks(page->couponInput()->lineEdit(), QStringLiteral("OLDCODE"));
    QTest::keyClick(page->couponInput()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&]() { return page->couponError() && !page->busy(); }));
    processEvents();
    EXPECT_TRUE(page->errorLine()->isVisible());
    keepStoreGrab(&ui->window, QStringLiteral("store_coupon_failed_") + brand);
}

INSTANTIATE_TEST_SUITE_P(Brands, StoreScreens, ::testing::Values("corvalen", "ruvo"));

class StoreTabTotals : public StoreFixture, public ::testing::WithParamInterface<const char *> {};

// The total and the checkout belong to the shown tab's plan: a tab where nothing is chosen
// shows neither, and the choice on the other tab waits there.
TEST_P(StoreTabTotals, FollowTheShownTab)
{
    const QString brand = QString::fromLatin1(GetParam());
    storeDemoUser(demo::kDemoUserToken);
    openApp(brand);
    usePlans(regularPlans(), vipPlans());
    StorePage *page = goToStore(QStringLiteral("/store"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    processEvents();
    ASSERT_EQ(page->tabs()->currentIndex(), 0);
    ASSERT_EQ(page->selectedPlan()->type, QStringLiteral("regular"));
    EXPECT_TRUE(page->bottomPanel()->isVisible());
    // Kept for the end of the test, where the way back has to show the same total without a new
    // choice.
    const QString regularTotal = page->totalLabel()->text();

    page->tabs()->setCurrentIndex(1);
    processEvents();
    processEvents();
    EXPECT_FALSE(page->bottomPanel()->isVisible())
        << "no plan chosen on the VIP tab: no total, no checkout";
    // The regular plan stays selected meanwhile; it just does not belong to the shown tab, and
    // that is what hides the panel.
    EXPECT_FALSE(page->selectionOnShownTab());
    keepStoreGrab(&ui->window, QStringLiteral("store_vip_nothing_chosen_") + brand);

    page->tabs()->setCurrentIndex(0);
    processEvents();
    processEvents();
    EXPECT_TRUE(page->bottomPanel()->isVisible());
    EXPECT_EQ(page->totalLabel()->text(), regularTotal);
}

INSTANTIATE_TEST_SUITE_P(Brands, StoreTabTotals, ::testing::Values("corvalen", "ruvo"));

class StoreLoadFailure : public StoreFixture, public ::testing::WithParamInterface<const char *> {};

// The service cannot be reached: each tab says what failed, and its retry loads the plans.
TEST_P(StoreLoadFailure, IsToldWithARetry)
{
    const QString brand = QString::fromLatin1(GetParam());
    storeDemoUser(demo::kDemoUserToken);
    openApp(brand);
    // The app opens against the demo service and loses it afterwards, so the failure met here is
    // that of loading the plans and not of starting up.
    useHost(QStringLiteral("http://127.0.0.1:9"));
    ui->router().go(QStringLiteral("/store"));
    StorePage *page = nullptr;
    ASSERT_TRUE(
        waitUntil([&]() { return (page = qobject_cast<StorePage *>(ui->topPage())) != nullptr; }));
    // A failed connection may be reported late, so this wait is given fifteen seconds of its own.
    ASSERT_TRUE(
        waitUntil([&]() { return page->loadFailure(0)->isVisible(); }, std::chrono::seconds(15)));
    EXPECT_EQ(page->loadFailure(0)->whatText(), QStringLiteral("The plans could not be loaded."));
    EXPECT_FALSE(page->loadFailure(0)->whyText().isEmpty()) << "why, in the app's words";
    EXPECT_FALSE(page->planList(0)->isVisible());
    processEvents();
    keepStoreGrab(&ui->window, QStringLiteral("store_load_failed_") + brand);

    // The host has to be back before the retry is pressed, or the new request would fail like the
    // first.
    useHost(m_shop->baseUrl());
    page->loadFailure(0)->retryButton()->click();
    // Waits for model and view together: plans in the model alone would not show that the failure
    // has made way for the list.
    ASSERT_TRUE(waitUntil(
        [&]() {
            return !storeModel()->regularPlans().isEmpty() && !page->loadFailure(0)->isVisible();
        },
        std::chrono::seconds(15)));
    EXPECT_TRUE(page->planList(0)->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Brands, StoreLoadFailure, ::testing::Values("corvalen", "ruvo"));
