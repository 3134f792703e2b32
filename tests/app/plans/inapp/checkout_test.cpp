// Checkout against the demo service: the order as it goes out in each API mode, the pay
// link handed to the desktop (any outside scheme), the QR mode, one order per double
// click, the popup that ends whatever the payment call did, and the method sheet.
#include <memory>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/checkout.h"
#include "app/plans/paymentmethodsheet.h"
#include "app/plans/paymentpendingpage.h"
#include "app/service/apiclient.h"
#include "app/ui/linkopening.h"
#include "app/ui/loadingpopup.h"
#include "app/ui/qrcodeview.h"
#include "platform/settings/settings.h"
#include "tests/app/content/qrdecode.h"
#include "tests/app/plans/paymentfixture.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace checkout_test {

// Builds a plan with just the fields the order code is tested on. link is the number of devices
// the plan itself covers, and an order asks only for those above it. The price stands in
// hundredths, both in the JSON and in rmb, so 1990 is 19.90.
PlanPrice planWithPid(const char *pid, qint64 link = 1)
{
    PlanPrice plan;
    plan.pid = QString::fromLatin1(pid);
    plan.type = QStringLiteral("regular");
    plan.link = link;
    plan.price = nlohmann::ordered_json{{"rmb", 1990}};
    plan.rmb = 1990;
    return plan;
}

// True when every needle occurs in `text`, each after the one before.
bool inOrder(const QString &text, const QStringList &needles)
{
    qsizetype from = 0;
    for (const QString &needle : needles) {
        const qsizetype at = text.indexOf(needle, from);
        if (at < 0)
            return false;
        // The search goes on behind the match, so needles cannot overlap and one listed twice has
        // to occur twice.
        from = at + needle.size();
    }
    return true;
}

// Shared with the test: a sheet left open answers when the window goes, after the test.
QCoro::Task<void> chooseInto(QPointer<QWidget> where, std::shared_ptr<std::optional<QString>> out)
{
    *out = co_await PaymentMethodSheet::choose(where);
}

// What a store page does with the sheet's answer, twice over as an impatient user would.
QCoro::Task<void> chooseThenPayTwice(QPointer<QWidget> where, std::optional<QString> *out,
                                     int *answers)
{
    *out = co_await PaymentMethodSheet::choose(where);
    // Counted before the early return, so a sheet closed without a choice counts as an answer too.
    ++*answers;
    if (!*out || !where)
        co_return;
    // Neither checkout is awaited here, so the second one starts while the first may still be in
    // flight.
    corvalen::toolkit::spawn(startCheckout(where, {}, 1, **out, planWithPid("103")));
    corvalen::toolkit::spawn(startCheckout(where, {}, 1, **out, planWithPid("103")));
}

// findChildren returns every popup view below the window, also one that is no longer mounted, so
// only the mounted ones are counted.
int loadingPopupsShown(QWidget *window)
{
    int shown = 0;
    for (const LoadingPopupView *view : window->findChildren<LoadingPopupView *>())
        if (view->mounted())
            ++shown;
    return shown;
}

} // namespace checkout_test

using namespace checkout_test;

// Base of the tests that need a window and the demo service. page() looks up the top page at every
// call, so after a checkout it can return the pending page instead of the page the order started
// from.
class CheckoutTest : public PaymentFixture {
protected:
    QWidget *page() const { return ui->topPage(); }
    void useApiMode(const char *mode) { m_client->hostState().apiMode = QString::fromLatin1(mode); }
};

// One order and the request it has to become. method is the means of payment, while httpMethod is
// the verb of the request and also decides where the test looks for the inOrder texts.
struct PayShapeCase {
    const char *name;
    const char *apiMode;
    const char *method;
    QStringList coupons;
    const char *path;
    const char *httpMethod;
    QStringList inOrder; // in the body (POST) or the query (GET)
};

class CheckoutPayShape : public CheckoutTest, public ::testing::WithParamInterface<PayShapeCase> {};

TEST_P(CheckoutPayShape, SendsTheOrderAndOpensThePayLink)
{
    const PayShapeCase &c = GetParam();
    // The API mode is set after signing in and before the checkout, because it decides which path
    // and verb the order takes.
    openSignedIn();
    useApiMode(c.apiMode);
    // Two devices above the plan's one.
    ASSERT_TRUE(runTask(
        startCheckout(page(), c.coupons, 3, QString::fromLatin1(c.method), planWithPid("103"))));
    // Exactly one request is required before first() is read, which needs a list that is not
    // empty.
    ASSERT_EQ(payments().payRequests().size(), 1);
    const QJsonObject sent = payments().payRequests().first();
    EXPECT_EQ(sent.value(QStringLiteral("path")).toString(), QString::fromLatin1(c.path));
    EXPECT_EQ(sent.value(QStringLiteral("method")).toString(), QString::fromLatin1(c.httpMethod));
    // A GET carries the order in its query and a POST in its body, so the text to search is picked
    // by the expected verb.
    const QString text =
        sent.value(QLatin1String(c.httpMethod) == QLatin1String("GET") ? QStringLiteral("query")
                                                                       : QStringLiteral("body"))
            .toString();
    // Only the listed fields and their order are checked; other fields may stand between them.
    EXPECT_TRUE(inOrder(text, c.inOrder)) << text.toStdString();
    ASSERT_EQ(payments().orders().size(), 2); // the seeded upgrade order and this one
    const demo::DemoPaymentOrder made = payments().orders().last();
    // A usdt order gets its pending page like the others, but no link is handed to the desktop.
    if (QLatin1String(c.method) == QLatin1String("usdt")) {
        EXPECT_TRUE(launcher->launched.isEmpty());
    } else {
        // The launch is waited for, so the test does not depend on it having happened by the time
        // the checkout task ends.
        ASSERT_TRUE(waitUntil([&]() { return !launcher->launched.isEmpty(); }));
        EXPECT_EQ(launcher->launched.first(), QUrl(made.payUrl));
        EXPECT_EQ(eventsNamed(QStringLiteral("launch_url_payment_link")).size(), 1u);
    }
    auto *pending = waitForTop<PaymentPendingPage>();
    ASSERT_NE(pending, nullptr);
    // The page has to carry the id the service gave this order, not that of the seeded one.
    EXPECT_EQ(pending->oid(), made.oid);
    EXPECT_EQ(pending->method(), QString::fromLatin1(c.method));
    EXPECT_EQ(loadingPopupsShown(&ui->window), 0);
}

// Mode 3 posts JSON with a null currency and the coupons as an array; mode 1 sends a GET query
// with an empty currency and the coupons joined by commas. The method usdt overrides the mode: it
// is posted even in mode 1. link is sent as text and holds the extra devices, 3 - 1 = 2.
INSTANTIATE_TEST_SUITE_P(
    Modes, CheckoutPayShape,
    ::testing::Values(
        PayShapeCase{"PostInModeThree",
                     "3",
                     "creditcard",
                     {},
                     "/api/v3/pay",
                     "POST",
                     {QStringLiteral(R"("token":"demo-token-10001")"),
                      QStringLiteral(R"("method":"creditcard")"), QStringLiteral(R"("pid":"103")"),
                      QStringLiteral(R"("currency":null)"), QStringLiteral(R"("link":"2")"),
                      QStringLiteral(R"("coupons":[])")}},
        PayShapeCase{
            "WebPaymentInModeOne",
            "1",
            "creditcard",
            {QStringLiteral("A"), QStringLiteral("B")},
            "/light/spy/pay/v2",
            "GET",
            {QStringLiteral(
                "pid=103&currency=&method=creditcard&link=2&token=demo-token-10001&coupons=A,B")}},
        PayShapeCase{"UsdtPostsEvenInModeOne",
                     "1",
                     "usdt",
                     {QStringLiteral("A")},
                     "/api/v3/pay",
                     "POST",
                     {QStringLiteral(R"("method":"usdt")"), QStringLiteral(R"("pid":"103")"),
                      QStringLiteral(R"("coupons":["A"])")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CheckoutTest, QrModeOpensNothingAndShowsTheLinkAsAReadableCode)
{
    openSignedIn();
    // The pid steers the demo service: "103" gets an ordinary order, while "qr" gets one whose
    // link is to be shown as a code instead of being opened.
    ASSERT_TRUE(
        runTask(startCheckout(page(), {}, 1, QStringLiteral("creditcard"), planWithPid("qr"))));
    auto *pending = waitForTop<PaymentPendingPage>();
    ASSERT_NE(pending, nullptr);
    const QString payUrl = payments().orders().last().payUrl;
    EXPECT_TRUE(launcher->launched.isEmpty());
    const auto logged = eventsNamed(QStringLiteral("payment_link"));
    ASSERT_EQ(logged.size(), 1u);
    const QUrl parsed(payUrl);
    // The logged address is put together from scheme, host and path alone, so the query of the pay
    // link stays out of the event.
    EXPECT_EQ(logged.front().parameters.value(QStringLiteral("url")).toString(),
              parsed.scheme() + QStringLiteral("://") + parsed.host() + parsed.path());
    ASSERT_TRUE(pending->showQr());
    ASSERT_NE(pending->qrView(), nullptr);
    // The drawn code is decoded back to text and has to give the whole link, not the shortened
    // form that was logged.
    EXPECT_EQ(decodeQr(pending->qrView()), payUrl);
    saveShot(&ui->window, QStringLiteral("payment_pending_qr_corvalen"));
}

TEST_F(CheckoutTest, APayLinkIntoTheAppIsNeitherLaunchedNorFollowed)
{
    openSignedIn();
    ASSERT_TRUE(runTask(
        startCheckout(page(), {}, 1, QStringLiteral("creditcard"), planWithPid("applink"))));
    auto *pending = waitForTop<PaymentPendingPage>();
    ASSERT_NE(pending, nullptr);
    // Pending events are run first, so that a launch or a page change still in the queue would
    // show up in the checks below.
    processEvents();
    EXPECT_TRUE(launcher->launched.isEmpty());
    EXPECT_TRUE(eventsNamed(QStringLiteral("launch_url_payment_link")).empty());
    EXPECT_EQ(ui->topPage(), pending);
    // The page keeps the link as it came, but the "status=success" in it changes nothing: the
    // payment is still pending.
    EXPECT_EQ(pending->payUrl(), QStringLiteral("corvalen://paymentStatus?status=success"));
}

struct PayLinkCase {
    const char *name;
    const char *payUrl;
    // When false, the test expects neither a launch nor an event, and logged is not looked at.
    bool launched;
    const char *logged; // the event's "url"
};
// GoogleTest finds this overload through the argument's type and prints the case name. Without it,
// a failure would show the struct as raw bytes.
void PrintTo(const PayLinkCase &c, std::ostream *os)
{
    *os << c.name;
}

class CheckoutPayLink : public CheckoutTest, public ::testing::WithParamInterface<PayLinkCase> {};

// Opening the pay link is the job: a web address goes to the browser, one of any other
// scheme to the desktop's handler for it (no setting needed), except what runs or reads
// the machine's own things, the app's own links and a text that is no address.
TEST_P(CheckoutPayLink, EveryOutsideSchemeIsOpenedButLocalOnes)
{
    const PayLinkCase &c = GetParam();
    openSignedIn();
    // The reply is built here and goes straight into handlePayResponse, so a case can use any link
    // without an order that makes the service return it.
    const nlohmann::ordered_json reply{{"oid", "9001"}, {"payurl", c.payUrl}, {"amount", "1990"}};
    ASSERT_TRUE(
        runTask(handlePayResponse(page(), reply, QStringLiteral("creditcard"), std::nullopt)));
    auto *pending = waitForTop<PaymentPendingPage>();
    ASSERT_NE(pending, nullptr);
    // The page shows the link exactly as the reply had it, also when it is not opened or is
    // written in capitals.
    EXPECT_EQ(pending->payUrl(), QString::fromLatin1(c.payUrl));
    if (c.launched) {
        ASSERT_TRUE(waitUntil([&]() { return !launcher->launched.isEmpty(); }));
        // Schemes are compared in lower case, so the row that begins with "HTTP" expects "http".
        EXPECT_EQ(launcher->launched.first().scheme(),
                  QUrl(QString::fromLatin1(c.payUrl)).scheme().toLower());
        const auto events = eventsNamed(QStringLiteral("launch_url_payment_link"));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.front().parameters.value(QStringLiteral("url")).toString(),
                  QString::fromLatin1(c.logged));
    } else {
        // There is no launch to wait for, so the queued events are run before checking that none
        // happened.
        processEvents();
        // The streamed text is evaluated only if the check fails, so first() is not called on an
        // empty list.
        EXPECT_TRUE(launcher->launched.isEmpty())
            << launcher->launched.first().toString().toStdString();
        EXPECT_TRUE(eventsNamed(QStringLiteral("launch_url_payment_link")).empty());
    }
    EXPECT_EQ(ui->topPage(), pending) << "nothing is followed inside the app";
}

// The logged text drops the query, as in the PaymentApp row, which loses its "?saId=10000007". In
// the two launched rows without "//", what follows the scheme ends before the first character that
// is not a letter: "mailto:pay@" becomes "mailto:pay". An allowed scheme is not enough by itself:
// https without a host is not opened, and neither is a text that has no scheme at all.
INSTANTIATE_TEST_SUITE_P(
    Schemes, CheckoutPayLink,
    ::testing::Values(
        PayLinkCase{"Https", "https://pay.example/order/9001", true,
                    "https://pay.example/order/9001"},
        PayLinkCase{"HttpInCapitals", "HTTP://pay.example/order/9001", true,
                    "http://pay.example/order/9001"},
        PayLinkCase{"PaymentApp", "alipays://platformapi/startapp?saId=10000007", true,
                    "alipays://platformapi/startapp"},
        PayLinkCase{"Wallet", "bitcoin:bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq?amount=0.1", true,
                    "bitcoin:bc"},
        PayLinkCase{"Ftp", "ftp://pay.example/order/9001", true, "ftp://pay.example/order/9001"},
        PayLinkCase{"Mail", "mailto:pay@shop.example?subject=9001", true, "mailto:pay"},
        PayLinkCase{"File", "file:///etc/passwd", false, ""},
        PayLinkCase{"InlineData", "data:text/html,<b>pay</b>", false, ""},
        PayLinkCase{"Script", "javascript:alert(1)", false, ""},
        PayLinkCase{"NetworkShare", "smb://pay.example/share/order", false, ""},
        PayLinkCase{"HelpViewer", "ghelp:///etc/passwd", false, ""},
        PayLinkCase{"OwnAppLink", "corvalen://paymentStatus?status=success", false, ""},
        PayLinkCase{"HttpsWithoutHost", "https:///order/9001", false, ""},
        PayLinkCase{"NoAddress", "TQ5ab7ZkGnUydJ3Vq8fXsYw2LmN4pRt6Cv", false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CheckoutTest, ADoubleClickOnPaySendsOneOrder)
{
    // The methods are set before the sheet opens. creditcard is listed first and is therefore the
    // preselected one, which the check of chosen below relies on.
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"payment_methods", "creditcard|usdt"}}}}, QStringLiteral("en"));
    openSignedIn();
    QPointer<QWidget> context = page();
    // The coroutine writes to these two locals through pointers, so the sheet has to answer before
    // the test returns. chooseInto shares its result instead, because its sheet may still be open
    // by then.
    std::optional<QString> chosen;
    int answers = 0;
    corvalen::toolkit::spawn(chooseThenPayTwice(context, &chosen, &answers));
    PaymentMethodSheet *sheet = nullptr;
    // The sheet is there only once the coroutine has opened it, and its pay button is needed for
    // the clicks, so both are waited for.
    ASSERT_TRUE(waitUntil([&]() {
        sheet = ui->window.findChild<PaymentMethodSheet *>();
        return sheet && sheet->payButton();
    }));
    // A double click and one more click all land on the same button, as from a user who does not
    // wait for a reaction.
    QTest::mouseDClick(sheet->payButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->payButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForTop<PaymentPendingPage>() != nullptr);
    processEvents();
    // Two things are checked apart: the sheet gives one answer for all the clicks, and of the two
    // checkouts started by that answer only one sends a request.
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(chosen, QStringLiteral("creditcard"));
    EXPECT_EQ(payments().payRequests().size(), 1);
}

struct NoCallbackCase {
    const char *name;
    // The store is already marked as paying, so the new checkout has to end without sending a
    // request.
    bool payBusy;
    // The demo user's token is revoked at the service after signing in, so the request is sent but
    // leads to no pending page.
    bool revoked;
};

class CheckoutWithoutCallback : public CheckoutTest,
                                public ::testing::WithParamInterface<NoCallbackCase> {};

TEST_P(CheckoutWithoutCallback, TheBusyPopupEndsWithThePaymentCall)
{
    openSignedIn();
    if (GetParam().payBusy)
        store()->setPaying(true);
    if (GetParam().revoked)
        accounts().revoke(QString::fromLatin1(demo::kDemoUserToken));
    ASSERT_TRUE(
        runTask(startCheckout(page(), {}, 1, QStringLiteral("creditcard"), planWithPid("103"))));
    processEvents();
    EXPECT_EQ(loadingPopupsShown(&ui->window), 0);
    // The flag has to end as it began: a checkout that was turned away must not clear the mark of
    // the payment already running, and one that ran must clear its own.
    EXPECT_EQ(store()->paying(), GetParam().payBusy);
    EXPECT_EQ(payments().payRequests().size(), GetParam().payBusy ? 0 : 1);
    EXPECT_EQ(qobject_cast<PaymentPendingPage *>(ui->topPage()), nullptr);
    // In the busy case the flag was set by hand and no payment will clear it, so the test does.
    store()->setPaying(false);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckoutWithoutCallback,
                         ::testing::Values(NoCallbackCase{"PayBusy", true, false},
                                           NoCallbackCase{"RevokedSignIn", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// One refused order and the text the user gets for it. Either key names a translated message, or
// raw holds the service's own words; raw is read only when key is none.
struct RefusalCase {
    const char *name;
    const char *apiMode; // "3": the app's pay request; "1": the web payment
    const char *pid;
    QStringList coupons;
    const char *refuseWith; // the reason the service is told to give; empty: what the order earns
    std::optional<const char *> key; // translated; none: the reason as it came
    const char *raw = "";
};

class CheckoutRefusal : public CheckoutTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CheckoutRefusal, ReachesTheFailureCallbackWithItsText)
{
    const RefusalCase &c = GetParam();
    openSignedIn();
    useApiMode(c.apiMode);
    // Stays empty until the failure callback runs, so the check further down shows that it was
    // called at all, not only what it said.
    std::optional<QString> message;
    // The callback writes to a local of this test, so the payment is run to its end with runTask
    // before the result is read.
    UserModelErrorHandler failed = [&message](std::exception_ptr e) {
        message = userModelErrorMessage(e);
    };
    bool succeeded = false;
    std::function<void(const Json &)> done = [&succeeded](const Json &) { succeeded = true; };
    const Json body = storeOrderBody(planWithPid(c.pid), 1, c.coupons);
    // The wanted reason travels in the payment method: "refuse:invalid bill" makes the demo
    // service refuse with "invalid bill". With an empty refuseWith the method is an ordinary one,
    // and the refusal comes from the order itself, such as an unknown plan or a bad coupon.
    const QString method = *c.refuseWith
                               ? QStringLiteral("refuse:") + QString::fromLatin1(c.refuseWith)
                               : QStringLiteral("creditcard");
    ASSERT_TRUE(runTask(checkoutPay(*store(), page(), failed, method, body, done)));
    EXPECT_FALSE(succeeded);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message,
              c.key ? translate(QString::fromLatin1(*c.key)) : QString::fromLatin1(c.raw));
    // The check above would also pass if translate returned the key itself, so this one demands a
    // real text. For a reason passed on as it came, it demands that the message is not empty.
    EXPECT_NE(*message, QString::fromLatin1(c.key ? *c.key : ""));
    // A refused payment has to release the flag too, or the next checkout would be turned away as
    // busy.
    EXPECT_FALSE(store()->paying());
}

// The API mode decides how much is translated. In mode 3 the coupon reasons have messages of their
// own, and a reason without one, such as "card declined", becomes "error_500". In mode 1 these
// same reasons reach the user as the service wrote them. An unknown plan reads the same in both
// modes. Four different reasons share "payment_gateway_error", while a wrong amount and a busy
// system have their own keys.
INSTANTIATE_TEST_SUITE_P(
    Reasons, CheckoutRefusal,
    ::testing::Values(
        RefusalCase{
            "CouponThroughPay", "3", "103", {QStringLiteral("BAD")}, "", "invalid_coupon_code"},
        RefusalCase{"CouponThroughWebPay",
                    "1",
                    "103",
                    {QStringLiteral("BAD")},
                    "",
                    std::nullopt,
                    "invalid coupon"},
        RefusalCase{"UnknownPlanThroughPay", "3", "missing", {}, "", "plan_not_found"},
        RefusalCase{"UnknownPlanThroughWebPay", "1", "missing", {}, "", "plan_not_found"},
        RefusalCase{
            "PaymentNotFound", "3", "103", {}, "not found payment", "payment_gateway_error"},
        RefusalCase{"InvalidBill", "1", "103", {}, "invalid bill", "payment_gateway_error"},
        RefusalCase{"InvalidInput", "3", "103", {}, "invalid input", "payment_gateway_error"},
        RefusalCase{"StoreDown", "1", "103", {}, "not connect redis", "payment_gateway_error"},
        RefusalCase{"InvalidAmount", "3", "103", {}, "invalid amount", "payment_invalid_amount"},
        RefusalCase{"SystemBusy", "1", "103", {}, "system busy", "payment_gateway_busy"},
        RefusalCase{
            "CouponNotFoundThroughPay", "3", "103", {}, "not found coupon", "coupon_not_found"},
        RefusalCase{"CouponNotFoundThroughWebPay",
                    "1",
                    "103",
                    {},
                    "not found coupon",
                    std::nullopt,
                    "not found coupon"},
        RefusalCase{"DuplicateCouponThroughPay",
                    "3",
                    "103",
                    {},
                    "found duplicate coupon",
                    "duplicate_coupon"},
        RefusalCase{"DuplicateCouponThroughWebPay",
                    "1",
                    "103",
                    {},
                    "found duplicate coupon",
                    std::nullopt,
                    "found duplicate coupon"},
        RefusalCase{"OtherThroughPay", "3", "103", {}, "card declined", "error_500"},
        RefusalCase{
            "OtherThroughWebPay", "1", "103", {}, "card declined", std::nullopt, "card declined"}),
    [](const auto &info) { return std::string(info.param.name); });

struct BodyCase {
    const char *name;
    int devices;
    const char *link;
};

class CheckoutBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(CheckoutBody, OrdersTheDevicesAboveThePlansOwn)
{
    // The plan covers 2 devices and link is what goes beyond them: 4 devices give "2", and 1
    // device gives "0" rather than a negative number.
    const PlanPrice plan = planWithPid("103", 2);
    // The whole text is compared, so the order of the keys counts, link has to be text and not a
    // number, and missing coupons are an empty array.
    EXPECT_EQ(storeOrderBody(plan, GetParam().devices, {}).dump(),
              R"({"pid":"103","currency":null,"link":")" + std::string(GetParam().link) +
                  R"(","coupons":[]})");
    // An upgrade counts devices the same way, but names the order it replaces where a new order
    // has its coupons.
    EXPECT_EQ(upgradeOrderBody(plan, GetParam().devices, QStringLiteral("ord-1")).dump(),
              R"({"pid":"103","currency":null,"link":")" + std::string(GetParam().link) +
                  R"(","upgrading_from_oid":"ord-1"})");
}

INSTANTIATE_TEST_SUITE_P(Devices, CheckoutBody,
                         ::testing::Values(BodyCase{"SameAsThePlan", 2, "0"},
                                           BodyCase{"FewerThanThePlan", 1, "0"},
                                           BodyCase{"TwoMore", 4, "2"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CheckoutItems, MapKeysInOrderAndOptionalOnesLeftOut)
{
    PlanPrice plan = planWithPid("103");
    plan.name = QStringLiteral("Regular");
    // item_category2 holds the devices the plan covers and item_variant those asked for, here 1
    // and 3. The quantity stays 1 whatever the number of devices, and the price is 1990 / 100 =
    // 19.9.
    EXPECT_EQ(
        checkoutItemMap(checkoutItemFor(plan, 3)).dump(),
        R"({"currency":"CNY","item_category":"regular","item_category2":"link-1","item_id":"103",)"
        R"("item_name":"Regular","item_variant":"link-3","price":19.9,"quantity":1})");
    // Without a pid and a type, the keys item_id and item_category have to disappear, not stay
    // behind as null or empty text.
    plan.pid.reset();
    plan.type = QString();
    EXPECT_EQ(
        checkoutItemMap(checkoutItemFor(plan, 1)).dump(),
        R"({"currency":"CNY","item_category2":"link-1","item_name":"Regular","item_variant":"link-1",)"
        R"("price":19.9,"quantity":1})");
}

TEST_F(CheckoutTest, BeginCheckoutCarriesValueCouponAndItems)
{
    openSignedIn();
    PlanPrice plan = planWithPid("103");
    // Longer than the 100 characters logEvent keeps of a text.
    const QString longName = QString(120, u'n');
    plan.name = longName;
    // The total is passed in hundredths, so 5970 is logged as 59.7. It is a separate argument,
    // while the item below keeps the plan's own price of 19.9.
    logBeginCheckout(QStringLiteral("A,B"), {checkoutItemFor(plan, 3)}, 5970);
    // The second call covers the other end: no coupon, no items and a total of 0.
    logBeginCheckout(std::nullopt, {}, 0);
    const auto logged = eventsNamed(QStringLiteral("begin_checkout"));
    ASSERT_EQ(logged.size(), 2u);
    const QVariantMap p = logged.front().parameters;
    EXPECT_DOUBLE_EQ(p.value(QStringLiteral("value")).toDouble(), 59.7);
    EXPECT_EQ(p.value(QStringLiteral("currency")).toString(), QStringLiteral("CNY"));
    EXPECT_EQ(p.value(QStringLiteral("coupon")).toString(), QStringLiteral("A,B"));
    // The items go as a list of maps, nothing cut.
    ASSERT_EQ(p.value(QStringLiteral("items")).typeId(), QMetaType::QVariantList);
    const QVariantList items = p.value(QStringLiteral("items")).toList();
    ASSERT_EQ(items.size(), 1);
    const QVariantMap item = items.front().toMap();
    EXPECT_EQ(item.value(QStringLiteral("currency")).toString(), QStringLiteral("CNY"));
    EXPECT_EQ(item.value(QStringLiteral("item_id")).toString(), QStringLiteral("103"));
    EXPECT_EQ(item.value(QStringLiteral("item_name")).toString(), longName);
    EXPECT_EQ(item.value(QStringLiteral("item_variant")).toString(), QStringLiteral("link-3"));
    EXPECT_DOUBLE_EQ(item.value(QStringLiteral("price")).toDouble(), 19.9);
    EXPECT_EQ(item.value(QStringLiteral("quantity")).toInt(), 1);
    // A missing coupon leaves the key out, but a total of 0 is still logged as a value.
    EXPECT_FALSE(logged.back().parameters.contains(QStringLiteral("coupon")));
    EXPECT_DOUBLE_EQ(logged.back().parameters.value(QStringLiteral("value")).toDouble(), 0);
}

struct SheetCase {
    const char *name;
    // None leaves the key out of the config altogether, which is not the same as an empty list of
    // methods.
    std::optional<const char *> methods;
    std::optional<const char *> recommended;
    QStringList expected;
    QStringList recommendedShown;
};

class PaymentSheet : public CheckoutTest, public ::testing::WithParamInterface<SheetCase> {};

TEST_P(PaymentSheet, OffersTheConfiguredMethods)
{
    const SheetCase &c = GetParam();
    Json config = Json::object();
    if (c.methods)
        config["payment_methods"] = *c.methods;
    if (c.recommended)
        config["rec_payment_methods"] = *c.recommended;
    RemoteConfig::shared().setRemoteConfig(Json{{"config", config}}, QStringLiteral("en"));
    openSignedIn();
    // "unset" stands for no answer yet. None cannot do so, because it is the real answer of a
    // sheet closed without a choice.
    const auto answer = std::make_shared<std::optional<QString>>(QStringLiteral("unset"));
    // A reference, so the checks below see what the coroutine writes later; the shared pointer
    // above keeps the value alive.
    const std::optional<QString> &chosen = *answer;
    corvalen::toolkit::spawn(chooseInto(page(), answer));
    PaymentMethodSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil(
        [&]() { return (sheet = ui->window.findChild<PaymentMethodSheet *>()) != nullptr; }));
    processEvents();
    EXPECT_EQ(sheet->methods(), c.expected);
    EXPECT_EQ(sheet->tiles().size(), c.expected.size());
    QStringList recommended;
    // The marked tiles are collected in the order shown, so the comparison also catches a mark on
    // the wrong tile.
    for (QWidget *tile : sheet->tiles())
        if (tile->findChild<QWidget *>(QStringLiteral("payment_method_recommended")))
            recommended.append(tile->property("method").toString());
    EXPECT_EQ(recommended, c.recommendedShown);
    saveShot(&ui->window, QStringLiteral("payment_method_sheet_") + QString::fromLatin1(c.name));
    // With no methods there is nothing to pay with: the sheet has no pay button and shows its
    // notice for the empty state. Closing it is what ends the wait, and the answer is then none.
    if (c.expected.isEmpty()) {
        EXPECT_EQ(sheet->payButton(), nullptr);
        ASSERT_NE(sheet->descriptionLabel(), nullptr);
        EXPECT_EQ(sheet->descriptionLabel()->objectName(), QStringLiteral("payment_method_empty"));
        QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&]() { return !chosen || *chosen != QStringLiteral("unset"); }));
        EXPECT_EQ(chosen, std::nullopt);
        return;
    }
    // The first method is selected from the start. The test clicks the last one before paying, so
    // an answer that ignored the click would show: with the configured list it has to be alipay,
    // not creditcard.
    EXPECT_EQ(sheet->selectedMethod(), c.expected.first());
    QTest::mouseClick(sheet->tiles().last(), Qt::LeftButton);
    EXPECT_TRUE(sheet->tiles().last()->property("selected").toBool());
    QTest::mouseClick(sheet->payButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return !chosen || *chosen != QStringLiteral("unset"); }));
    EXPECT_EQ(chosen, c.expected.last());
}

// The list is split at "|", and each name is trimmed and put in lower case, in the order of the
// config. paypal is recommended but not offered, so it adds no tile and no mark.
INSTANTIATE_TEST_SUITE_P(Config, PaymentSheet,
                         ::testing::Values(SheetCase{"none", std::nullopt, std::nullopt, {}, {}},
                                           SheetCase{"trimmed",
                                                     " CreditCard | USDT|alipay ",
                                                     "usdt|paypal",
                                                     {QStringLiteral("creditcard"),
                                                      QStringLiteral("usdt"),
                                                      QStringLiteral("alipay")},
                                                     {QStringLiteral("usdt")}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The picture of creditcard is named card.png, so the path cannot be made from the method name
// alone, as it can for usdt.
TEST(PaymentSheetImages, CreditCardUsesTheCardImage)
{
    EXPECT_EQ(PaymentMethodSheet::methodImagePath(QStringLiteral("creditcard")),
              QStringLiteral("assets/images/themes/corvalen/card.png"));
    EXPECT_EQ(PaymentMethodSheet::methodImagePath(QStringLiteral("usdt")),
              QStringLiteral("assets/images/themes/corvalen/usdt.png"));
}

TEST_F(CheckoutTest, SheetOfTheSecondBrand)
{
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"payment_methods", "creditcard|usdt"}, {"rec_payment_methods", "usdt"}}}},
        QStringLiteral("en"));
    // The brand is given at sign-in and the sheet is opened afterwards, so that it is drawn in
    // that brand's look for the picture saved below.
    openSignedIn(QStringLiteral("ruvo"));
    // Nobody answers this sheet, so it is still open when the test ends. The result is therefore
    // owned by the coroutine, and no local of the test is written to.
    corvalen::toolkit::spawn(chooseInto(page(), std::make_shared<std::optional<QString>>()));
    PaymentMethodSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil(
        [&]() { return (sheet = ui->window.findChild<PaymentMethodSheet *>()) != nullptr; }));
    EXPECT_EQ(sheet->tiles().size(), 2);
    saveShot(&ui->window, QStringLiteral("payment_method_sheet_ruvo"));
}
