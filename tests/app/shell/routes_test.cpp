/*
 * Checks where the app's router ends up for a location and what it makes of a route's arguments.
 * The tests that start an app root send its router to locations and compare the resulting location
 * with the page on top or the shell's whole stack, using small helpers that turn a page widget
 * into a name. The conversion tests need no app root: they fill a navigation state by hand with
 * query parameters and an extra value, pass it to the converter and look at one key of the result.
 * Wrongly typed values and a name that has no conversion are tested apart from the table.
 */
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/shell/homepage.h"
#include "app/shell/routepages.h"
#include "app/shell/splashpage.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/userrecords.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/routeargs.h"

using namespace corvalen::app;
using corvalen::testing::AppRootFixture;
using corvalen::testing::processEvents;
using corvalen::toolkit::NavigationState;

namespace routes_test {

// The order of the questions matters: a route page answers with its route name, the home page with
// the fixed name "home", and any other widget with its object name. A null page fails both casts
// and gives an empty string, so a comparison fails with a readable difference instead of a crash.
QString pageName(QWidget *page)
{
    if (auto *r = qobject_cast<RoutePage *>(page))
        return r->routeName();
    if (qobject_cast<HomePage *>(page))
        return QStringLiteral("home");
    return page ? page->objectName() : QString();
}

QString topName(const AppRootFixture &f)
{
    return pageName(f.topPage());
}

// Names the shell navigator's pages in the order of its route list, bottom first: with the store
// open over home the result is "home", "store". Without a shell navigator the list is empty.
QStringList shellStack(const AppRootFixture &f)
{
    QStringList out;
    if (auto *shell = f.root->router()->shellNavigator())
        for (auto *r : shell->routes())
            out << pageName(r->page());
    return out;
}

TEST(AppRoutes, ThereAreThirtyOneRouteNames)
{
    // The list has to hold 29 names for the sum to be 31. "home" is one of the two counted on top:
    // it cannot be in the list, because the loop wants "/" plus the name for each entry while
    // home's location is a bare "/". A new child route changes this count and needs the number
    // raised here.
    EXPECT_EQ(childRouteNames().size() + 2, 31);
    for (const QString &name : childRouteNames())
        EXPECT_EQ(namedLocation(name), QLatin1Char('/') + name);
    EXPECT_EQ(namedLocation(QStringLiteral("home")), QStringLiteral("/"));
}

TEST(AppRoutes, BeforeStartupEverythingLandsOnInitUnlessInitialized)
{
    // With false the root stays at its start-up state, so the router begins at "/init" and not at
    // "/".
    AppRootFixture f(QStringLiteral("corvalen"), false);
    EXPECT_EQ(f.router().location(), QStringLiteral("/init"));
    EXPECT_EQ(topName(f), QStringLiteral("splash_page"));
    // No extra value goes along here, so the request for the store is turned back to "/init".
    f.router().go(QStringLiteral("/store"));
    EXPECT_EQ(f.router().location(), QStringLiteral("/init"));
    // The same request passes once the extra map says "initialized". The flag travels with the
    // navigation itself, so whoever leaves the start-up page has to send it along.
    f.router().go(QStringLiteral("/store"), QVariantMap{{QStringLiteral("initialized"), true}});
    EXPECT_EQ(f.router().location(), QStringLiteral("/store"));
    // With the flag set, "/init" is no longer a place to stay: the router goes on to "/".
    f.router().go(QStringLiteral("/init"), QVariantMap{{QStringLiteral("initialized"), true}});
    EXPECT_EQ(f.router().location(), QStringLiteral("/"));
}

TEST(AppRoutes, AfterStartupInitGoesHome)
{
    // The default arguments give a root that has finished starting, so the navigations below need
    // no "initialized" flag.
    AppRootFixture f;
    EXPECT_EQ(f.router().location(), QStringLiteral("/"));
    f.router().go(QStringLiteral("/init"));
    EXPECT_EQ(f.router().location(), QStringLiteral("/"));
    EXPECT_EQ(topName(f), QStringLiteral("home"));
    // Only the page is compared for "/home", so this test does not settle which location the
    // router reports afterwards.
    f.router().go(QStringLiteral("/home"));
    EXPECT_EQ(topName(f), QStringLiteral("home"));
}

TEST(AppRoutes, SignedInUsersAreSentFromTheSignInPagesToTheirAccount)
{
    AppRootFixture f;
    // The user is set in the root's own model, the one that belongs to the router under test; a
    // separately made UserModel would leave the redirects untouched.
    auto *users = f.root->models()->lookup<UserModel>();
    users->setUser(corvalen::testing::userRecord(QStringLiteral("12"), QStringLiteral("ann"),
                                                 QStringLiteral("tok"), {{"status", "ok"}}));
    // These three pages serve to sign in, so a signed-in user gets the account page for each. The
    // name is streamed into the message because the loop would otherwise not tell which location
    // failed.
    for (const char *name : {"/login", "/code", "/register"}) {
        f.router().go(QString::fromLatin1(name));
        EXPECT_EQ(f.router().location(), QStringLiteral("/account")) << name;
    }
    // Signing out has to lift the redirect again. Without this half, a router that sent everybody
    // to the account page would pass as well.
    users->clearUser();
    f.router().go(QStringLiteral("/login"));
    EXPECT_EQ(f.router().location(), QStringLiteral("/login"));
}

TEST(AppRoutes, StoreStacksOnHomeAndBackReturnsHome)
{
    AppRootFixture f;
    f.router().go(QStringLiteral("/store"));
    // The whole stack is compared, not just the top: a store that replaced home would also be on
    // top, but would leave nothing for the back button to return to.
    EXPECT_EQ(shellStack(f), (QStringList{QStringLiteral("home"), QStringLiteral("store")}));
    corvalen::testing::saveScreenshot(&f.window, QStringLiteral("store_placeholder"));
    // Searched for inside the top page, so a back button of a page lower in the stack cannot be
    // picked up. The assertions after it end the test before a null or hidden button is clicked.
    auto *back = f.topPage()->findChild<QWidget *>(QStringLiteral("back_button"));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->isVisible());
    QTest::mouseClick(back, Qt::LeftButton);
    // Stack and location are both checked, since popping a page has to bring the router's location
    // back in step with what is shown.
    EXPECT_EQ(shellStack(f), QStringList{QStringLiteral("home")});
    EXPECT_EQ(f.router().location(), QStringLiteral("/"));
}

TEST(AppRoutes, BadArgumentsAndUnknownLocationsShowTheNotFoundPageWhoseButtonLeadsHome)
{
    AppRootFixture f;
    // The route exists and only its argument is wrong: "tokens" holds a string where a list is
    // wanted. The router answers with the not-found page, so the failed conversion does not reach
    // the caller as an exception.
    f.router().go(QStringLiteral("/unbind"),
                  QVariantMap{{QStringLiteral("tokens"), QStringLiteral("not a list")}});
    EXPECT_EQ(topName(f), QStringLiteral("not_found_page"));
    f.router().go(QStringLiteral("/no/such/place"));
    // The cast checks the page's type and also gives access to homeButton(), which the click below
    // needs.
    auto *page = qobject_cast<NotFoundPage *>(f.topPage());
    ASSERT_NE(page, nullptr);
    corvalen::testing::saveScreenshot(&f.window, QStringLiteral("not_found"));
    QTest::mouseClick(page->homeButton(), Qt::LeftButton);
    EXPECT_EQ(f.router().location(), QStringLiteral("/"));
    EXPECT_EQ(topName(f), QStringLiteral("home"));
}

// One row of the conversion table: the route whose conversion runs, its input as a query, an extra
// value or both, and the single key of the result to compare.
struct ConversionCase {
    // Becomes the last part of the test's name, so GoogleTest needs it unique in the table and
    // made of letters, digits and underscores only.
    const char *name;
    // Chooses the conversion. The path in the location is not consulted, so the two have to be
    // kept in agreement by hand.
    QString route;
    // Only the query part is used. An empty string yields no parameters, as in the rows that work
    // from the extra value alone.
    QString location;
    // Left as {} it is an invalid QVariant, meaning that the navigation carried no extra value.
    QVariant extra;
    QString key;
    // An invalid QVariant means the key should be missing, because value() returns just that for
    // an unknown key. That differs from an empty string: without a query, register has no "sub"
    // but has an empty "username".
    QVariant expected;
};

class RouteConversions : public ::testing::TestWithParam<ConversionCase> {};

// Copies the row's input into a fresh state, runs the conversion and compares one key, so a row
// says nothing about the other keys of its result.
TEST_P(RouteConversions, ConvertAsTheTableSays)
{
    const ConversionCase &c = GetParam();
    NavigationState s;
    s.extra = c.extra;
    const QUrl url(c.location);
    // Full decoding turns "%20" into a blank before the conversion sees it: "12-34%20x5" arrives
    // as "12-34 x5", of which the register page keeps the digits "12345".
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        s.queryParameters.insert(item.first, item.second);
    const auto args = convertRouteArguments(c.route, s);
    // The result is empty for a name without a conversion, so it has to be checked before it is
    // dereferenced.
    ASSERT_TRUE(args);
    // The streamed text helps with plain values; a map has no string form, so for the payment and
    // phone rows it is empty.
    EXPECT_EQ(args->value(c.key), c.expected) << args->value(c.key).toString().toStdString();
}

// Builds a map inside a table row. Calls can be nested, which is how a payment map is put within
// the extra map. A key given twice keeps its last value.
QVariantMap extra(std::initializer_list<std::pair<QString, QVariant>> items)
{
    QVariantMap m;
    for (const auto &[k, v] : items)
        m.insert(k, v);
    return m;
}

// Rows for one route show its alternatives side by side. For nodes, "vip" gives tier 2, "regular"
// 1 and the unknown "x" 0. For code, dial code "1" and phone "5551234" join to "+15551234", and
// without a phone the key is missing. A device count of "3" becomes a number, while "abc" is
// dropped. For payments, a given map is the base: "oid" 2 laid over oid 1 and x 1 leaves oid 2 and
// x 1.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteConversions,
    ::testing::Values(
        ConversionCase{"registerCodeDigitsOnly",
                       QStringLiteral("register"),
                       QStringLiteral("/register?code=12-34%20x5"),
                       {},
                       QStringLiteral("code"),
                       QStringLiteral("12345")},
        ConversionCase{"registerOtherTypeIsRegister",
                       QStringLiteral("register"),
                       QStringLiteral("/register?type=other"),
                       {},
                       QStringLiteral("type"),
                       QStringLiteral("register")},
        ConversionCase{"registerPassSetKept",
                       QStringLiteral("register"),
                       QStringLiteral("/register?type=pass_set"),
                       {},
                       QStringLiteral("type"),
                       QStringLiteral("pass_set")},
        ConversionCase{"registerAccTypeDropped",
                       QStringLiteral("register"),
                       QStringLiteral("/register?accType=fax"),
                       {},
                       QStringLiteral("accType"),
                       QVariant()},
        ConversionCase{"registerSubSwitch",
                       QStringLiteral("register"),
                       QStringLiteral("/register?sub=ON"),
                       {},
                       QStringLiteral("sub"),
                       true},
        ConversionCase{"registerSubAbsent",
                       QStringLiteral("register"),
                       QStringLiteral("/register"),
                       {},
                       QStringLiteral("sub"),
                       QVariant()},
        ConversionCase{"registerUsernameEmpty",
                       QStringLiteral("register"),
                       QStringLiteral("/register"),
                       {},
                       QStringLiteral("username"),
                       QStringLiteral("")},
        ConversionCase{"loginPrevFromQueryIgnored",
                       QStringLiteral("login"),
                       QStringLiteral("/login?prev=store"),
                       {},
                       QStringLiteral("prev"),
                       QStringLiteral("login")},
        ConversionCase{"loginPrevFromExtra", QStringLiteral("login"), QString(),
                       extra({{QStringLiteral("prev"), QStringLiteral("store")}}),
                       QStringLiteral("prev"), QStringLiteral("store")},
        ConversionCase{"codePrevDefault",
                       QStringLiteral("code"),
                       QStringLiteral("/code"),
                       {},
                       QStringLiteral("prev"),
                       QStringLiteral("code")},
        ConversionCase{"codePhoneBuilt",
                       QStringLiteral("code"),
                       QStringLiteral("/code?phone=5551234&dialCode=1&isoCode=US"),
                       {},
                       QStringLiteral("phone"),
                       extra({{QStringLiteral("phone"), QStringLiteral("+15551234")},
                              {QStringLiteral("isoCode"), QStringLiteral("US")},
                              {QStringLiteral("dialCode"), QStringLiteral("+1")}})},
        ConversionCase{"codeNoPhone",
                       QStringLiteral("code"),
                       QStringLiteral("/code"),
                       {},
                       QStringLiteral("phone"),
                       QVariant()},
        ConversionCase{"nodesVip",
                       QStringLiteral("nodes"),
                       QStringLiteral("/nodes?type=vip"),
                       {},
                       QStringLiteral("tier"),
                       2},
        ConversionCase{"nodesRegular",
                       QStringLiteral("nodes"),
                       QStringLiteral("/nodes?type=regular"),
                       {},
                       QStringLiteral("tier"),
                       1},
        ConversionCase{"nodesOther",
                       QStringLiteral("nodes"),
                       QStringLiteral("/nodes?type=x"),
                       {},
                       QStringLiteral("tier"),
                       0},
        ConversionCase{"storeDevicesNotANumber",
                       QStringLiteral("store"),
                       QStringLiteral("/store?devices=abc"),
                       {},
                       QStringLiteral("devices"),
                       QVariant()},
        ConversionCase{"storeDevicesNumber",
                       QStringLiteral("store"),
                       QStringLiteral("/store?devices=3"),
                       {},
                       QStringLiteral("devices"),
                       qint64(3)},
        ConversionCase{"paymentQrFromMode",
                       QStringLiteral("paymentPending"),
                       QStringLiteral("/paymentPending?mode=QRCODE"),
                       {},
                       QStringLiteral("qrcode"),
                       true},
        // Either flag asks for the QR code; an explicit "qrcode=0" does not take back the mode.
        ConversionCase{"paymentQrEitherFlag",
                       QStringLiteral("paymentPending"),
                       QStringLiteral("/paymentPending?mode=QRCODE&qrcode=0"),
                       {},
                       QStringLiteral("qrcode"),
                       true},
        ConversionCase{"paymentQrSwitchAlone",
                       QStringLiteral("paymentPending"),
                       QStringLiteral("/paymentPending?qrcode=on"),
                       {},
                       QStringLiteral("qrcode"),
                       true},
        ConversionCase{"paymentQrNeither",
                       QStringLiteral("paymentPending"),
                       QStringLiteral("/paymentPending?mode=link&qrcode=0"),
                       {},
                       QStringLiteral("qrcode"),
                       false},
        ConversionCase{"paymentUrlAsPayurl",
                       QStringLiteral("paymentPending"),
                       QStringLiteral("/paymentPending?url=u&oid=7"),
                       {},
                       QStringLiteral("payment"),
                       extra({{QStringLiteral("payurl"), QStringLiteral("u")},
                              {QStringLiteral("oid"), QStringLiteral("7")}})},
        ConversionCase{
            "paymentMapOverlaid", QStringLiteral("paymentPending"), QString(),
            extra({{QStringLiteral("payment"), extra({{QStringLiteral("oid"), QStringLiteral("1")},
                                                      {QStringLiteral("x"), 1}})},
                   {QStringLiteral("oid"), QStringLiteral("2")}}),
            QStringLiteral("payment"),
            extra({{QStringLiteral("oid"), QStringLiteral("2")}, {QStringLiteral("x"), 1}})},
        // Over a given map only the keys it has are replaced: none is added.
        ConversionCase{
            "paymentMapGainsNoKey", QStringLiteral("paymentPending"), QString(),
            extra({{QStringLiteral("payment"),
                    extra({{QStringLiteral("oid"), QStringLiteral("1")}})},
                   {QStringLiteral("payurl"), QStringLiteral("https://elsewhere.example/pay")},
                   {QStringLiteral("amount"), QStringLiteral("99000000")}}),
            QStringLiteral("payment"), extra({{QStringLiteral("oid"), QStringLiteral("1")}})},
        ConversionCase{"paymentMapUrlReplacesPayurl", QStringLiteral("paymentPending"), QString(),
                       extra({{QStringLiteral("payment"),
                               extra({{QStringLiteral("oid"), QStringLiteral("1")},
                                      {QStringLiteral("payurl"), QStringLiteral("a")}})},
                              {QStringLiteral("url"), QStringLiteral("b")}}),
                       QStringLiteral("payment"),
                       extra({{QStringLiteral("oid"), QStringLiteral("1")},
                              {QStringLiteral("payurl"), QStringLiteral("b")}})},
        ConversionCase{"statusLinkFromUrl",
                       QStringLiteral("paymentStatus"),
                       QStringLiteral("/paymentStatus?url=l"),
                       {},
                       QStringLiteral("link"),
                       QStringLiteral("l")},
        ConversionCase{"statusSuccessAbsent",
                       QStringLiteral("paymentStatus"),
                       QStringLiteral("/paymentStatus"),
                       {},
                       QStringLiteral("success"),
                       QVariant()},
        ConversionCase{"faqContainSwitch",
                       QStringLiteral("faq"),
                       QStringLiteral("/faq?contain=1"),
                       {},
                       QStringLiteral("contain"),
                       true},
        ConversionCase{"webPageDefaultUrl",
                       QStringLiteral("webPage"),
                       QStringLiteral("/webPage"),
                       {},
                       QStringLiteral("initUrl"),
                       QStringLiteral("")},
        ConversionCase{"redeemCode",
                       QStringLiteral("redeem"),
                       QStringLiteral("/redeem?code=AB"),
                       {},
                       QStringLiteral("code"),
                       QStringLiteral("AB")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RouteConversionErrors, ValuesOfTheWrongTypeAreRefused)
{
    NavigationState s;
    // The key is one the route knows; what is refused is a string in the place of a callback.
    s.extra = QVariantMap{{QStringLiteral("login"), QStringLiteral("not a callback")}};
    EXPECT_THROW(convertRouteArguments(QStringLiteral("unbind"), s),
                 corvalen::toolkit::RouteArgumentError);
    // The extra map is replaced as a whole, so the login value from the step before plays no part
    // here.
    s.extra = QVariantMap{{QStringLiteral("setRecoveredCred"), 5}};
    EXPECT_THROW(convertRouteArguments(QStringLiteral("recoverUsername"), s),
                 corvalen::toolkit::RouteArgumentError);
    // The counterpart of the first case: same route and key, now with the right type. A
    // default-constructed callback is enough, so acceptance depends on the type and not on there
    // being something to call.
    s.extra = QVariantMap{{QStringLiteral("login"), QVariant::fromValue(DeviceLoginCallback())}};
    EXPECT_TRUE(
        convertRouteArguments(QStringLiteral("unbind"), s)->contains(QStringLiteral("login")));
    // A name without a conversion gives an empty result and does not throw, so callers can tell an
    // unknown route from bad arguments. The extra map left over from the step above makes no
    // difference.
    EXPECT_FALSE(convertRouteArguments(QStringLiteral("nothing"), s));
}

} // namespace routes_test
