// The demo service's accounts as a user of the README meets them: every account signs in
// by the name and password the README lists, each token it hands out (sign-in, sign-up,
// guest) is accepted on every route that takes a token, orders paid in the demo show in
// the account's plans, and every name fits the app's own input rules.
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "app/account/state/inputrules.h"
#include "app/account/state/signin.h"
#include "app/account/state/signup.h"
#include "app/account/verificationcodes.h"
#include "tests/app/account/accountfixture.h"
#include "tools/demo-service/codes.h"
#include "tools/demo-service/credentials.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace {

// One route that takes a token, and the parameters that make it answer without changing
// an account (a code no one has, an order no one placed, ...).
struct TokenRoute {
    const char *path;
    Json params;
};

const std::vector<TokenRoute> &tokenRoutes()
{
    static const std::vector<TokenRoute> routes = {
        {"/api/v3/user/get", Json::object()},
        {"/api/v3/user/access/get", Json::object()},
        {"/api/v3/user/checkin", {{"skip_checkin", "true"}}},
        {"/api/v3/pay", {{"pid", "101"}, {"method", "creditcard"}, {"link", "0"}}},
        {"/api/v3/points/redeem", {{"pid", "no-such-plan"}}},
        {"/api/v3/user/points_history", Json::object()},
        {"/api/v3/store_credit/redeem", {{"cardno", "NO-SUCH-CODE"}}},
        {"/api/v3/plan/get", Json::object()},
        {"/api/v3/access/get", {{"oid", "ord-none"}}},
        {"/api/v3/user/plan/switch", {{"oid", "ord-none"}}},
        {"/api/v3/pay/discount", {{"upgrading_from_oid", "ord-none"}, {"pid", "203"}}},
        {"/api/v3/pay/cancel", {{"upgrading_from_oid", "ord-none"}}},
        {"/api/v3/coupons/validate",
         {{"pid", "101"}, {"link", "0"}, {"coupons", Json::array({"SAVE20"})}}},
    };
    return routes;
}

// The refusals the service gives a token it does not take.
bool refusesTheToken(const Json &reply)
{
    const Json data = reply.value("data", Json::object());
    const std::string reason =
        data.is_object() ? data.value("reason", std::string()) : std::string();
    return reason == "invalid token" || reason == "invalid user";
}

class DemoAccountsTest : public AccountFixture {
protected:
    // The token a sign-in with `account` and `password`, typed as on the login page, hands out.
    QString signIn(const QString &account, const QString &password,
                   std::optional<QString> tid = std::nullopt)
    {
        const auto record = runTask(requestSignIn(*m_client, password, account, std::move(tid)));
        EXPECT_TRUE(record.has_value()) << account.toStdString();
        return record ? record->token : QString();
    }

    Json askWith(const QString &token, const TokenRoute &route)
    {
        Json params = route.params;
        params["token"] = token.toStdString();
        return request(QString::fromLatin1(route.path), {.params = params});
    }

    // A plain GET from 127.0.0.1, as the demo's own pages are opened.
    int openDemoPage(const QString &path)
    {
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(m_demo.baseUrl() + path))));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
};

// ---- every issued token on every route -------------------------------------------------

enum class Source { SignIn, SignUp, Guest, Issued, EarlierRun, Unknown };

struct TokenRow {
    const char *name;
    Source source;
    const char *account; // typed as on the login page
    const char *password;
};

class TokenOnEveryRoute : public DemoAccountsTest, public ::testing::WithParamInterface<TokenRow> {
protected:
    QString tokenOf(const TokenRow &row)
    {
        switch (row.source) {
        case Source::SignIn:
            return signIn(QString::fromUtf8(row.account), QString::fromUtf8(row.password));
        case Source::SignUp: {
            const QString name = QString::fromUtf8(row.account);
            const QString code = demo::DemoCodes::of(m_demo).issue(name);
            const auto record = runTask(
                requestSignUp(*m_client, QString::fromLatin1(kAccountTypeUsername), std::nullopt,
                              code, QString(), false, QString::fromUtf8(row.password), name));
            EXPECT_TRUE(record.has_value());
            return record ? record->token : QString();
        }
        case Source::Guest: {
            const Json reply =
                request(QStringLiteral("/api/v3/guest/get"),
                        {.params = Json{{"security_version", "SV-1"}, {"sign", "S"}}});
            return QString::fromStdString(
                reply["data"]["guest"]["token"].value("token", std::string()));
        }
        case Source::Issued:
            return QString::fromUtf8(row.account);
        case Source::EarlierRun: {
            // What the service handed out before it was started again: the app keeps it.
            demo::DemoCredentials earlier;
            const demo::DemoAccount *account =
                earlier.findAccount(QString::fromUtf8(row.account), QString());
            EXPECT_TRUE(account);
            return account ? earlier.issueToken(account->uid) : QString();
        }
        case Source::Unknown:
            return QString::fromUtf8(row.account);
        }
        return {};
    }
};

TEST_P(TokenOnEveryRoute, IsAcceptedWhereverATokenIsAsked)
{
    const TokenRow &row = GetParam();
    const QString token = tokenOf(row);
    ASSERT_FALSE(token.isEmpty());
    for (const TokenRoute &route : tokenRoutes()) {
        SCOPED_TRACE(route.path);
        const Json reply = askWith(token, route);
        ASSERT_TRUE(reply.contains("data")) << reply.dump();
        if (row.source == Source::Unknown)
            EXPECT_TRUE(refusesTheToken(reply)) << reply.dump();
        else
            EXPECT_FALSE(refusesTheToken(reply)) << reply.dump();
    }
    if (row.source == Source::Unknown)
        return;
    // The same token is still accepted: no route above signed it out.
    EXPECT_FALSE(refusesTheToken(askWith(token, tokenRoutes().front())));
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenOnEveryRoute,
    ::testing::Values(TokenRow{"SignInVipTester", Source::SignIn, "vip_tester", "tester-pass-1"},
                      TokenRow{"SignInLapsed", Source::SignIn, "lapsed", "lapsed-pass-1"},
                      TokenRow{"SignInDrained", Source::SignIn, "drained", "drained-pass-1"},
                      TokenRow{"SignInAdmin", Source::SignIn, "site_admin", "admin-pass-1"},
                      TokenRow{"SignInAliceByName", Source::SignIn, "alice_b", "alice-pass-1"},
                      TokenRow{"SignInAliceByEmail", Source::SignIn, "alice@example.com",
                               "alice-pass-1"},
                      TokenRow{"SignInPhone", Source::SignIn, "13800138000", "phone-pass-1"},
                      TokenRow{"SignInSamuel", Source::SignIn, "samuel", "sam-pass-1"},
                      TokenRow{"SignUp", Source::SignUp, "newcomer_01", "newcomer-pass-1"},
                      TokenRow{"Guest", Source::Guest, nullptr, nullptr},
                      TokenRow{"IssuedBeforeTheStart", Source::Issued, "demo-token-10001", nullptr},
                      TokenRow{"IssuedByAnEarlierRun", Source::EarlierRun, "alice_b", nullptr},
                      TokenRow{"NeverIssued", Source::Unknown, "demo-token-40001-999", nullptr},
                      TokenRow{"ForgedSeal", Source::Unknown,
                               "demo-token-40001-608-abcdef-0123456789ab", nullptr}),
    [](const ::testing::TestParamInfo<TokenRow> &info) { return std::string(info.param.name); });

// A user at the device limit signs in by replacing one of the other devices; the token
// that sign-in hands out is then accepted like any other.
TEST_F(DemoAccountsTest, TheDeviceLimitAccountSignsInByReplacingADevice)
{
    const QString name = QStringLiteral("carol_m");
    const QString password = QStringLiteral("carol-pass-1");
    const auto devices = runTask(requestDeviceLimitCheck(*m_client, password, name));
    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 2) << "two devices, both other ones: at the limit";
    const QString tid = devices->first().toMap().value(QStringLiteral("id")).toString();
    const QString token = signIn(name, password, tid);
    ASSERT_FALSE(token.isEmpty());
    const Json checkin = askWith(token, {"/api/v3/user/checkin", Json::object()});
    EXPECT_EQ(checkin["data"].value("status", std::string()), "ok") << checkin.dump();
    EXPECT_FALSE(refusesTheToken(askWith(token, {"/api/v3/user/get", Json::object()})));
}

// A check-in keeps the user signed in: the user request after it still answers.
TEST_F(DemoAccountsTest, ACheckInOfAPasswordAccountKeepsItsTokenAndCountsForTheAccount)
{
    const QString token = signIn(QStringLiteral("alice_b"), QStringLiteral("alice-pass-1"));
    const Json done = askWith(token, {"/api/v3/user/checkin", Json::object()});
    EXPECT_EQ(done["data"].value("status", std::string()), "ok") << done.dump();
    EXPECT_EQ(done["data"].value("current_user_checkin_count", 0), 1);
    // Signed in again elsewhere, the account has already checked in this period.
    const QString second =
        signIn(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass-1"));
    const Json again = askWith(second, {"/api/v3/user/checkin", Json::object()});
    EXPECT_EQ(again["data"].value("reason", std::string()), "already checkin") << again.dump();
    EXPECT_EQ(
        askWith(token, {"/api/v3/user/get", Json::object()})["data"].value("status", std::string()),
        "ok");
}

// ---- orders paid in the demo ------------------------------------------------------------

TEST_F(DemoAccountsTest, AnOrderPaidInTheDemoIsListedWithTheAccountsPlans)
{
    const QString token = signIn(QStringLiteral("alice_b"), QStringLiteral("alice-pass-1"));
    const auto listed = [&](const QString &asking) {
        return askWith(asking, {"/api/v3/user/access/get", Json::object()})["data"]["accesses"];
    };
    EXPECT_TRUE(listed(token).empty()) << "alice starts without orders";

    // VIP for 90 days (¥99.00 for 2 devices), for 3 devices.
    const Json paid =
        askWith(token, {"/api/v3/pay", {{"pid", "202"}, {"method", "creditcard"}, {"link", "1"}}});
    ASSERT_EQ(paid["data"].value("status", std::string()), "ok") << paid.dump();
    const QString oid = QString::fromStdString(paid["data"].value("oid", std::string()));
    EXPECT_TRUE(listed(token).empty()) << "not listed while it is being paid";

    ASSERT_EQ(openDemoPage(QStringLiteral("/demo/pay/") + oid), 200);
    // The account's orders, whichever of its tokens asks.
    const QString second =
        signIn(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass-1"));
    for (const QString &asking : {token, second}) {
        const Json accesses = listed(asking);
        ASSERT_EQ(accesses.size(), 1u) << accesses.dump();
        const Json &order = accesses[0];
        EXPECT_EQ(order.value("oid", std::string()), oid.toStdString());
        EXPECT_EQ(order.value("state", std::string()), "enable");
        EXPECT_EQ(order.value("type", std::string()), "vip");
        EXPECT_EQ(order.value("link", 0), 3);
        // 9900 cents for 2 devices, for 3: 14850.
        EXPECT_EQ(Json::parse(order.value("payamount", std::string("{}"))).value("rmb", 0), 14850);
        // 90 days and 14 days of bonus, in seconds.
        EXPECT_EQ(order.value("time", 0LL), 104LL * 86400);
        EXPECT_TRUE(Json::parse(order.value("name", std::string("{}")))
                        .value("en", std::string())
                        .find("90 days") != std::string::npos);
        EXPECT_FALSE(order.value("end", std::string()).empty());
    }
    // Another account does not see it.
    const QString sam = signIn(QStringLiteral("samuel"), QStringLiteral("sam-pass-1"));
    EXPECT_TRUE(listed(sam).empty());
}

// ---- names within the input rules -------------------------------------------------------

TEST_F(DemoAccountsTest, EveryAccountsNamesAndPasswordFitTheAppsInputRules)
{
    int named = 0;
    for (const demo::DemoAccount &account : demo::DemoCredentials::of(m_demo).accounts()) {
        if (account.spec.password.isEmpty())
            continue; // the guest, who never signs in
        SCOPED_TRACE(account.uid.toStdString());
        const auto fits = [](const QString &text) { return text.size() >= 6 && text.size() <= 32; };
        EXPECT_TRUE(fits(account.spec.password)) << account.spec.password.toStdString();
        EXPECT_FALSE(isInvalidInput(account.spec.password));
        if (!account.spec.name.isEmpty()) {
            ++named;
            EXPECT_TRUE(fits(account.spec.name)) << account.spec.name.toStdString();
            EXPECT_FALSE(isInvalidInput(account.spec.name));
            EXPECT_EQ(classifyAccount(account.spec.name).type, QLatin1String(kAccountTypeUsername))
                << account.spec.name.toStdString();
        }
        if (!account.spec.email.isEmpty()) {
            EXPECT_TRUE(fits(account.spec.email));
            EXPECT_EQ(classifyAccount(account.spec.email).type, QLatin1String(kAccountTypeEmail));
        }
        if (!account.spec.phone.isEmpty()) {
            // Typed without its country code, the number is sent as the service keeps it.
            const AccountClassification typed = classifyAccount(account.spec.phone.mid(2));
            EXPECT_EQ(typed.type, QLatin1String(kAccountTypePhone));
            EXPECT_EQ(typed.account, account.spec.phone);
        }
    }
    EXPECT_GE(named, 8);
}

// The issue's case: a username account asks for a password reset code.
TEST_F(DemoAccountsTest, EveryUsernameCanAskForAPasswordResetCode)
{
    for (const char *name :
         {"vip_tester", "lapsed", "drained", "site_admin", "alice_b", "carol_m", "samuel"}) {
        SCOPED_TRACE(name);
        const auto reply = runTask(requestVerificationCode(
            *m_client, QStringLiteral("pass_set"), std::nullopt, QString::fromLatin1(name)));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->value("status", std::string()), "ok") << reply->dump();
        EXPECT_FALSE(demo::DemoCodes::of(m_demo).lastCode(QString::fromLatin1(name)).isEmpty());
    }
}

} // namespace
