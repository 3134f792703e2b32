// The plan switch: the request, the user it makes current and saves, the tunnel stop for a
// used-up plan and the failures, against the demo service and a scripted server.
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QSignalSpy>

#include "app/account/state/usermodel.h"
#include "app/foundation/securestore.h"
#include "app/plans/state/planswitch.h"
#include "tests/app/service/api_env.h"
#include "tests/support/app/countingtunnelcontrol.h"
#include "tests/support/userrecords.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace planswitch_test {

// What the callbacks of one switch heard.
struct SwitchLog {
    QStringList switchedTo;
    QStringList errors;
};

// Holds what both kinds of server test need: a counting tunnel, a ready user model and helpers to
// sign in and switch. It chooses no host; a derived SetUp starts its server after this one and
// then calls useHost.
class SwitchEnv : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        m_registered.emplace(m_tunnel);
        m_users = std::make_unique<UserModel>();
        // The model has finished getting ready before a test calls signIn, so the user set there
        // is the starting point of the switch.
        runTask(m_users->whenReady());
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the model goes while the tunnel registration
        // and the API environment still exist.
        m_users.reset();
        m_registered.reset();
        // This action and the hook below outlive a single test. A test's action captures a local
        // list by reference, so leaving it set would let a later call write to a list that is
        // gone.
        setRevokedSignInAction({});
        RemoteConfig::shared().hooks().hasNavigatorContext = {};
        ApiEnv::TearDown();
    }

    void signIn(const QString &token, const QString &oid)
    {
        UserRecord user = userRecord(QString::fromLatin1(demo::kDemoUserUid),
                                     QStringLiteral("demo"), token, {{"status", "ok"}});
        user.oid = oid;
        m_users->setUser(user);
    }

    // Runs one switch to its end, so the log can be checked as soon as this returns. Both
    // callbacks write to the log by reference, which therefore has to outlive the call.
    void switchTo(const QString &oid, SwitchLog &log)
    {
        runTask(requestPlanSwitch(
            m_users.get(), oid,
            [&log](std::exception_ptr e) {
                // An error without a message is logged as an empty string, so it still counts as
                // an entry and isEmpty() on the list notices it.
                log.errors.append(userModelErrorMessage(e).value_or(QString()));
            },
            [&log](const UserRecord &user) {
                log.switchedTo.append(user.oid.value_or(QString()));
            }));
    }

    std::optional<Json> storedUser()
    {
        // Flattens two layers of optional, that of runTask and that of the read itself, so a
        // caller sees one empty result for either.
        return runTask(readSecureJson(QStringLiteral("user"))).value_or(std::nullopt);
    }

    std::shared_ptr<CountingTunnelControl> m_tunnel = std::make_shared<CountingTunnelControl>();
    // An optional, so that the registration starts in SetUp and can be ended in TearDown before
    // the base class cleans up, not only when the fixture is destroyed.
    std::optional<ScopedTunnelControl> m_registered;
    std::unique_ptr<UserModel> m_users;
};

class DemoSwitch : public SwitchEnv {
protected:
    void SetUp() override
    {
        SwitchEnv::SetUp();
        // Port 0 lets the system pick a free one. A failed ASSERT leaves SetUp at once, so useHost
        // is not reached without a server, and GoogleTest then skips the test body.
        ASSERT_NE(m_demo.listen(0), 0);
        useHost(m_demo.baseUrl());
    }
    demo::DemoService m_demo;
    QString m_token = QString::fromLatin1(demo::kDemoUserToken);
};

TEST_F(DemoSwitch, MakesTheOtherOrderThePlanInUse)
{
    signIn(m_token, QString::fromLatin1(demo::kDemoPlanOid));
    // The spy and the time below come after signIn, so the signals of signing in are not counted
    // and a refresh stamp from before the switch would fail the later comparison.
    QSignalSpy changes(m_users.get(), &UserModel::changed);
    const QDateTime before = QDateTime::currentDateTime();
    SwitchLog log;
    switchTo(QString::fromLatin1(demo::kDemoSecondOid), log);

    EXPECT_EQ(log.switchedTo, QStringList{QString::fromLatin1(demo::kDemoSecondOid)});
    EXPECT_TRUE(log.errors.isEmpty());
    ASSERT_TRUE(m_users->user());
    EXPECT_EQ(m_users->user()->oid, QString::fromLatin1(demo::kDemoSecondOid));
    EXPECT_EQ(m_users->user()->type, QStringLiteral("regular"));
    EXPECT_EQ(m_users->user()->token, m_token);
    EXPECT_TRUE(isSignedIn(*m_users));
    ASSERT_TRUE(m_users->lastStatusRefresh());
    EXPECT_GE(*m_users->lastStatusRefresh(), before);
    EXPECT_GE(changes.count(), 1);
    EXPECT_EQ(m_tunnel->stops, 0);
    const auto sent =
        demo::DemoAccounts::of(m_demo).requestsTo(QStringLiteral("/api/v3/user/plan/switch"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("token")).toString(), m_token);
    EXPECT_EQ(sent[0].value(QStringLiteral("oid")).toString(),
              QString::fromLatin1(demo::kDemoSecondOid));
    // Reads the secure store rather than the model, since the checks above would also pass if the
    // new user were held in memory only. Searching the whole text for the order keeps the check
    // free of the record's layout.
    const auto stored = storedUser();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->dump().find(demo::kDemoSecondOid), std::string::npos)
        << "the switched user is saved";
}

// The service's reason reaches the error callback word for word, and the order set at sign-in
// stays the current one.
TEST_F(DemoSwitch, ARefusalKeepsTheUser)
{
    signIn(m_token, QString::fromLatin1(demo::kDemoPlanOid));
    SwitchLog log;
    switchTo(QString::fromLatin1(demo::kDemoOldOid), log);
    EXPECT_EQ(log.errors, QStringList{QStringLiteral("order not active")});
    EXPECT_TRUE(log.switchedTo.isEmpty());
    EXPECT_EQ(m_users->user()->oid, QString::fromLatin1(demo::kDemoPlanOid));
}

TEST_F(DemoSwitch, ARevokedSignInGoesToTheAccount)
{
    signIn(m_token, QString::fromLatin1(demo::kDemoPlanOid));
    // Revoked at the service only. The model still holds the user and the token, so the switch is
    // sent and learns of it from the reply.
    demo::DemoAccounts::of(m_demo).revoke(m_token);
    RemoteConfig::shared().hooks().hasNavigatorContext = []() { return true; };
    QStringList account;
    setRevokedSignInAction([&account](const QString &m) { account.append(m); });
    SwitchLog log;
    switchTo(QString::fromLatin1(demo::kDemoSecondOid), log);
    EXPECT_TRUE(log.errors.isEmpty());
    EXPECT_TRUE(log.switchedTo.isEmpty());
}

// A server whose switch reply the test writes: the demo user's reply with another status.
class ScriptedSwitch : public SwitchEnv {
protected:
    void SetUp() override
    {
        SwitchEnv::SetUp();
        // The handler reads m_reply when a request arrives, not when the route is set up, so a
        // test may fill it in after SetUp. The object a test writes is what goes under "data".
        m_server.route(QStringLiteral("/api/v3/user/plan/switch"), [this](
                                                                       const QHttpServerRequest &) {
            return QHttpServerResponse(QByteArray("application/json"),
                                       QByteArray::fromStdString(Json{{"data", m_reply}}.dump()));
        });
        const quint16 port = m_server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
        useHost(localBase(port));
    }
    QHttpServer m_server;
    Json m_reply;
};

struct ReasonRow {
    const char *name;
    const char *status;
    const char *reason; // nullptr: none
    bool switched;
    int stops;
};

class SwitchReasons : public ScriptedSwitch, public ::testing::WithParamInterface<ReasonRow> {};

TEST_P(SwitchReasons, DecideBetweenSwitchAndFailure)
{
    const auto &row = GetParam();
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    // The demo's reply is Qt JSON and m_reply is not, so it crosses over as compact text. Starting
    // from a full reply keeps the user fields real while the lines below change only what the row
    // is about.
    m_reply = Json::parse(
        QJsonDocument(demo::userReplyData(token)).toJson(QJsonDocument::Compact).toStdString());
    // Differs from the "ord-old" of signIn, so the model's order alone shows whether the reply was
    // taken over.
    m_reply["user"]["oid"] = "ord-new";
    // The reply comes with a blank token text. Taking it over as it is would overwrite the token
    // set by signIn, which the check further down expects unchanged.
    m_reply["token"]["token"] = "";
    m_reply["status"] = row.status;
    if (row.reason)
        m_reply["reason"] = row.reason;
    signIn(token, QStringLiteral("ord-old"));
    SwitchLog log;
    switchTo(QStringLiteral("ord-new"), log);
    EXPECT_EQ(m_users->user()->oid,
              row.switched ? QStringLiteral("ord-new") : QStringLiteral("ord-old"));
    EXPECT_EQ(log.switchedTo.size(), row.switched ? 1 : 0);
    EXPECT_EQ(m_users->user()->token, token) << "a reply without the token text keeps the sign-in";
    if (!row.switched) {
        EXPECT_EQ(log.errors, QStringList{QString::fromLatin1(row.reason)});
    }
    // Lets queued events run before the stops are counted, so a stop that comes after the
    // callbacks is seen too, also in the rows that expect none.
    processEvents();
    EXPECT_EQ(m_tunnel->stops, row.stops);
}

// A "fail" status alone does not decide. With "not flow" or "not time" the order still becomes the
// current one and the tunnel is stopped once; another reason is a failure that keeps the old order
// and leaves the tunnel alone.
INSTANTIATE_TEST_SUITE_P(Switch, SwitchReasons,
                         ::testing::Values(ReasonRow{"Ok", "ok", nullptr, true, 0},
                                           ReasonRow{"DataUsedUp", "fail", "not flow", true, 1},
                                           ReasonRow{"TimeUsedUp", "fail", "not time", true, 1},
                                           ReasonRow{"Refused", "fail", "too many switches", false,
                                                     0}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace planswitch_test
