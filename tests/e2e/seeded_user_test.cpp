// The built bundle's start-up with a signed-in user already stored (seeded into the app's
// own secure store by corvalen-seed-secure): the order of its requests, the tunnel's
// access, and what becomes of the stored sign-in over slow and revoked
// user requests.
#include <csignal>

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/foundation/userrecord.h"
#include "tests/e2e/corvalenprocess.h"
#include "tests/support/buildpaths.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

#include <sys/prctl.h>
#include <unistd.h>

using namespace corvalen::testing;
using json = nlohmann::ordered_json;

namespace {

const QString kUserGet = QStringLiteral("/api/v3/user/get");
const QString kAccessGet = QStringLiteral("/api/v3/user/access/get");
const QString kTokenDelete = QStringLiteral("/api/v3/user/token/delete");

// One request the demo recorded.
struct Request {
    QString path;
    QString token;
    // Milliseconds since the epoch, taken from the record's "time" text, so a request can be
    // compared with the helper record's "t".
    qint64 msecs = 0;
};

// Copies the built bundle, files and permissions, into `target`, leaving out the
// packet-tunnel extension: the copy runs in helper mode.
bool copyBundleWithoutExtension(const QString &target)
{
    const QDir source(corvalen::testing::bundleDir());
    QDirIterator it(source.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = source.relativeFilePath(file);
        // The path is relative to the bundle, so only a top-level PlugIns folder is skipped. A
        // file such as Frameworks/PlugIns/x would still be copied.
        if (relative.startsWith(QLatin1String("PlugIns/")))
            continue;
        const QString copy = target + QLatin1Char('/') + relative;
        // QFile::copy makes no folders and refuses to overwrite, so the parent folder is made
        // first and `target` must not already hold the file. The first failure ends the copy and
        // leaves a partial bundle behind.
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QFile::copy(file, copy))
            return false;
    }
    return true;
}

// Each test prepares the home first (agreeToPrivacyPolicy, seedUser), then launches, waits and
// stops the app, and judges it from files: the demo's request record, the app's log and its
// analytics. One demo and one home serve every launch of a test, so a second launch finds what the
// first stored, and the request record goes on growing across both.
class SeededUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_records.isValid());
        m_demo = std::make_unique<corvalen::demo::DemoService>(
            QStringList{QStringLiteral("--record"), recordPath()});
        // The demo listens before the home is built, because the home takes the demo's base URL.
        // The extension comes last, since it is started on that home.
        ASSERT_NE(m_demo->listen(0), 0);
        m_home = std::make_unique<CorvalenHome>(m_demo->baseUrl());
        ASSERT_TRUE(m_home->isValid());

        ASSERT_TRUE(m_extension.start(*m_home));
    }

    // Needs m_home, so it can be called only once SetUp has built the home.
    QString path(const char *name) const { return StandInExtension::runPath(*m_home, name); }
    QString recordPath() const { return m_records.filePath(QStringLiteral("requests.jsonl")); }

    // Call it before the launch that should find the agreement. The ASSERT here, like those in the
    // other helpers, returns from the helper alone; the test body goes on after a failure.
    void agreeToPrivacyPolicy()
    {
        ASSERT_TRUE(writeJson(path("preferences.json"), json{{"privacyPolicyAgreed", true}}));
    }

    // The demo's signed-in user, stored as the app stores it after a sign-in.
    void seedUser()
    {
        const QJsonObject reply =
            corvalen::demo::userReplyData(QLatin1String(corvalen::demo::kDemoUserToken));
        const json data =
            json::parse(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
        // The reply goes through the app's own reader and writer, so what is seeded has the shape
        // the app itself stores and not that of the service's reply.
        const json stored = corvalen::app::userToJson(corvalen::app::userFromJson(data));
        QProcess seeder;
        // The seeder runs in the home's environment, the same one the app gets, so that both look
        // for the store in the same place.
        QProcessEnvironment env = m_home->environment();
        env.insert(QStringLiteral("CORVALEN_BUNDLE_DIR"), corvalen::testing::bundleDir());
        seeder.setProcessEnvironment(env);
        seeder.setProcessChannelMode(QProcess::MergedChannels);
        seeder.start(corvalen::testing::binDir() + QStringLiteral("/corvalen-seed-secure"),
                     {QStringLiteral("user"), QString::fromStdString(stored.dump())});
        ASSERT_TRUE(seeder.waitForFinished(int(kQuickExitLimit.count())))
            << seeder.readAll().toStdString();
        // Checked before the exit code, which means nothing for a process that crashed.
        ASSERT_EQ(seeder.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(seeder.exitCode(), 0) << seeder.readAll().toStdString();
    }

    // Reads the whole record again at each call, so a polling wait sees new requests while an
    // earlier result stays a fixed snapshot. A field absent from a line becomes an empty string,
    // which is how a request without a token shows.
    std::vector<Request> requests() const
    {
        std::vector<Request> seen;
        for (const json &line : jsonLines(recordPath()))
            seen.push_back({QString::fromStdString(line.value("path", "")),
                            QString::fromStdString(line.value("token", "")),
                            QDateTime::fromString(QString::fromStdString(line.value("time", "")),
                                                  Qt::ISODateWithMs)
                                .toMSecsSinceEpoch()});
        return seen;
    }
    // Keeps the order and number of requests(), so an index into one is valid for the other.
    QStringList requestPaths() const
    {
        QStringList paths;
        for (const Request &r : requests())
            paths.append(r.path);
        return paths;
    }
    // One entry for each request to the route, repeats and empty tokens included, so the size of
    // the list is also the number of requests.
    QStringList tokensSentTo(const QString &route) const
    {
        QStringList tokens;
        for (const Request &r : requests())
            if (r.path == route)
                tokens.append(r.token);
        return tokens;
    }

    bool homeShown() const
    {
        // Without a log file there is no folder in which to look for analytics.jsonl, so the
        // answer is "not yet".
        if (m_home->logFile().isEmpty())
            return false;
        const QString analytics =
            QFileInfo(m_home->logFile()).dir().filePath(QStringLiteral("analytics.jsonl"));
        // The event's name is tested first, so "parameters" is read only from screen_view events.
        for (const json &e : jsonLines(analytics))
            if (e.value("name", "") == "screen_view" &&
                e["parameters"].value("screen_name", "") == "home")
                return true;
        return false;
    }

    // Compares with whole log messages: a text that is just a part of a message is not found.
    bool logged(const char *message) const
    {
        return m_home->logMessages().contains(QLatin1String(message));
    }

    // Launches the bundle and waits until the start-up has asked the user request and gone
    // home (or, unagreed, shown the privacy policy).
    void launchToEnd(CorvalenProcess &app, const char *end = nullptr,
                     const QString &executable = {})
    {
        if (executable.isEmpty())
            app.start();
        else
            app.process().start(executable, {});
        // With `end` the wait is for that log message; without it, for the home screen's analytics
        // event.
        const auto reached = [&]() { return end ? logged(end) : homeShown(); };
        // An app that exits ends the wait at once instead of using up the limit. The check after
        // it then tells the two outcomes apart, and prints the app's output if the end was not
        // reached.
        ASSERT_TRUE(waitUntil([&]() { return reached() || !app.isRunning(); }, kAppStartLimit))
            << app.output().toStdString();
        ASSERT_TRUE(reached()) << app.output().toStdString();
    }

    static void stop(CorvalenProcess &app)
    {
        app.process().terminate();
        EXPECT_TRUE(app.waitForExit());
    }

    // Members are destroyed in reverse order: the extension, the home, the demo and last this
    // folder. The record's folder thus outlives the demo that writes into it.
    QTemporaryDir m_records;
    std::unique_ptr<corvalen::demo::DemoService> m_demo;
    std::unique_ptr<CorvalenHome> m_home;
    StandInExtension m_extension;
};

TEST_F(SeededUserTest, AStoredUserIsCheckedAfterTheConfigurationAndBeforeTheUsersData)
{
    agreeToPrivacyPolicy();
    seedUser();
    CorvalenProcess app(*m_home);
    launchToEnd(app);
    const QStringList later{QStringLiteral("/api/v3/device/register"),
                            QStringLiteral("/api/v3/node/get"), kAccessGet};
    // The home screen may show before these requests are made, so stopping the app right after
    // launchToEnd could cut them off.
    ASSERT_TRUE(waitUntil([&]() {
        const QStringList paths = requestPaths();
        return std::all_of(later.begin(), later.end(),
                           [&](const QString &p) { return paths.contains(p); });
    })) << requestPaths().join(u' ').toStdString();
    stop(app);

    const QStringList paths = requestPaths();
    const std::string seen = paths.join(u' ').toStdString();
    ASSERT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.first(), QStringLiteral("/api/v3/ping")) << seen;
    // indexOf gives the first occurrence, or -1 for none. With ping at 0, configurations at 1,
    // translations at 2 and the user request at 3, the later three must each first appear at 4 or
    // beyond; their order among themselves is left open.
    const qsizetype user = paths.indexOf(kUserGet);
    ASSERT_GE(user, 0) << seen;
    for (const char *earlier : {"/api/v3/configurations", "/api/v3/translations"}) {
        const qsizetype at = paths.indexOf(QLatin1String(earlier));
        ASSERT_GE(at, 0) << earlier << ": " << seen;
        EXPECT_LT(at, user) << earlier << ": " << seen;
    }
    for (const QString &after : later)
        EXPECT_GT(paths.indexOf(after), user) << after.toStdString() << ": " << seen;
    // value(0) gives an empty string when the list is empty, so a missing request fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(tokensSentTo(kUserGet).value(0), QLatin1String(corvalen::demo::kDemoUserToken));
}

TEST_F(SeededUserTest, TheTunnelsAccessIsAskedOnceThePrivacyPolicyIsAgreed)
{
    seedUser();
    {
        CorvalenProcess unagreed(*m_home);
        launchToEnd(unagreed, "Display privacy policy");
        stop(unagreed);
    }
    EXPECT_FALSE(QFile::exists(path("profiles.json"))) << "no access before the policy is agreed";

    agreeToPrivacyPolicy();
    CorvalenProcess app(*m_home);
    launchToEnd(app);
    // Reaching home does not show that the profile has been written, so the file is awaited before
    // the app is stopped.
    ASSERT_TRUE(waitUntil([&]() { return QFile::exists(path("profiles.json")); }))
        << app.output().toStdString();
    stop(app);
    QFile profiles(path("profiles.json"));
    ASSERT_TRUE(profiles.open(QIODevice::ReadOnly));
    const json list = json::parse(profiles.readAll().toStdString());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["enabled"], true);
}

TEST_F(SeededUserTest, ARelaunchSendsTheStoredTokenWithoutASignIn)
{
    agreeToPrivacyPolicy();
    seedUser();
    for (int launch = 1; launch <= 2; ++launch) {
        CorvalenProcess app(*m_home);
        launchToEnd(app);
        // The record outlasts each process: at launch 2 it already holds the request of launch 1,
        // so only a count of 2 shows that this launch has asked too.
        ASSERT_TRUE(waitUntil([&]() { return tokensSentTo(kUserGet).size() >= launch; }));
        stop(app);
    }
    EXPECT_EQ(tokensSentTo(kUserGet),
              QStringList(2, QLatin1String(corvalen::demo::kDemoUserToken)));
    EXPECT_FALSE(requestPaths().contains(kTokenDelete));
}

TEST_F(SeededUserTest, AUserRequestHeldPastItsLimitKeepsTheStoredUser)
{
    agreeToPrivacyPolicy();
    seedUser();
    corvalen::demo::DemoAccounts &accounts = corvalen::demo::DemoAccounts::of(*m_demo);
    // The delay covers the first launch only; it is set back to 0 before the second, which gets
    // its answer without it.
    accounts.setUserReplyDelay(std::chrono::milliseconds(7000));
    {
        CorvalenProcess held(*m_home);
        launchToEnd(held);
        stop(held);
    }
    EXPECT_FALSE(logged("User failed to get user status, user is not logged in"));
    accounts.setUserReplyDelay(std::chrono::milliseconds(0));
    CorvalenProcess again(*m_home);
    launchToEnd(again);
    // The held request counts as well: one from the first launch and one from the second make 2.
    // Both must carry the seeded token, which shows that the first launch did not drop it.
    ASSERT_TRUE(waitUntil([&]() { return tokensSentTo(kUserGet).size() >= 2; }));
    stop(again);
    EXPECT_EQ(tokensSentTo(kUserGet),
              QStringList(2, QLatin1String(corvalen::demo::kDemoUserToken)));
    EXPECT_FALSE(requestPaths().contains(kTokenDelete));
    EXPECT_FALSE(logged("User failed to get user status, user is not logged in"));
}

TEST_F(SeededUserTest, ARevokedTokenSignsOutOnThisDeviceOnly)
{
    agreeToPrivacyPolicy();
    seedUser();
    corvalen::demo::DemoAccounts::of(*m_demo).revoke(QLatin1String(corvalen::demo::kDemoUserToken));
    {
        CorvalenProcess revoked(*m_home);
        launchToEnd(revoked);
        // Home can be reached before the refusal has been acted on, so the log message is awaited;
        // stopping earlier could leave the sign-in stored.
        ASSERT_TRUE(waitUntil([&]() {
            return logged("User failed to get user status, user is not logged in");
        })) << revoked.output().toStdString();
        stop(revoked);
    }
    // Taken after the first app has stopped, so it marks where the second launch begins. If the
    // first made 9 requests, those from index 9 on belong to the second.
    const size_t firstLaunch = requests().size();
    CorvalenProcess again(*m_home);
    launchToEnd(again);
    ASSERT_TRUE(waitUntil([&]() {
        return requestPaths()
            .mid(qsizetype(firstLaunch))
            .contains(QStringLiteral("/api/v3/node/get"));
    }));
    stop(again);
    const std::vector<Request> seen = requests();
    for (size_t i = firstLaunch; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i].token.isEmpty())
            << "the next launch has no token to send: " << seen[i].path.toStdString();
    // One entry for both launches together: the first asked once, and the second, with no stored
    // user, did not ask at all.
    EXPECT_EQ(tokensSentTo(kUserGet), QStringList{QLatin1String(corvalen::demo::kDemoUserToken)});
    EXPECT_FALSE(requestPaths().contains(kTokenDelete))
        << "the server request of a sign-out is not made";
}

// Helper mode (a bundle without the extension), where the routing mode reaches a stand-in
// at once: the helper's record shows when.
class SeededHelperModeTest : public SeededUserTest {
protected:
    void SetUp() override
    {
        // The base comes first: the bundle copy, the tools folder and the socket path all lie in
        // the home it builds.
        SeededUserTest::SetUp();
        ASSERT_TRUE(copyBundleWithoutExtension(m_home->path("bundle")));
        const QString tools = m_home->path("tools");
        ASSERT_TRUE(QDir().mkpath(tools));
        // Installed already, so the app never asks to install it.
        const QString tool = tools + QStringLiteral("/com.corvalen.mac.helper");
        for (const auto &[from, to] :
             {std::pair<QString, QString>{
                  corvalen::testing::binDir() + QStringLiteral("/helper-standin"), tool},
              std::pair<QString, QString>{corvalen::testing::bundleDir() +
                                              QStringLiteral("/Frameworks/libcore.so"),
                                          tool + QStringLiteral("-libcore.so")}}) {
            ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
            // Sets the exact mode, readable, writable and executable for the owner alone, whatever
            // the source file's was.
            QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QFile settingsFile(m_home->settingsPath());
        ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
        // The settings are read, changed and written back whole, so that the entries the home put
        // there are kept.
        json settings = json::parse(settingsFile.readAll().toStdString());
        settingsFile.close();
        settings["helper_socket"] = path("helper.sock").toStdString();
        settings["helper_tools_dir"] = tools.toStdString();
        settings["helper_uid"] = qint64(::getuid());
        settings["authorization_command"] = "/nonexistent/authorize";
        ASSERT_TRUE(writeJson(m_home->settingsPath(), settings));

        m_helper.setProgram(corvalen::testing::binDir() + QStringLiteral("/helper-standin"));
        m_helper.setArguments({QStringLiteral("--socket"), path("helper.sock"),
                               QStringLiteral("--record"), path("helper.jsonl"),
                               QStringLiteral("--client-uid"), QString::number(::getuid())});
        // Runs in the child between fork and exec. The kernel then sends the helper SIGTERM if its
        // parent dies, so a crashed test run does not leave it behind.
        m_helper.setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_helper.start();
        ASSERT_TRUE(m_helper.waitForStarted(5000));
        // waitForStarted shows only that the process exists. The first line in its record shows
        // that the helper itself is running, and the app is launched only after that.
        ASSERT_TRUE(waitUntil([&]() { return !jsonLines(path("helper.jsonl")).empty(); }));
    }

    void TearDown() override
    {
        // The helper is stopped before the base is torn down. One that outlasts the 5 seconds is
        // killed when m_helper is destroyed.
        m_helper.terminate();
        m_helper.waitForFinished(5000);
        SeededUserTest::TearDown();
    }

    // The earliest call of that method in the record, or nothing; callers wait for a value before
    // they dereference it.
    std::optional<json> firstHelperCall(const std::string &method) const
    {
        for (const json &line : jsonLines(path("helper.jsonl")))
            if (line.value("method", "") == method)
                return line;
        return std::nullopt;
    }

    // The raw record for failure messages, empty when the file cannot be opened.
    std::string helperRecord() const
    {
        QFile file(path("helper.jsonl"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QProcess m_helper;
};

TEST_F(SeededHelperModeTest, TheAccessesComeBeforeTheSplitRoutingModeReachesTheTunnel)
{
    agreeToPrivacyPolicy();
    seedUser();
    CorvalenProcess app(*m_home);
    // Starts the copy that has no extension; the null `end` keeps the wait for the home screen.
    launchToEnd(app, nullptr, m_home->path("bundle") + QStringLiteral("/Corvalen"));
    ASSERT_TRUE(waitUntil([&]() { return firstHelperCall("setForce").has_value(); }))
        << helperRecord();
    stop(app);

    const json force = *firstHelperCall("setForce");
    // The demo's configuration says "Split" and no mode was stored: the tunnel is not forced.
    ASSERT_EQ(force["args"].size(), 2u) << force.dump();
    EXPECT_EQ(force["args"][1], "off") << force.dump();
    // Zero stands for "not found yet", so the loop keeps the first access request and passes over
    // later ones.
    qint64 accessesAt = 0;
    for (const Request &r : requests())
        if (r.path == kAccessGet && accessesAt == 0)
            accessesAt = r.msecs;
    ASSERT_GT(accessesAt, 0) << requestPaths().join(u' ').toStdString();
    // Equal times pass, as both may fall in one millisecond: accesses at 1000 and setForce at 1000
    // or 1040 are in order, setForce at 990 is not. A call without "t" counts as 0 and fails,
    // since accessesAt is above 0 here.
    EXPECT_LE(accessesAt, force.value("t", qint64(0))) << helperRecord();
}

} // namespace
