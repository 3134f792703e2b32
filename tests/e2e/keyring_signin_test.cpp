// The built bundle on a desktop with a GNOME Keyring on its session bus (with-keyring.sh:
// with an unlocked login collection, and with none): a signed-in user, whose token the
// service renews at the first user request, is still signed in at the next launch and sends
// the renewed token; the entries are where the store's log says.
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/foundation/userrecord.h"
#include "tests/e2e/corvalenprocess.h"
#include "tests/platform/securekeystore/keyringdaemon.h"
#include "tools/demo-service/credentials.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::testing;
using json = nlohmann::ordered_json;

namespace {

const QString kUserGet = QStringLiteral("/api/v3/user/get");
constexpr char kAccount[] = "corvalen_app_config_service";

class KeyringSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mode = qEnvironmentVariable("CORVALEN_KEYRING_MODE");
        ASSERT_TRUE(m_mode == QLatin1String("login") || m_mode == QLatin1String("none"))
            << "runs under with-keyring.sh [--no-login]";
        ASSERT_TRUE(KeyringDaemon::runs());
        ASSERT_TRUE(m_records.isValid());
        m_demo = std::make_unique<corvalen::demo::DemoService>(
            QStringList{QStringLiteral("--record"), recordPath()});
        ASSERT_NE(m_demo->listen(0), 0);
        m_home = std::make_unique<CorvalenHome>(m_demo->baseUrl());
        ASSERT_TRUE(m_home->isValid());
        ASSERT_TRUE(m_extension.start(*m_home));
        ASSERT_TRUE(writeJson(StandInExtension::runPath(*m_home, "preferences.json"),
                              json{{"privacyPolicyAgreed", true}}));
    }

    // The home's own folders, on the desktop's session bus and its keyring.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = m_home->environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    QString recordPath() const { return m_records.filePath(QStringLiteral("requests.jsonl")); }
    QString storeFile() const
    {
        return m_home->path("home/.local/share/Corvalen/securestore") + QLatin1Char('/') +
               QLatin1String(kAccount) + QStringLiteral(".json");
    }

    QStringList tokensSentTo(const QString &route) const
    {
        QStringList tokens;
        for (const json &line : jsonLines(recordPath()))
            if (QString::fromStdString(line.value("path", "")) == route)
                tokens.append(QString::fromStdString(line.value("token", "")));
        return tokens;
    }

    // A sign-in of vip_tester on this device, stored as the app stores it, through the
    // store the app would choose here.
    QString signIn()
    {
        auto &credentials = corvalen::demo::DemoCredentials::of(*m_demo);
        const QString token = credentials.issueToken(QLatin1String(corvalen::demo::kDemoUserUid));
        const QJsonObject reply = corvalen::demo::DemoAccounts::of(*m_demo).userReply(token);
        const json data =
            json::parse(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
        const json stored = corvalen::app::userToJson(corvalen::app::userFromJson(data));
        QProcess seeder;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("CORVALEN_BUNDLE_DIR"), corvalen::testing::bundleDir());
        seeder.setProcessEnvironment(env);
        seeder.setProcessChannelMode(QProcess::MergedChannels);
        seeder.start(corvalen::testing::binDir() + QStringLiteral("/corvalen-seed-secure"),
                     {QStringLiteral("user"), QString::fromStdString(stored.dump())});
        EXPECT_TRUE(seeder.waitForFinished(int(kAppStartLimit.count())));
        m_output += QString::fromUtf8(seeder.readAll());
        EXPECT_EQ(seeder.exitCode(), 0) << m_output.toStdString();
        return token;
    }

    int requestsTo(const QString &route) const { return int(tokensSentTo(route).size()); }

    // One launch until it has asked the user request, gone on to what follows a user
    // refresh (the node list and the accesses) and, those answered, opened its first page;
    // then a quit. A refusal of any of them has been acted on by then.
    void launch()
    {
        QFile::remove(m_home->logFile());
        const QStringList after{QStringLiteral("/api/v3/node/get"),
                                QStringLiteral("/api/v3/user/access/get")};
        std::map<QString, int> before;
        for (const QString &route : after)
            before[route] = requestsTo(route);
        const int users = requestsTo(kUserGet);
        CorvalenProcess app(*m_home);
        app.process().setProcessEnvironment(environment());
        app.start();
        const bool refreshed =
            waitUntil(
                [&]() {
                    if (!app.isRunning())
                        return true;
                    if (requestsTo(kUserGet) <= users)
                        return false;
                    return std::all_of(
                               after.begin(), after.end(),
                               [&](const QString &r) { return requestsTo(r) > before[r]; }) &&
                           m_home->logMessages().contains(QStringLiteral("App link opened /"));
                },
                kAppStartLimit) &&
            app.isRunning();
        app.process().terminate();
        EXPECT_TRUE(app.waitForExit());
        m_output += app.output();
        ASSERT_TRUE(refreshed) << m_output.toStdString();
    }

    QString m_mode;
    QTemporaryDir m_records;
    std::unique_ptr<corvalen::demo::DemoService> m_demo;
    std::unique_ptr<CorvalenHome> m_home;
    StandInExtension m_extension;
    QString m_output;
};

TEST_F(KeyringSignInTest, ARenewedTokenIsStoredAndSentAtTheNextLaunch)
{
    const QString first = signIn();
    corvalen::demo::DemoAccounts::of(*m_demo).renewAtNextUserRequest(first);
    launch();
    ASSERT_EQ(tokensSentTo(kUserGet).value(0), first);

    launch();
    const QStringList sent = tokensSentTo(kUserGet);
    ASSERT_GE(sent.size(), 2);
    EXPECT_NE(sent[1], first) << "the renewed token, not the one it replaced";
    EXPECT_TRUE(corvalen::demo::DemoAccounts::of(*m_demo).accepts(sent[1]))
        << sent[1].toStdString();
    EXPECT_FALSE(corvalen::demo::DemoAccounts::of(*m_demo).accepts(first))
        << "retired once the renewed one came";
    EXPECT_FALSE(m_home->logMessages()
                     .join(QLatin1Char('\n'))
                     .contains(QLatin1String("user is not logged in")))
        << "still signed in";

    // Where the sign-in is, and what the log said of it.
    if (m_mode == QLatin1String("login")) {
        EXPECT_EQ(KeyringDaemon::items(QLatin1String(kAccount), QStringLiteral("user")), 1);
        EXPECT_FALSE(QFileInfo::exists(storeFile()) && QFile(storeFile()).size() > 2)
            << "nothing left in the files";
        EXPECT_TRUE(m_output.contains(QLatin1String("the Secret Service holds the entries")))
            << m_output.toStdString();
    } else {
        EXPECT_EQ(KeyringDaemon::items(QLatin1String(kAccount), QStringLiteral("user")), 0);
        EXPECT_TRUE(QFileInfo::exists(storeFile())) << storeFile().toStdString();
        // Nothing is stored there: a write would ask the user for a new keyring's password.
        EXPECT_TRUE(m_output.contains(
            QLatin1String("the Secret Service on the bus is not used in this run (it has "
                          "no default keyring")))
            << m_output.toStdString();
    }
}

} // namespace
