// The account model against the demo service on 127.0.0.1: restoring the stored user,
// the status refresh and sign-out.
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include "app/account/state/usermodel.h"
#include "app/service/endpoints.h"
#include "app/service/requestsigner.h"
#include "tests/app/service/api_env.h"
#include "tests/support/app/countingtunnelcontrol.h"
#include "tests/support/buildpaths.h"
#include "tests/support/userrecords.h"
#include "toolkit/async/pendingwork.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;
namespace demo = corvalen::demo;

namespace {

// Runs the account model against a demo service in the test's own process. Tests put a record into
// secure storage with storeUser, start a model on it with restoredModel, and compare what the
// model does with the requests the service received.
class AccountService : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        // Port 0 lets the system pick a free port, and a returned 0 means that listening failed.
        // The base URL is read after this, once the port is known.
        ASSERT_NE(m_demo.listen(0), 0);
        useHost(m_demo.baseUrl());
        // A new user starts a check-in status request, whose reply notifies the user's
        // listeners; these counts leave it out.
        m_client->setFetchInProgress(QStringLiteral("checkin_stat"), true);
        m_registered.emplace(m_tunnel);
    }
    void TearDown() override
    {
        m_registered.reset();
        // The action is set through a free function and not kept in the fixture, so it is cleared
        // here to keep it out of the next test.
        setRevokedSignInAction({});
        ApiEnv::TearDown();
    }

    demo::DemoAccounts &accounts() { return demo::DemoAccounts::of(m_demo); }

    std::shared_ptr<CountingTunnelControl> m_tunnel = std::make_shared<CountingTunnelControl>();
    std::optional<ScopedTunnelControl> m_registered;

    // The stored form of a signed-in record, as the app would have written it.
    void storeUser(const QString &token, QSet<QString> roles = {}, Json data = {{"status", "ok"}})
    {
        // A signed-in record names this device's token, as the service's replies do.
        if (!data.empty() && !data.contains("token"))
            data["token"] = {{"id", demo::kDemoOwnTokenId}, {"token", token.toStdString()}};
        UserRecord user =
            userRecord(QStringLiteral("10001"), QStringLiteral("demo"), token, std::move(data));
        user.type = QStringLiteral("vip");
        user.roles = std::move(roles);
        user.endTime = QDateTime::currentDateTime().addDays(30);
        // An ASSERT here leaves only storeUser, not the test that called it: the failure is
        // recorded and the test goes on.
        ASSERT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                        QString::fromStdString(userToJson(user).dump())))
                        .value_or(false));
    }

    // Reads whatever storage holds at this moment, so storeUser has to come first. A second call
    // on the same storage acts like a restart of the app.
    std::unique_ptr<UserModel> restoredModel()
    {
        auto users = std::make_unique<UserModel>();
        runTask(users->whenReady());
        return users;
    }

    // A read that gives no result and an entry that isn't there both come back as no value.
    std::optional<Json> storedUser()
    {
        return runTask(readSecureJson(QStringLiteral("user"))).value_or(std::nullopt);
    }

    struct Outcome {
        int successes = 0;
        QStringList errors;
    };
    // The callbacks write through a reference, so the Outcome has to outlive the refresh. Errors
    // are kept as their message, which can be compared.
    static UserModel::RefreshUserOptions recording(Outcome &out)
    {
        UserModel::RefreshUserOptions options;
        options.onDone = [&out](const RefreshDoneValue &) { ++out.successes; };
        options.onError = [&out](std::exception_ptr e) {
            out.errors.append(endpointFailureMessage(e));
        };
        return options;
    }

    demo::DemoService m_demo;
};

TEST_F(AccountService, RestoresAStoredUser)
{
    storeUser(QString::fromLatin1(demo::kDemoUserToken));
    auto users = restoredModel();
    ASSERT_TRUE(users->user());
    EXPECT_TRUE(isSignedIn(*users));
    EXPECT_EQ(users->user()->token, QString::fromLatin1(demo::kDemoUserToken));
    EXPECT_EQ(currentUserToken(), QString::fromLatin1(demo::kDemoUserToken));
    EXPECT_TRUE(users->rememberedRoles().isEmpty());
}

TEST_F(AccountService, AStoredRecordWithoutDataGivesOnlyItsRoles)
{
    // An empty object makes storeUser leave out the token entry too. The role is remembered but
    // not granted, since no user is there to hold it.
    storeUser(QString::fromLatin1(demo::kDemoUserToken), {QStringLiteral("admin")}, Json::object());
    auto users = restoredModel();
    EXPECT_FALSE(users->user());
    EXPECT_FALSE(userHasRole(*users, QStringLiteral("admin")));
    EXPECT_TRUE(users->rememberedRoles().contains(QStringLiteral("admin")));
}

TEST_F(AccountService, AnUnreadableStoredUserIsIgnored)
{
    // Written past storeUser, which can only produce valid JSON.
    ASSERT_TRUE(
        runTask(writeSecure(QStringLiteral("user"), QStringLiteral("{not json"))).value_or(false));
    auto users = restoredModel();
    EXPECT_FALSE(users->user());
    EXPECT_TRUE(users->rememberedRoles().isEmpty());
}

TEST_F(AccountService, ARefreshInstallsAndSavesTheServersRecord)
{
    storeUser(QString::fromLatin1(demo::kDemoUserToken));
    auto users = restoredModel();
    Outcome out;
    auto options = recording(out);
    options.withDevices = true;
    runTask(users->refreshUserStatus(options));
    EXPECT_EQ(out.successes, 1);
    EXPECT_TRUE(out.errors.isEmpty()) << out.errors.join(QLatin1Char(';')).toStdString();
    ASSERT_TRUE(users->user());
    EXPECT_EQ(users->user()->oid, QString::fromLatin1(demo::kDemoPlanOid));
    EXPECT_EQ(users->user()->deviceCount, std::optional<int>(3));
    EXPECT_EQ(users->user()->point, 125);
    EXPECT_TRUE(users->lastStatusRefresh());
    EXPECT_TRUE(users->lastDevicesRefresh());
    const auto stored = storedUser();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["oid"], demo::kDemoPlanOid);
    EXPECT_EQ(m_tunnel->stops, 0);
    const auto sent = accounts().requestsTo(QStringLiteral("/api/v3/user/get"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("devices")).toBool(), true);

    // Without the device list the count stays what it was.
    runTask(users->refreshUserStatus({}));
    EXPECT_EQ(users->user()->deviceCount, std::optional<int>(3));
}

TEST_F(AccountService, AUsedUpPlanStaysSignedInAndStopsTheTunnel)
{
    storeUser(QString::fromLatin1(demo::kDemoExpiredToken));
    auto users = restoredModel();
    Outcome out;
    // The stored record still says ok with thirty days left, so the used-up plan can only be
    // learned from the reply. That reply counts as a success: onDone runs, and the user stays
    // signed in with the reason "not time".
    runTask(users->refreshUserStatus(recording(out)));
    EXPECT_EQ(out.successes, 1);
    EXPECT_TRUE(isSignedIn(*users));
    EXPECT_EQ(users->user()->data["reason"], "not time");
    EXPECT_EQ(userTypeOf(*users), QStringLiteral("free_purchased"));
    // The stop may still be queued when the refresh ends, so the events run before it is counted.
    processEvents();
    EXPECT_EQ(m_tunnel->stops, 1);
}

TEST_F(AccountService, MaxAgeHoldsARecentRefreshBack)
{
    storeUser(QString::fromLatin1(demo::kDemoUserToken));
    auto users = restoredModel();
    // This refresh sets the time that the next ones are measured against. With a maxAge of 300 s
    // it is still recent and no request goes out, so the count stays 1. With 0 ms it is already
    // too old and the count goes to 2.
    runTask(users->refreshUserStatus({}));
    UserModel::RefreshUserOptions held;
    held.maxAge = 300s;
    runTask(users->refreshUserStatus(held));
    EXPECT_EQ(accounts().requestsTo(QStringLiteral("/api/v3/user/get")).size(), 1);
    held.maxAge = 0ms;
    runTask(users->refreshUserStatus(held));
    EXPECT_EQ(accounts().requestsTo(QStringLiteral("/api/v3/user/get")).size(), 2);
    runTask(users->refreshUserStatus({}));
    EXPECT_EQ(accounts().requestsTo(QStringLiteral("/api/v3/user/get")).size(), 3)
        << "no maxAge always goes out";
}

struct RevokedCase {
    const char *name;
    bool inspect;
    bool signedIn;
    bool toOnError; // else held for the revoked sign-in handling (no screen tree here)
};

class RevokedRefresh : public AccountService, public ::testing::WithParamInterface<RevokedCase> {};

TEST_P(RevokedRefresh, GoesWhereTheOptionsSay)
{
    const auto &c = GetParam();
    // A failed status without a reason makes a record that isn't signed in but is still restored,
    // as its data isn't empty, so there is a token to refresh with.
    storeUser(QString::fromLatin1(demo::kDemoUserToken), {},
              c.signedIn ? Json{{"status", "ok"}} : Json{{"status", "fail"}});
    // Revoked on the service only; the model still holds the token and learns of it from the reply
    // "invalid token".
    accounts().revoke(QString::fromLatin1(demo::kDemoUserToken));
    auto users = restoredModel();
    ASSERT_EQ(isSignedIn(*users), c.signedIn);
    int notified = 0;
    // Connected after the restore, so only notices caused by the refresh are counted.
    QObject::connect(users.get(), &UserModel::changed, users.get(), [&notified]() { ++notified; });
    Outcome out;
    auto options = recording(out);
    options.checkRevoked = c.inspect;
    runTask(users->refreshUserStatus(options));
    EXPECT_EQ(out.errors,
              c.toOnError ? QStringList{QStringLiteral("invalid token")} : QStringList());
    EXPECT_EQ(out.successes, 0);
    EXPECT_EQ(notified, c.toOnError ? 1 : 0);
    EXPECT_FALSE(users->revokedDialogShown()) << "without a screen tree no dialog is due";
    EXPECT_EQ(users->user()->token, QString::fromLatin1(demo::kDemoUserToken))
        << "a failed refresh keeps the user";
    // No time is noted for a failed refresh, so it can't pass for a recent one when maxAge is
    // given.
    EXPECT_FALSE(users->lastStatusRefresh());
}

// The refusal is held only when the options ask for the check and somebody is signed in. If either
// is missing, it goes to onError as an ordinary failure.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RevokedRefresh,
    ::testing::Values(RevokedCase{"SignedInIsHeldForTheDialog", true, true, false},
                      RevokedCase{"NotInspectedIsAnError", false, true, true},
                      RevokedCase{"NobodySignedInIsAnError", true, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AccountService, AHeldReplyEndsAtTheTimeLimit)
{
    // The service in a process of its own, holding every user reply 6 s.
    QProcess held;
    held.start(
        corvalen::testing::binDir() + QStringLiteral("/demo-service"),
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--user-delay-ms=6000")});
    ASSERT_TRUE(held.waitForStarted(5000));
    // The run command's readiness line names the HTTP listener.
    const QString ready = QStringLiteral("HTTP listening on ");
    QString output;
    // The output may arrive in pieces. Waiting for the line break after the marker makes sure the
    // address isn't cut off in the middle, for example before the last digits of the port.
    while (!output.contains(ready) ||
           !output.mid(output.indexOf(ready)).contains(QLatin1Char('\n'))) {
        ASSERT_TRUE(held.waitForReadyRead(5000)) << output.toStdString();
        output += QString::fromUtf8(held.readAllStandardOutput());
    }
    const QString rest = output.mid(output.indexOf(ready) + ready.size());
    useHost(rest.left(rest.indexOf(QLatin1Char('\n'))).trimmed());

    storeUser(QString::fromLatin1(demo::kDemoUserToken));
    auto users = restoredModel();
    Outcome out;
    auto options = recording(out);
    // Well under the 6 s hold, so the time limit comes first. The bound of 5500 ms below leaves
    // room for a slow machine but still lies before the held reply could arrive.
    options.timeout = 2s;
    QElapsedTimer clock;
    clock.start();
    runTask(users->refreshUserStatus(options));
    EXPECT_LT(clock.elapsed(), 5500);
    EXPECT_EQ(out.successes, 0);
    ASSERT_EQ(out.errors.size(), 1);
    EXPECT_FALSE(out.errors[0].isEmpty());
    EXPECT_EQ(users->user()->token, QString::fromLatin1(demo::kDemoUserToken));
    // An earlier failed ASSERT skips this; then the QProcess destructor ends the process.
    held.kill();
    held.waitForFinished(5000);
}

TEST_F(AccountService, AnUnknownTokenFailsWithTheServersReason)
{
    auto users = restoredModel();
    // Installed directly, since nothing has to be restored here. The revoked check is switched off
    // below so that the refusal reaches onError whatever the sign-in state of this record.
    users->setUser(
        userRecord(QStringLiteral("5"), QStringLiteral("x"), QStringLiteral("no-such-token")));
    Outcome out;
    auto options = recording(out);
    options.checkRevoked = false;
    runTask(users->refreshUserStatus(options));
    EXPECT_EQ(out.errors, QStringList{QStringLiteral("invalid token")});
}

TEST_F(AccountService, AnOtherHostErrorReachesOnError)
{
    storeUser(QString::fromLatin1(demo::kDemoUserToken));
    auto users = restoredModel();
    // A host where nothing answers the user path.
    useHost(QStringLiteral("http://127.0.0.1:1"));
    Outcome out;
    auto options = recording(out);
    options.timeout = 3s;
    runTask(users->refreshUserStatus(options));
    EXPECT_EQ(out.successes, 0);
    ASSERT_EQ(out.errors.size(), 1);
    EXPECT_FALSE(out.errors[0].isEmpty());
}

struct SignOutCase {
    const char *name;
    bool admin;
    bool localOnly;
};

class SignOut : public AccountService, public ::testing::WithParamInterface<SignOutCase> {};

TEST_P(SignOut, ForgetsTheUserAsTheRoleSays)
{
    const auto &c = GetParam();
    const QString token = QString::fromLatin1(demo::kDemoUserToken);
    // The role decides what is left in storage: a plain user's entry is deleted, while an admin's
    // stays without its reply data, so the role is still known at the next start.
    storeUser(token, c.admin ? QSet<QString>{QStringLiteral("admin")} : QSet<QString>{});
    auto users = restoredModel();
    QSignalSpy signedOut(users.get(), &UserModel::signedOut);

    const Json before = storedUser().value_or(Json());
    ASSERT_TRUE(before.is_object());
    int done = 0;
    UserModel::SignOutOptions options;
    options.localOnly = c.localOnly;
    options.onDone = [&done]() { ++done; };
    runTask(users->signOut(options));
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(users->busy()) << "releasing the old token must not hold off the next sign-in";
    EXPECT_FALSE(users->user());
    EXPECT_FALSE(currentUser());
    EXPECT_EQ(signedOut.count(), 1) << "the plans hear of the sign-out";
    const auto stored = storedUser();
    if (c.admin) {
        ASSERT_TRUE(stored);
        // The stored form without its reply data: the rest of the record stays.
        EXPECT_EQ((*stored)["data"], Json::object());
        EXPECT_EQ((*stored)["roles"], Json::array({"admin"}));
        EXPECT_EQ((*stored)["token"], token.toStdString());
        EXPECT_EQ((*stored)["uid"], before["uid"]);
        EXPECT_EQ((*stored)["name"], before["name"]);
        EXPECT_EQ((*stored)["endTime"], before["endTime"]);
        EXPECT_TRUE(users->rememberedRoles().contains(QStringLiteral("admin")));
        // A second model on the same storage stands for the next start of the app. The emptied
        // data keeps the user from being restored.
        auto restarted = restoredModel();
        EXPECT_FALSE(restarted->user()) << "no user is restored";
        EXPECT_TRUE(restarted->rememberedRoles().contains(QStringLiteral("admin")));
    } else {
        EXPECT_FALSE(stored);
    }
    // The deletion is not awaited by the sign-out.
    const QString deletePath = QStringLiteral("/api/v3/user/token/delete");
    if (!c.localOnly) {
        EXPECT_TRUE(waitUntil([&]() { return accounts().isRevoked(token); }));
    }
    // A deletion the sign-out sent has its reply pending: once nothing is, it has arrived.
    EXPECT_TRUE(
        runTask(corvalen::toolkit::whenNoPendingWork(std::chrono::seconds(5))).value_or(false));
    processEvents();
    const auto deletions = accounts().requestsTo(deletePath);
    // An ASSERT, because the lines below read the first entry.
    ASSERT_EQ(deletions.size(), c.localOnly ? 0 : 1);
    if (!c.localOnly) {
        EXPECT_EQ(deletions[0].value(QStringLiteral("token")).toString(), token);
        // The id that storeUser put under "token" in the reply data, next to the token itself.
        EXPECT_EQ(deletions[0].value(QStringLiteral("tid")).toString(),
                  QString::number(demo::kDemoOwnTokenId));
    }
    EXPECT_EQ(accounts().isRevoked(token), !c.localOnly);
}

INSTANTIATE_TEST_SUITE_P(Users, SignOut,
                         ::testing::Values(SignOutCase{"User", false, false},
                                           SignOutCase{"Admin", true, false},
                                           SignOutCase{"UserLocalOnly", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AccountService, SignOutWaitsForAnAnsweredHost)
{
    storeUser(QString::fromLatin1(demo::kDemoUserToken));
    auto users = restoredModel();
    QSignalSpy signedOut(users.get(), &UserModel::signedOut);
    // With no answered host the sign-out has none of its effects: onDone isn't called, the user
    // and the stored record stay, no deletion is sent and the plans hear nothing. Dropping the
    // record here would leave the token valid on the service.
    m_client->setHostReady(false);
    int done = 0;
    runTask(users->signOut({.localOnly = false, .onDone = [&done]() { ++done; }}));
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(users->user());
    EXPECT_TRUE(storedUser());
    EXPECT_TRUE(accounts().requestsTo(QStringLiteral("/api/v3/user/token/delete")).isEmpty());
    EXPECT_EQ(signedOut.count(), 0);
}

} // namespace
