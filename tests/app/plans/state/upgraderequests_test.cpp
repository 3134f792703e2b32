// The upgrade quote and cancel requests and their access-model operations, against the
// demo service (both API modes) and a server that keeps the raw bodies.
#include <set>

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QSignalSpy>

#include "app/account/state/usermodel.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/upgraderequests.h"
#include "tests/app/service/api_env.h"
#include "tests/support/userrecords.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/upgrades.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace upgraderequests_test {

// What the callbacks of one quote heard.
struct QuoteLog {
    // Every call of a callback adds an entry, so a test can tell no answer, one answer and a
    // repeated answer apart.
    std::vector<Json> quotes;
    QStringList errors;
};

// Runs the account and access models against a demo service in the same process, so a test can
// compare what the app heard with what the service recorded. Revoked sign-ins land in m_revoked
// instead of being acted on.
class UpgradeRequestEnv : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        // Port 0 lets the system choose a free port, and a returned 0 means that listening failed.
        // A fatal failure here keeps the test body from running, though TearDown still does.
        ASSERT_NE(m_demo.listen(0), 0);
        useHost(m_demo.baseUrl());
        // A signed-in user: a revoked sign-in is the account's to handle.
        m_users = std::make_unique<UserModel>();
        // The model must report ready before the test user is set below.
        runTask(m_users->whenReady());
        UserRecord user = userRecord(QString::fromLatin1(demo::kDemoUserUid),
                                     QStringLiteral("demo"), m_token, {{"status", "ok"}});
        user.type = QStringLiteral("regular");
        user.oid = QString::fromLatin1(demo::kDemoSecondOid);
        // The quote test counts on these 20 days: they are the unused part of a 30-day order that
        // is traded in.
        user.endTime = QDateTime::currentDateTime().addDays(20);
        m_users->setUser(user);
        m_accesses = std::make_unique<AccessModel>();
        // The access model gets a plain pointer to the user model, which the fixture goes on
        // owning. That is why TearDown destroys the access model first.
        m_accesses->setUserModel(m_users.get());
        RemoteConfig::shared().hooks().hasNavigatorContext = []() { return true; };
        setRevokedSignInAction([this](const QString &m) { m_revoked.append(m); });
    }
    void TearDown() override
    {
        m_accesses.reset();
        m_users.reset();
        // The action captures this fixture and is registered outside it, so it has to be cleared
        // before the fixture is gone. The navigator hook below sits in the shared configuration
        // and would otherwise carry over into later tests.
        setRevokedSignInAction({});
        RemoteConfig::shared().hooks().hasNavigatorContext = {};
        ApiEnv::TearDown();
    }

    // Runs one quote to its end and returns what its callbacks heard. Both callbacks hold a
    // reference to the local log, which works because runTask finishes the request before the log
    // is returned.
    QuoteLog quote(const char *fromOid, int devices, std::optional<QString> pid)
    {
        QuoteLog log;
        std::function<void(const Json &)> done = [&log](const Json &data) {
            log.quotes.push_back(data);
        };
        UserModelErrorHandler failed = [&log](std::exception_ptr e) {
            // The placeholder keeps an error without a message visible in the log, where an empty
            // list means that no error came.
            log.errors.append(userModelErrorMessage(e).value_or(QStringLiteral("<none>")));
        };
        runTask(quoteUpgrade(*m_accesses, QString::fromLatin1(fromOid), devices, std::move(pid),
                             m_token, std::move(done), std::move(failed)));
        return log;
    }
    QList<QJsonObject> sent(const char *path) const
    {
        // The const_cast lets this helper stay const. It is well defined because m_demo itself is
        // not a const object.
        return demo::DemoAccounts::of(const_cast<demo::DemoService &>(m_demo))
            .requestsTo(QString::fromLatin1(path));
    }

    demo::DemoService m_demo;
    std::unique_ptr<UserModel> m_users;
    std::unique_ptr<AccessModel> m_accesses;
    QString m_token = QString::fromLatin1(demo::kDemoUserToken);
    QStringList m_revoked;
};

// One quote and the body it must produce. The devices field is the input and link is the text
// expected for it, so a count that must be left out has a null link.
struct QuoteRow {
    const char *name;
    const char *mode;
    const char *path;
    int devices;
    const char *pid;  // nullptr: no target plan
    const char *link; // nullptr: not sent
};

class UpgradeQuoteRequest : public UpgradeRequestEnv,
                            public ::testing::WithParamInterface<QuoteRow> {};

TEST_P(UpgradeQuoteRequest, SendsTheTargetAndTheTotalDevicesOnlyWhenGiven)
{
    const auto &row = GetParam();
    m_client->hostState().apiMode = QString::fromLatin1(row.mode);
    demo::DemoUpgrades::of(m_demo).setQuoteKind(demo::DemoQuoteKind::Priced);
    // The spy is attached before the quote, so a change notified at any moment of the request is
    // counted.
    QSignalSpy changes(m_accesses.get(), &AccessModel::changed);
    const QuoteLog log =
        quote(demo::kDemoSecondOid, row.devices,
              row.pid ? std::optional(QString::fromLatin1(row.pid)) : std::nullopt);

    const auto requests = sent(row.path);
    // Fatal on purpose, since the next line reads the first request.
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject &r = requests[0];
    EXPECT_EQ(r.value(QStringLiteral("upgrading_from_oid")).toString(),
              QLatin1String(demo::kDemoSecondOid));
    EXPECT_EQ(r.value(QStringLiteral("token")).toString(), m_token);
    // Without a target plan the key itself must be absent; a null or empty pid would fail here.
    EXPECT_EQ(r.contains(QStringLiteral("pid")), row.pid != nullptr);
    if (row.pid) {
        EXPECT_EQ(r.value(QStringLiteral("pid")).toString(), QLatin1String(row.pid));
    }
    // An absent key would also read as an empty text further down, so presence is settled first.
    ASSERT_EQ(r.contains(QStringLiteral("link")), row.link != nullptr);
    if (row.link) {
        EXPECT_TRUE(r.value(QStringLiteral("link")).isString()) << "a decimal text, not a number";
        EXPECT_EQ(r.value(QStringLiteral("link")).toString(), QLatin1String(row.link));
    }
    if (row.pid) {
        ASSERT_EQ(log.quotes.size(), 1u) << log.errors.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(log.quotes[0].contains("discount"));
        EXPECT_TRUE(log.quotes[0].contains("price"));
    } else {
        // The demo cannot price no plan: the refusal comes as the service's own words.
        EXPECT_EQ(log.errors, QStringList{QStringLiteral("not found pid")});
    }
    EXPECT_EQ(changes.count(), 0) << "quote failures do not notify";
}

// A count of 3 goes out as "3", while 0 and -2 leave the link out. Mode "1" changes the path and
// keeps the same body fields.
INSTANTIATE_TEST_SUITE_P(
    Quote, UpgradeQuoteRequest,
    ::testing::Values(
        QuoteRow{"NoTargetNoDevices", "3", "/api/v3/pay/discount", 0, nullptr, nullptr},
        QuoteRow{"ThreeDevicesWhateverThePlanIncludes", "3", "/api/v3/pay/discount", 3, "201", "3"},
        QuoteRow{"NegativeCountIsNotSent", "3", "/api/v3/pay/discount", -2, "201", nullptr},
        QuoteRow{"LegacyPathInModeOne", "1", "/api/app/upgrade/discount", 2, "203", "2"}),
    [](const auto &info) { return std::string(info.param.name); });

// Amounts are in cents. The trade-in is about 1990 * 20 / 30 = 1327, so one device costs about
// 3990 - 1327 = 2663 and three cost 11970 - 1327 = 10643.
TEST_F(UpgradeRequestEnv, TheQuotePricesTheDevicesAfterTheTradeIn)
{
    demo::DemoUpgrades::of(m_demo).setQuoteKind(demo::DemoQuoteKind::Dynamic);
    const QuoteLog one = quote(demo::kDemoSecondOid, 1, QStringLiteral("201"));
    const QuoteLog three = quote(demo::kDemoSecondOid, 3, QStringLiteral("201"));
    ASSERT_EQ(one.quotes.size(), 1u);
    ASSERT_EQ(three.quotes.size(), 1u);
    const qint64 tradeIn = one.quotes[0]["discount"]["rmb"].get<qint64>();
    // 20 of the order's 30 days are left of 19.90.
    EXPECT_NEAR(double(tradeIn), 1990.0 * 20 / 30, 2);
    // The prices are compared exactly against the trade-in the service itself reported; the
    // tolerance above covers just the share of time left. The three-device price uses the first
    // quote's trade-in, so the credit must not grow with the devices.
    EXPECT_EQ(one.quotes[0]["price"]["rmb"].get<qint64>(), 3990 - tradeIn);
    EXPECT_EQ(three.quotes[0]["price"]["rmb"].get<qint64>(), 3 * 3990 - tradeIn);
    // The flag arrives as a text, so comparing it with a boolean would fail.
    EXPECT_EQ(three.quotes[0]["dynamic"], "true");
}

// An ordinary refusal goes to the failure callback and must leave the sign-in alone, unlike the
// invalid token in the next test.
TEST_F(UpgradeRequestEnv, ARefusedQuoteReachesTheFailureWithTheReason)
{
    const QuoteLog log = quote(demo::kDemoOldOid, 1, QStringLiteral("201"));
    EXPECT_TRUE(log.quotes.empty());
    EXPECT_EQ(log.errors, QStringList{QStringLiteral("order not upgradeable")});
    EXPECT_TRUE(m_revoked.isEmpty());
}

TEST_F(UpgradeRequestEnv, ARevokedQuoteGoesToTheAccountOnly)
{
    // The token is revoked at the service after the user was set, so the app still believes in its
    // sign-in when it asks.
    demo::DemoAccounts::of(m_demo).revoke(m_token);
    const QuoteLog log = quote(demo::kDemoSecondOid, 1, QStringLiteral("201"));
    EXPECT_EQ(m_revoked, QStringList{QStringLiteral("invalid token")});
    EXPECT_TRUE(log.quotes.empty());
}

struct CancelRow {
    const char *name;
    const char *mode;
    const char *path;
};

class UpgradeCancelRequest : public UpgradeRequestEnv,
                             public ::testing::WithParamInterface<CancelRow> {};

// Both calls must reach the service: two recorded requests show that the second false is the
// service's answer and not a local shortcut.
TEST_P(UpgradeCancelRequest, CancelsOnceThenAnswersFalseQuietly)
{
    m_client->hostState().apiMode = QString::fromLatin1(GetParam().mode);
    QSignalSpy changes(m_accesses.get(), &AccessModel::changed);
    const QString from = QString::fromLatin1(demo::kDemoPlanOid);
    EXPECT_EQ(runTask(cancelUpgrade(*m_accesses, from, m_token)), true);
    // Asks the service's own state, so a true result without a real cancellation would be caught.
    EXPECT_TRUE(demo::DemoUpgrades::of(m_demo).cancelled(from));
    EXPECT_EQ(runTask(cancelUpgrade(*m_accesses, from, m_token)), false)
        << "nothing left to cancel";
    const auto requests = sent(GetParam().path);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].value(QStringLiteral("upgrading_from_oid")).toString(), from);
    EXPECT_EQ(requests[0].value(QStringLiteral("token")).toString(), m_token);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(m_revoked.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cancel, UpgradeCancelRequest,
                         ::testing::Values(CancelRow{"Post", "3", "/api/v3/pay/cancel"},
                                           CancelRow{"LegacyPath", "1", "/api/app/upgrade/cancel"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A revoked token ends in false instead of an exception, the account hears the reason, and the
// upgrade at the service stays uncancelled.
TEST_F(UpgradeRequestEnv, ACancelRefusedAsInvalidTokenIsARevokedSignInAndFalse)
{
    demo::DemoAccounts::of(m_demo).revoke(m_token);
    QSignalSpy changes(m_accesses.get(), &AccessModel::changed);
    EXPECT_EQ(runTask(cancelUpgrade(*m_accesses, QString::fromLatin1(demo::kDemoPlanOid), m_token)),
              false);
    EXPECT_EQ(m_revoked, QStringList{QStringLiteral("invalid token")});
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(demo::DemoUpgrades::of(m_demo).cancelled(QString::fromLatin1(demo::kDemoPlanOid)));
}

TEST_F(UpgradeRequestEnv, AMissingTokenIsSentAsAnEmptyText)
{
    EXPECT_EQ(
        runTask(cancelUpgrade(*m_accesses, QString::fromLatin1(demo::kDemoPlanOid), std::nullopt)),
        false);
    const auto requests = sent("/api/v3/pay/cancel");
    ASSERT_EQ(requests.size(), 1);
    // Reading an absent key as text also gives an empty text, so the presence check is what tells
    // an empty token from a missing one.
    EXPECT_TRUE(requests[0].contains(QStringLiteral("token")));
    EXPECT_EQ(requests[0].value(QStringLiteral("token")).toString(), QString());
}

// The keys of the quote body in their order, read from the raw request.
class UpgradeQuoteBody : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        m_server.route(QStringLiteral("/api/v3/pay/discount"),
                       [this](const QHttpServerRequest &request) {
                           m_bodies.append(request.body());
                           return QHttpServerResponse(
                               QByteArray("application/json"),
                               QByteArray(R"({"data":{"status":"ok","discount":{"rmb":100}}})"));
                       });
        const quint16 port = m_server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
        useHost(localBase(port));
    }
    QHttpServer m_server;
    QByteArrayList m_bodies;
};

TEST_F(UpgradeQuoteBody, KeepsTheOrderOfItsKeys)
{
    const auto data = runTask(fetchUpgradeQuote(*m_client, QStringLiteral("ord-1"),
                                                QStringLiteral("tok"), QStringLiteral("203"), 4));
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["discount"]["rmb"], 100);
    ASSERT_EQ(m_bodies.size(), 1);
    // The parsed object has to keep the order of the raw text for this test to mean anything. The
    // expected order is not alphabetical, so a parser that sorts keys would make it fail.
    const Json body = Json::parse(m_bodies[0].toStdString());
    // The set is used for membership alone. Other keys in the body are skipped, so the test fixes
    // the relative order of these four and not their exact positions.
    const std::set<std::string> ourKeys{"upgrading_from_oid", "token", "pid", "link"};
    std::vector<std::string> ours;
    for (const auto &[key, value] : body.items())
        if (ourKeys.count(key))
            ours.push_back(key);
    EXPECT_EQ(ours, (std::vector<std::string>{"upgrading_from_oid", "token", "pid", "link"}));
    EXPECT_EQ(body["link"], "4");
}

} // namespace upgraderequests_test
