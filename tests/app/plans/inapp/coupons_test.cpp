// Coupons on the store page against the demo service: the check's body, what each answer
// does to the page, the refusal texts, and the checks that end without an answer.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/account/revokedsignin.h"
#include "app/foundation/localization.h"
#include "app/plans/coupons.h"
#include "app/plans/paymentmethodsheet.h"
#include "app/plans/state/planprice.h"
#include "app/ui/loadingpopup.h"
#include "tests/app/plans/storefixture.h"
#include "tests/support/scopedconnection.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;
using Json = nlohmann::ordered_json;

namespace coupons_test {

// The demo's VIP plan of 30 days for one device, ¥39.90.
const QString kVipMonth = QStringLiteral("/store?pid=201");
// In cents, the unit finalPriceCents() uses, so expected totals are worked out in whole numbers
// and formatted last: 3990 less the 2000 of SAVE20 gives 1990.
constexpr qint64 kVipMonthCents = 3990;
constexpr int kVipMonthDays = 30;

// Builds expected texts through translate() with the same kind of parameters the page's messages
// take, so the tests compare by key and don't fix the wording.
QString translated(const char *key, QVariantMap params = {})
{
    TranslateOptions o;
    o.params = std::move(params);
    return translate(QString::fromLatin1(key), o);
}

// Types `code` into the opened field and applies it, then waits for the check to end.
void applyCode(StorePage *page, const QString &code)
{
    CouponInput *input = page->couponInput();
    // The field is opened only while it is closed, so the helper can run again on a page where an
    // earlier attempt left it open.
    if (!page->couponOpen()) {
        input->toggleButton()->click();
        processEvents();
    }
    // Key clicks add to what the field already holds, so it is emptied first. With an empty `code`
    // nothing is typed and the click on apply tests the empty field.
    input->lineEdit()->clear();
    QTest::keyClicks(input->lineEdit(), code);
    processEvents();
    input->applyButton()->click();
    processEvents();
    // Both conditions are needed: the answer has been taken in and the page can be used again. A
    // time-out is recorded as a failure but does not stop the calling test. Tests where the check
    // never completes can't use this helper and click through the steps themselves.
    EXPECT_TRUE(waitUntil([&]() { return page->couponChecked() && !page->busy(); }));
    processEvents();
}

} // namespace coupons_test

using namespace coupons_test;

class CouponCheck : public StoreFixture {};

TEST_F(CouponCheck, BodyBeginsWithTokenAndTheDiscountSetsTheTotal)
{
    StorePage *page = openStore(kVipMonth);
    ASSERT_NE(page, nullptr);
    // The check names a plan and its price, so a code is applied only once the page has selected
    // one.
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    applyCode(page, QStringLiteral("SAVE20"));
    ASSERT_EQ(couponRequests().size(), 1);
    // The ordered variant of the JSON type keeps keys as they stand in the body. The library's
    // default type sorts them by name, and the check of the order below would then mean nothing.
    const Json body = Json::parse(
        couponRequests().front().value(QStringLiteral("body")).toString().toStdString());
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys.push_back(it.key());
    // Taking five elements from a shorter list would run past its end, so the test stops here in
    // that case. Further keys after the first five are accepted.
    ASSERT_GE(keys.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
              (std::vector<std::string>{"token", "pid", "currency", "link", "coupons"}));
    EXPECT_EQ(body["token"], demo::kDemoUserToken);
    EXPECT_EQ(body["pid"], "201");
    // The currency key has to be there with a null value, even though the page shows its prices in
    // rmb.
    EXPECT_TRUE(body["currency"].is_null());
    // The link value is a string counting the devices beyond the first: "0" for one device here,
    // "1" after the plus button below.
    EXPECT_EQ(body["link"], "0");
    EXPECT_EQ(body["coupons"], Json::array({"SAVE20"}));

    EXPECT_TRUE(page->couponValid());
    EXPECT_TRUE(page->discountApplied());
    // 3990 - 2000 = 1990 cents. The label drops the last zero and reads ¥19.9, while the full
    // total beside it keeps the price before the discount.
    EXPECT_EQ(page->finalPriceCents(), 1990);
    EXPECT_EQ(page->totalLabel()->text(), QStringLiteral("¥19.9"));
    EXPECT_EQ(page->fullTotalLabel()->text(),
              formatCurrencyCents(QStringLiteral("rmb"), kVipMonthCents));
    EXPECT_EQ(page->checkedCoupons(), QStringList{QStringLiteral("SAVE20")});
    EXPECT_TRUE(page->couponInput()->lineEdit()->isReadOnly());
    EXPECT_TRUE(page->couponInput()->clearButton()->isVisible());

    // A device more checks again, for two devices.
    page->plusButton()->click();
    // The request is recorded before its answer has been applied, so the count alone would be too
    // early, and an idle page alone could mean that the second check has not begun. Together they
    // make back() the second request and the labels its result.
    ASSERT_TRUE(waitUntil([&]() { return couponRequests().size() == 2 && !page->busy(); }));
    processEvents();
    const Json second =
        Json::parse(couponRequests().back().value(QStringLiteral("body")).toString().toStdString());
    EXPECT_EQ(second["link"], "1");
    // The discount comes off the whole order once, not once for each device: 2 × 3990 - 2000 =
    // 5980 cents.
    EXPECT_EQ(page->totalLabel()->text(),
              formatCurrencyCents(QStringLiteral("rmb"), 2 * kVipMonthCents - 2000));
    // The second check of the same code replaces the first result, so the code is still listed
    // once.
    EXPECT_EQ(page->checkedCoupons(), QStringList{QStringLiteral("SAVE20")});

    // The clear button empties and closes the field.
    page->couponInput()->clearButton()->click();
    processEvents();
    EXPECT_FALSE(page->couponOpen());
    EXPECT_TRUE(page->couponText().isEmpty());
    // Clearing also drops the accepted code and its discount. The two devices stay chosen, so the
    // total goes back to 2 × 3990 = 7980 cents.
    EXPECT_TRUE(page->checkedCoupons().isEmpty());
    EXPECT_FALSE(page->discountApplied());
    EXPECT_EQ(page->totalLabel()->text(),
              formatCurrencyCents(QStringLiteral("rmb"), 2 * kVipMonthCents));
}

TEST_F(CouponCheck, CheckedCodeGoesWithTheOrder)
{
    // Two methods are offered, separated by a bar. The first one, creditcard, is the one found
    // selected when the sheet opens.
    setShopConfig({{QStringLiteral("payment_methods"), QStringLiteral("creditcard|usdt")}});
    StorePage *page = openStore(kVipMonth);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    applyCode(page, QStringLiteral("SAVE20"));
    ASSERT_TRUE(page->couponValid());
    page->checkoutButton()->click();
    PaymentMethodSheet *sheet = nullptr;
    // The condition also stores the sheet it finds. The cast gives null for another kind of page,
    // so the wait goes on until the sheet is the current route.
    ASSERT_TRUE(waitUntil([&]() {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return route && (sheet = qobject_cast<PaymentMethodSheet *>(route->page())) != nullptr;
    }));
    processEvents();
    EXPECT_EQ(sheet->selectedMethod(), QStringLiteral("creditcard"));
    qobject_cast<QAbstractButton *>(sheet->payButton())->click();
    ASSERT_TRUE(waitUntil([&]() { return !payBodies().isEmpty(); }));
    const Json &pay = payBodies().back();
    // A missing key gives the null default here, which fails the comparison with a readable
    // message and does not throw.
    EXPECT_EQ(pay.value("method", Json()), "creditcard");
    EXPECT_EQ(pay.value("pid", Json()), "201");
    EXPECT_EQ(pay.value("link", Json()), "0");
    // The order carries the codes the page holds as checked, in the same array form as the check's
    // own body.
    EXPECT_EQ(pay.value("coupons", Json()), Json::array({"SAVE20"}));
    EXPECT_EQ(eventsNamed(QStringLiteral("payment_selected")).size(), 1u);
    const auto begun = eventsNamed(QStringLiteral("begin_checkout"));
    ASSERT_EQ(begun.size(), 1u);
    // The full total, the discount not taken into account.
    EXPECT_DOUBLE_EQ(begun.front().parameters.value(QStringLiteral("value")).toDouble(),
                     kVipMonthCents / 100.0);
    // The event carries the code as plain text, while the order above sends an array.
    EXPECT_EQ(begun.front().parameters.value(QStringLiteral("coupon")).toString(),
              QStringLiteral("SAVE20"));
}

// The parameter is the service's answer as raw JSON: once with the code listed as invalid, once
// with only an error.
class CouponRecheckFails : public StoreFixture,
                           public ::testing::WithParamInterface<const char *> {};

// A re-check of a code that was valid and now fails drops it: the order goes without it.
TEST_P(CouponRecheckFails, TheEarlierCodeIsNotSentWithTheOrder)
{
    setShopConfig({{QStringLiteral("payment_methods"), QStringLiteral("creditcard|usdt")}});
    StorePage *page = openStore(kVipMonth);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    applyCode(page, QStringLiteral("SAVE20"));
    // The code must be held as valid at this point, or finding the list empty after the failed
    // answer would prove nothing.
    ASSERT_EQ(page->checkedCoupons(), QStringList{QStringLiteral("SAVE20")});
    // The answer is handed straight to the page, without a request. The demo service accepts
    // SAVE20, so it would not give a failing answer for the same code in the field.
    page->applyCouponResult(Json::parse(GetParam()), QStringLiteral("rmb"));
    processEvents();
    EXPECT_FALSE(page->couponValid());
    EXPECT_TRUE(page->checkedCoupons().isEmpty());
    EXPECT_FALSE(page->discountApplied());
    page->checkoutButton()->click();
    PaymentMethodSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return route && (sheet = qobject_cast<PaymentMethodSheet *>(route->page())) != nullptr;
    }));
    processEvents();
    qobject_cast<QAbstractButton *>(sheet->payButton())->click();
    ASSERT_TRUE(waitUntil([&]() { return !payBodies().isEmpty(); }));
    // The key is still sent, with an empty array. If it were left out, value() would return null,
    // which is not equal to an empty array.
    EXPECT_EQ(payBodies().back().value("coupons", Json()), Json::array());
}

INSTANTIATE_TEST_SUITE_P(Answers, CouponRecheckFails,
                         ::testing::Values(R"({"invalid_coupons":[{"code":"SAVE20"}]})",
                                           R"({"error":"coupon_expired"})"),
                         [](const auto &info) {
                             // The names follow the order of the values above: index 0 is the
                             // rejected code and the other one the error. Keep the two in step
                             // when adding an answer.
                             return std::string(info.index == 0 ? "Rejected" : "Failed");
                         });

TEST_F(CouponCheck, FreeOrderAfterTheFreeCheckoutPopup)
{
    StorePage *page = openStore(kVipMonth);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    applyCode(page, QStringLiteral("FREEPLAN"));
    ASSERT_TRUE(page->discountApplied());
    // The discount takes up the whole price, and it is this total of 0 that sends the checkout
    // down the free path.
    EXPECT_EQ(page->finalPriceCents(), 0);
    EXPECT_EQ(page->totalLabel()->text(), formatCurrencyCents(QStringLiteral("rmb"), 0));
    page->checkoutButton()->click();
    // With nothing to pay, the checkout asks for confirmation in a dialog and does not show the
    // payment method sheet. The order goes out only after its primary button is clicked.
    AlertDialogBox *box = waitForDialog(translate(QStringLiteral("free_checkout_popup_title")));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->paragraphTexts().value(0), translate(QStringLiteral("free_checkout_popup_msg")));
    qobject_cast<QAbstractButton *>(box->primaryButton())->click();
    ASSERT_TRUE(waitUntil([&]() { return !payBodies().isEmpty(); }));
    EXPECT_EQ(payBodies().back().value("method", Json()), "free");
    EXPECT_EQ(payBodies().back().value("coupons", Json()), Json::array({"FREEPLAN"}));
    // The user never picked a payment method, so no such event may be logged, although the order
    // itself names the method "free".
    EXPECT_TRUE(eventsNamed(QStringLiteral("payment_selected")).empty());
}

// One code typed into the field and what the page must show once the demo service has answered it.
struct OutcomeRow {
    const char *name;
    const char *code;
    // Also decides the error line and whether the code is kept: the test expects these to change
    // together.
    bool valid;
    const char *errorKey; // with the minimum's placeholder for the minimum row
    int days;             // 0: no extra time
};

// The rows depend on the demo service's own coupons, so a code used here must behave there as its
// row says.
class CouponOutcomes : public StoreFixture, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(CouponOutcomes, AnswerShownOnThePage)
{
    const OutcomeRow &row = GetParam();
    StorePage *page = openStore(kVipMonth);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    applyCode(page, QString::fromLatin1(row.code));
    // One request is expected in every row, also for the code made of two blanks: unlike an empty
    // field, blanks are sent and the service refuses them.
    EXPECT_EQ(couponRequests().size(), 1);
    EXPECT_EQ(page->couponValid(), row.valid);
    EXPECT_EQ(page->couponError(), !row.valid);
    EXPECT_EQ(page->errorLine()->isVisible(), !row.valid);
    EXPECT_EQ(page->checkedCoupons().isEmpty(), !row.valid);
    if (!row.valid) {
        QVariantMap params;
        // The amount brings its own colon and space, so the sentence still reads well when the
        // minimum is unknown and the placeholder is filled with nothing.
        if (QLatin1String(row.errorKey) == QLatin1String("minimum_amount_required_coupon"))
            params.insert(QStringLiteral("amount"), QStringLiteral(": ¥100"));
        EXPECT_EQ(page->errorLabel()->text(), translated(row.errorKey, params));
        EXPECT_TRUE(page->couponInput()->clearButton()->isVisible());
        // Typing into a failed code resets the row.
        QTest::keyClicks(page->couponInput()->lineEdit(), QStringLiteral("X"));
        processEvents();
        EXPECT_FALSE(page->couponError());
        EXPECT_FALSE(page->errorLine()->isVisible());
        EXPECT_TRUE(page->couponInput()->applyButton()->isVisible());
    }
    // Checked outside the branches on purpose: a refused code must not leave extra time on the
    // page either.
    EXPECT_EQ(page->extraTimeApplied(), row.days > 0);
    EXPECT_EQ(page->daysLine()->isVisible(), row.days > 0);
    if (row.days > 0) {
        // BONUS7 adds 7 days to the plan's 30, so the final figure is 37 while the plan's own 30
        // stays on show next to it.
        EXPECT_EQ(page->finalDaysLabel()->text(), QString::number(row.days));
        EXPECT_EQ(page->planDaysLabel()->text(), QString::number(kVipMonthDays));
        // Extra time is a valid result but not a discount, so the price stays at the full 3990
        // cents.
        EXPECT_FALSE(page->discountApplied());
        EXPECT_EQ(page->totalLabel()->text(),
                  formatCurrencyCents(QStringLiteral("rmb"), kVipMonthCents));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CouponOutcomes,
    ::testing::Values(OutcomeRow{"ExtraDays", "BONUS7", true, "", kVipMonthDays + 7},
                      OutcomeRow{"BelowMinimum", "BIG100", false, "minimum_amount_required_coupon",
                                 0},
                      OutcomeRow{"Inactive", "OLDCODE", false, "inactive_coupon", 0},
                      OutcomeRow{"Unknown", "NOSUCHCODE", false, "invalid_coupon", 0},
                      OutcomeRow{"OnlyBlanks", "  ", false, "invalid_coupon", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CouponCheck, EmptyFieldSendsNothingAndOneCodeIsKeptOnce)
{
    StorePage *page = openStore(kVipMonth);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    applyCode(page, QString());
    // The page refuses an empty field by itself. The check still counts as done, which is what
    // lets applyCode() return, and the error is set without a request.
    EXPECT_TRUE(couponRequests().isEmpty());
    EXPECT_TRUE(page->couponError());
    EXPECT_EQ(page->errorLabel()->text(), translated("required_field_empty"));

    applyCode(page, QStringLiteral("SAVE20"));
    ASSERT_TRUE(page->couponValid());
    // Runs the check directly on a field that already holds an accepted code. The service is asked
    // a second time, but the list must not end up with SAVE20 twice.
    runTask(page->validateCoupon());
    EXPECT_EQ(couponRequests().size(), 2);
    EXPECT_EQ(page->checkedCoupons(), QStringList{QStringLiteral("SAVE20")});

    page->removeCoupon();
    processEvents();
    applyCode(page, QStringLiteral("OLDCODE"));
    // The refused code is not kept, and checking it must not bring back the SAVE20 that was
    // removed just before.
    EXPECT_TRUE(page->checkedCoupons().isEmpty());
}

TEST_F(CouponCheck, NotSignedInAsksForAnAccountAndSendsNothing)
{
    StorePage *page = openStore(kVipMonth, QStringLiteral("corvalen"), false);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    // The steps are done by hand because applyCode() waits for couponChecked(), which has to stay
    // false here.
    page->couponInput()->toggleButton()->click();
    processEvents();
    QTest::keyClicks(page->couponInput()->lineEdit(), QStringLiteral("SAVE20"));
    page->couponInput()->applyButton()->click();
    ASSERT_TRUE(waitUntil([&]() { return topDialog() != nullptr; }));
    EXPECT_TRUE(couponRequests().isEmpty());
    // The page must not stay locked behind the dialog: the attempt ends without counting as a
    // check.
    EXPECT_FALSE(page->busy());
    EXPECT_FALSE(page->couponChecked());
}

TEST_F(CouponCheck, RevokedSignInStillEndsThePopupAndTheBusyState)
{
    StorePage *page = openStore(kVipMonth);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    // The token is withdrawn only after the page has opened, so the app still takes the user as
    // signed in and sends the request, which the service then refuses.
    shop().revoke(QString::fromLatin1(demo::kDemoUserToken));
    page->couponInput()->toggleButton()->click();
    processEvents();
    QTest::keyClicks(page->couponInput()->lineEdit(), QStringLiteral("SAVE20"));
    page->couponInput()->applyButton()->click();
    processEvents();
    ASSERT_TRUE(waitUntil([&]() { return couponRequests().size() == 1; }));
    // The sign-out takes the page away later; by then its check must be over.
    QPointer<StorePage> alive(page);
    // Both flags are set inside the handler, at the moment of removal, because the page may
    // already be destroyed when the wait below looks again.
    bool removed = false;
    bool busyAtRemoval = false;
    // The handler refers to this test's locals: a page still mounted is removed only at
    // tear-down, after they are gone.
    const corvalen::testing::ScopedConnection watch(
        QObject::connect(page, &corvalen::toolkit::Page::removedFromTree, page, [&]() {
            removed = true;
            busyAtRemoval = alive && alive->busy();
        }));
    // The check may end in three ways: the page is removed, it is destroyed, or it stays and is no
    // longer busy. The pointer becomes null on destruction, so it is tested before each use.
    ASSERT_TRUE(waitUntil([&]() { return removed || !alive || !alive->busy(); }));
    EXPECT_FALSE(busyAtRemoval);
    if (alive && !removed) {
        EXPECT_FALSE(alive->busy());
        EXPECT_FALSE(alive->couponValid());
    }
    // No busy popup is left anywhere in the stack.
    EXPECT_TRUE(waitUntil([&]() {
        // The whole stack is searched, not just the top, because a popup left behind could lie
        // under a route that the sign-out has opened.
        for (auto *route : ui->root->rootNavigator()->routes())
            if (qobject_cast<LoadingPopupView *>(route->page()))
                return false;
        return true;
    }));
}

TEST_F(CouponCheck, WithoutAContextNothingIsSentAndNoCallbackRuns)
{
    StoreModel model;
    // Both callbacks set the same flag, so a call to either one makes the test fail.
    bool called = false;
    UserModelErrorHandler failed = [&](std::exception_ptr) { called = true; };
    std::function<void(const Json &)> done = [&](const Json &) { called = true; };
    // The body is a complete one with a real code, which leaves the null context below as the
    // reason why nothing is sent.
    const Json body =
        couponCheckBody(storePlan("1", "vip", 3990, 1), 1, {QStringLiteral("SAVE20")});
    ASSERT_TRUE(runTask(checkCoupon(model, nullptr, failed, body, done)));
    EXPECT_FALSE(called);
    EXPECT_TRUE(couponRequests().isEmpty());
}

// An answer given to the page as raw JSON, with the state that must follow from it.
struct ResultRow {
    const char *name;
    const char *result;
    bool valid;
    // In cents. A value of 0 is a discount down to nothing and differs from no value at all.
    std::optional<qint64> finalCents; // none without a discount
    const char *days;                 // "" without extra time
};

class CouponResults : public StoreFixture, public ::testing::WithParamInterface<ResultRow> {};

TEST_P(CouponResults, AppliedInOneGo)
{
    const ResultRow &row = GetParam();
    StorePage *page = openStore(kVipMonth);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&]() { return page->selectedPlan().has_value(); }));
    // The accepting answers do not name the code, so the field is filled first to give the page
    // one to keep. The text is set directly and nothing is sent.
    page->couponInput()->lineEdit()->setText(QStringLiteral("CODE"));
    page->applyCouponResult(Json::parse(row.result), QStringLiteral("rmb"));
    processEvents();
    EXPECT_TRUE(page->couponChecked());
    EXPECT_EQ(page->couponValid(), row.valid);
    EXPECT_EQ(page->checkedCoupons().size(), row.valid ? 1 : 0);
    EXPECT_EQ(page->discountApplied(), row.finalCents.has_value());
    // Looks at the first character of the string: it is the terminating zero when the row expects
    // no extra time.
    EXPECT_EQ(page->extraTimeApplied(), *row.days != 0);
    if (row.finalCents) {
        EXPECT_EQ(page->finalPriceCents(), *row.finalCents);
    }
    if (*row.days) {
        EXPECT_EQ(page->finalDays(), QString::fromLatin1(row.days));
    }
    if (!row.valid) {
        // The stored error is compared with the message key itself, not with its translated text.
        EXPECT_EQ(page->couponErrorText(), QStringLiteral("invalid_coupon"));
    }
}

// Times are in minutes and only whole days count: 44640 / 1440 is exactly 31, while 44639 falls
// one minute short and gives 30. Prices are in cents, so a discount of 1 leaves 3989. A discount
// of 0 is no discount. A discount without a final price counts as free, and amounts given only in
// another currency are passed over.
INSTANTIATE_TEST_SUITE_P(
    Rows, CouponResults,
    ::testing::Values(
        ResultRow{"NothingChanges",
                  R"({"extra_time":0,"discount_amounts":{"rmb":0},"final_prices":{"rmb":3990}})",
                  true, std::nullopt, ""},
        ResultRow{"ThirtyOneDays", R"({"extra_time":1440,"final_time":44640})", true, std::nullopt,
                  "31"},
        ResultRow{"ThirtyDays", R"({"extra_time":1440,"final_time":44639})", true, std::nullopt,
                  "30"},
        ResultRow{"Free", R"({"discount_amounts":{"rmb":3990},"final_prices":{"rmb":0}})", true, 0,
                  ""},
        ResultRow{"WholeCents", R"({"discount_amounts":{"rmb":1},"final_prices":{"rmb":3989}})",
                  true, 3989, ""},
        ResultRow{"NoFinalPriceIsFree", R"({"discount_amounts":{"rmb":3990}})", true, 0, ""},
        ResultRow{"OtherCurrencyOnly",
                  R"({"discount_amounts":{"usd":300},"final_prices":{"usd":0}})", true,
                  std::nullopt, ""},
        ResultRow{"RejectedCodes", R"({"invalid_coupons":[{"code":"CODE"}]})", false, std::nullopt,
                  ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A refusal as the service words it, and the message the user must get for it.
struct ReasonRow {
    const char *name;
    const char *data;
    const char *key;
    const char *amount; // the placeholder as shown, "" for none
};

// Needs no store page: the message is made from the answer and the currency alone.
class CouponReasons : public ::testing::TestWithParam<ReasonRow> {};

TEST_P(CouponReasons, ReasonToText)
{
    const ReasonRow &row = GetParam();
    QVariantMap params;
    // The amount is passed for the minimum message even when it is empty, since that text has a
    // placeholder to fill. The other messages take no parameter.
    if (QLatin1String(row.key) == QLatin1String("minimum_amount_required_coupon"))
        params.insert(QStringLiteral("amount"), QString::fromUtf8(row.amount));
    EXPECT_EQ(couponRefusalMessage(Json::parse(row.data), QStringLiteral("rmb")),
              translated(row.key, params));
}

// Each known reason has its own message; an unknown or absent reason falls back to invalid_coupon.
// The minimum is in currency units, not in cents as the prices of a check are: 99.95 must become
// 9995 cents, where cutting off the binary product would show ¥99.94. With an empty coupon list
// the minimum message appears without an amount.
INSTANTIATE_TEST_SUITE_P(
    Rows, CouponReasons,
    ::testing::Values(
        ReasonRow{"Inactive", R"({"reason":"inactive coupon"})", "inactive_coupon", ""},
        ReasonRow{"NotYetValid", R"({"reason":"not yet valid coupon"})", "not_yet_valid_coupon",
                  ""},
        ReasonRow{"UsedUp", R"({"reason":"coupon usage limit reached"})",
                  "usage_limit_reached_coupon", ""},
        ReasonRow{"UsedByUser", R"({"reason":"user usage limit reached"})",
                  "usage_limit_reached_user", ""},
        ReasonRow{"NotFirst", R"({"reason":"not first time buyer"})", "not_first_time_buyer_coupon",
                  ""},
        ReasonRow{"NotPaid", R"({"reason":"not paid user"})", "not_paid_user_coupon", ""},
        ReasonRow{"NoPlan", R"({"reason":"not found pid"})", "plan_not_found", ""},
        ReasonRow{
            "Minimum",
            R"({"reason":"below minimum order amount","invalid_coupons":[{"minimum_order_amount":{"rmb":100}}]})",
            "minimum_amount_required_coupon", ": ¥100"},
        // Currency units written as decimals are taken as written: 99.95 × 100 is 9994.999… in
        // binary.
        ReasonRow{
            "MinimumWithCents",
            R"({"reason":"below minimum order amount","invalid_coupons":[{"minimum_order_amount":{"rmb":99.95}}]})",
            "minimum_amount_required_coupon", ": ¥99.95"},
        ReasonRow{
            "MinimumOfAFewCents",
            R"({"reason":"below minimum order amount","invalid_coupons":[{"minimum_order_amount":{"rmb":0.29}}]})",
            "minimum_amount_required_coupon", ": ¥0.29"},
        ReasonRow{"MinimumMissing",
                  R"({"reason":"below minimum order amount","invalid_coupons":[]})",
                  "minimum_amount_required_coupon", ""},
        ReasonRow{"Other", R"({"reason":"something else"})", "invalid_coupon", ""},
        ReasonRow{"None", R"({"status":"fail"})", "invalid_coupon", ""}),
    [](const auto &info) { return std::string(info.param.name); });
