// App links end to end: the built bundle launched with a corvalen:// link, and later links
// handed over by a second launch, against the demo service; the screens reached are read
// from the analytics record.
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/foundation/userrecord.h"
#include "tests/e2e/corvalenprocess.h"
#include "tests/support/buildpaths.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::testing;
using json = nlohmann::ordered_json;

namespace applinks_test {

// Each test gets its own demo service and its own home folder, and starts the built app as a
// separate process. What the app did is read back from the files it writes in that home: screens
// and launched addresses from analytics.jsonl, link handling from the log. Those files are read
// anew on each call, so the wait helpers can poll them.
class AppLinksEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_records.isValid());
        // The order matters: the config path lies in m_records, the home's settings need the
        // address the service listens on, and the privacy step edits the settings the home has
        // written. Port 0 lets the system choose a free port, so listen() returning 0 means
        // failure.
        m_demo = std::make_unique<corvalen::demo::DemoService>(
            QStringList{QStringLiteral("--config"), configPath()});
        ASSERT_NE(m_demo->listen(0), 0);
        m_home = std::make_unique<CorvalenHome>(m_demo->baseUrl());
        ASSERT_TRUE(m_home->isValid());
        agreeToPrivacyPolicy();
    }

    // SetUp does not create this file. A test that needs server settings writes it after the
    // service has started but before it launches the app.
    QString configPath() const { return m_records.filePath(QStringLiteral("config.json")); }

    // Agreed before: the start-up goes on to the first screen by itself.
    void agreeToPrivacyPolicy()
    {
        QFile settingsFile(m_home->settingsPath());
        ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
        // The existing settings are read and extended instead of replaced, because they hold the
        // demo service's address.
        json settings = json::parse(settingsFile.readAll().toStdString());
        settingsFile.close();
        const QString prefs = m_home->path("run") + QStringLiteral("/preferences.json");
        settings["preferences_file"] = prefs.toStdString();
        ASSERT_TRUE(writeJson(m_home->settingsPath(), settings));
        ASSERT_TRUE(writeJson(prefs, json{{"privacyPolicyAgreed", true}}));
    }

    // The demo's signed-in user, stored as the app stores it after a sign-in.
    void seedUser()
    {
        const QJsonObject reply =
            corvalen::demo::userReplyData(QLatin1String(corvalen::demo::kDemoUserToken));
        // Converted through text, because the reply is a Qt JSON object and the app's functions
        // take nlohmann JSON. Reading it into a user and writing it out again gives the stored
        // form.
        const json data =
            json::parse(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
        const json stored = corvalen::app::userToJson(corvalen::app::userFromJson(data));
        QProcess seeder;
        // The home's environment makes the seeder write where the app will look. It leaves out
        // CORVALEN_BUNDLE_DIR, which is therefore added for the seeder.
        QProcessEnvironment env = m_home->environment();
        env.insert(QStringLiteral("CORVALEN_BUNDLE_DIR"), corvalen::testing::bundleDir());
        seeder.setProcessEnvironment(env);
        seeder.setProcessChannelMode(QProcess::MergedChannels);
        seeder.start(corvalen::testing::binDir() + QStringLiteral("/corvalen-seed-secure"),
                     {QStringLiteral("user"), QString::fromStdString(stored.dump())});
        ASSERT_TRUE(seeder.waitForFinished(int(kQuickExitLimit.count())))
            << seeder.readAll().toStdString();
        ASSERT_EQ(seeder.exitCode(), 0) << seeder.readAll().toStdString();
    }

    QString analyticsPath() const
    {
        // The analytics record lies beside the log, so its place is known only once a log file
        // exists.
        return QFileInfo(m_home->logFile()).dir().filePath(QStringLiteral("analytics.jsonl"));
    }

    std::vector<json> events(const std::string &name) const
    {
        std::vector<json> found;
        // Without a log the path would point into the current folder. Entries are kept only when
        // "parameters" is an object, which lets callers read values from it directly.
        if (m_home->logFile().isEmpty())
            return found;
        for (const json &e : jsonLines(analyticsPath()))
            if (e.value("name", "") == name && e.contains("parameters") &&
                e["parameters"].is_object())
                found.push_back(e);
        return found;
    }

    // The screen names of the "screen_view" events after the start-up screen, in order.
    QStringList screens() const
    {
        QStringList names;
        for (const json &e : events("screen_view"))
            names.append(QString::fromStdString(e["parameters"].value("screen_name", "")));
        // Leaving out the start-up screen keeps the positions and counts used by the tests
        // independent of it.
        names.removeAll(QStringLiteral("init"));
        return names;
    }

    static QByteArray fileText(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Compares whole messages: "App link opened /" does not match "App link opened /store".
    bool logged(const QString &message) const { return m_home->logMessages().contains(message); }

    // Waits until the screens from `from` on are exactly `expected`, or the app ends.
    bool waitForScreens(CorvalenProcess &app, qsizetype from, const QStringList &expected)
    {
        // The wait also ends when the app exits, so the list is compared once more afterwards.
        // With from = 1, [home, nodes] matches an expected [nodes], while an additional screen
        // does not.
        return waitUntil([&]() { return screens().mid(from) == expected || !app.isRunning(); },
                         kAppStartLimit) &&
               screens().mid(from) == expected;
    }

    void launch(CorvalenProcess &app, const QStringList &arguments, const QString &firstScreen)
    {
        app.start(arguments);
        // An app that exits early ends the wait at once instead of using up the whole limit.
        ASSERT_TRUE(waitUntil([&]() { return screens().contains(firstScreen) || !app.isRunning(); },
                              kAppStartLimit))
            << app.output().toStdString() << screens().join(u' ').toStdString();
    }

    // A second launch with `link`: hands it over and ends with 0.
    void handOver(const QString &link)
    {
        // It runs in the same home as the first launch, with the same settings and runtime folder.
        // It must end within the short limit instead of staying open as a second app.
        CorvalenProcess second(*m_home);
        second.start({link});
        ASSERT_TRUE(second.waitForExit(kQuickExitLimit)) << second.output().toStdString();
        EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process().exitCode(), 0) << second.output().toStdString();
        EXPECT_TRUE(second.output().contains(QStringLiteral("already running")))
            << second.output().toStdString();
    }

    static void stop(CorvalenProcess &app)
    {
        // On Linux this sends SIGTERM, so the app gets the chance to shut down by itself; the
        // destructor of CorvalenProcess kills it only if it is still running.
        app.process().terminate();
        EXPECT_TRUE(app.waitForExit());
    }

    // Members are destroyed in reverse order, so the folder with the config file outlasts the
    // service that was given its path.
    QTemporaryDir m_records;
    std::unique_ptr<corvalen::demo::DemoService> m_demo;
    std::unique_ptr<CorvalenHome> m_home;
};

TEST_F(AppLinksEndToEnd, TheLaunchLinkOpensItsPageAfterTheStartUp)
{
    CorvalenProcess app(*m_home);
    launch(app, {QStringLiteral("corvalen://open/store?type=vip")},
           QStringLiteral("store?type=vip"));
    EXPECT_TRUE(logged(QStringLiteral("App link opened /store")));
    EXPECT_FALSE(screens().contains(QStringLiteral("home"))) << screens().join(u' ').toStdString();
    stop(app);
}

TEST_F(AppLinksEndToEnd, TheLaunchPushLinkOpensHomeThenShare)
{
    CorvalenProcess app(*m_home);
    launch(app, {QStringLiteral("corvalen://open/push?push=share")}, QStringLiteral("share"));
    // Share goes on top before the home page's frame is drawn: only share is a screen view.
    EXPECT_EQ(screens(), QStringList{QStringLiteral("share")});
    const QStringList messages = m_home->logMessages();
    const qsizetype home = messages.indexOf(QStringLiteral("App link opened /"));
    // A missing message has index -1, which would make the order check below pass for any push
    // message found.
    ASSERT_GE(home, 0) << messages.join(u'\n').toStdString();
    EXPECT_GT(messages.indexOf(QStringLiteral("App link push values done: 1")), home);
    stop(app);
}

TEST_F(AppLinksEndToEnd, ASecondLaunchPushesTheVipNodesOverTheCurrentPage)
{
    CorvalenProcess app(*m_home);
    launch(app, {}, QStringLiteral("home"));
    // Taken before the handover, so that only screens opened by the second link are compared.
    const qsizetype before = screens().size();
    handOver(QStringLiteral("corvalen://open/push?push=nodesVip"));
    ASSERT_TRUE(waitForScreens(app, before, {QStringLiteral("nodes")}))
        << screens().join(u' ').toStdString();
    EXPECT_TRUE(app.isRunning());
    stop(app);
}

TEST_F(AppLinksEndToEnd, ALinkToTheShownPageGoesHomeAndBack)
{
    CorvalenProcess app(*m_home);
    launch(app, {QStringLiteral("corvalen://open/faq")}, QStringLiteral("faq"));
    // The launch has shown faq already. The same link again must add home and then faq, not leave
    // the page as it is.
    const qsizetype before = screens().size();
    handOver(QStringLiteral("corvalen://open/faq"));
    ASSERT_TRUE(waitForScreens(app, before, {QStringLiteral("home"), QStringLiteral("faq")}))
        << screens().join(u' ').toStdString();
    stop(app);
}

TEST_F(AppLinksEndToEnd, AnAppAboveTheLinksMaximumOpensItsFallback)
{
    CorvalenProcess app(*m_home);
    // The app's version is above 0.0.1, so the link's own page is passed over for /faq.
    launch(app, {QStringLiteral("corvalen://open/store?type=vip&max_version=0.0.1&fallback=/faq")},
           QStringLiteral("faq"));
    // Searching the joined text also finds a store screen whose name carries a query, such as
    // "store?type=vip".
    EXPECT_FALSE(screens().join(u' ').contains(QStringLiteral("store")))
        << screens().join(u' ').toStdString();
    stop(app);
}

TEST_F(AppLinksEndToEnd, WithMaskingOnGuestsEndOnTheSignInPage)
{
    // Written before the launch, so the app meets it during start-up. The value is JSON text
    // inside a string, not a nested object.
    ASSERT_TRUE(writeJson(configPath(), json{{"node_region_masking", R"({"corvalen":"on"})"}}));
    CorvalenProcess app(*m_home);
    launch(app, {QStringLiteral("corvalen://open/store?type=vip&push=nodesVip")},
           QStringLiteral("login"));
    handOver(QStringLiteral("corvalen://open/push?push=nodesVip"));
    ASSERT_TRUE(waitUntil([&]() {
        // The launch link accounts for one of these messages and the handed-over link for the
        // other, so a count of 2 means both were handled.
        return m_home->logMessages().count(QStringLiteral("App link opened /login")) == 2 ||
               !app.isRunning();
    })) << app.output().toStdString();
    const QStringList seen = screens();
    EXPECT_EQ(seen.last(), QStringLiteral("login"));
    for (const QString &screen : seen)
        EXPECT_TRUE(screen == QLatin1String("login")) << seen.join(u' ').toStdString();
    stop(app);
}

TEST_F(AppLinksEndToEnd, PushedAddressesAreOpenedUnfilledAndOnlyOnTheWeb)
{
    // Signed in before the launch, so that the app holds a real token that could be filled into
    // {{token}}.
    seedUser();
    CorvalenProcess app(*m_home);
    launch(app, {}, QStringLiteral("home"));
    // Encoded as a browser sends it.
    handOver(QStringLiteral(
        "corvalen://open/"
        "push?push=file%3A%2F%2F%2Fetc%2Fpasswd&push=https%3A%2F%2Fevil.test%2F%7B%7Btoken%7D%7D"));
    ASSERT_TRUE(waitUntil([&]() {
        return logged(QStringLiteral("App link push values done: 2")) || !app.isRunning();
    })) << app.output().toStdString();
    // Waited for separately, because the log message does not tell whether the event is in the
    // analytics file yet.
    ASSERT_TRUE(waitUntil([&]() { return !events("launch_url_route").empty(); }))
        << app.output().toStdString();
    stop(app);

    const std::vector<json> launched = events("launch_url_route");
    ASSERT_EQ(launched.size(), 1u) << "the file address is never launched";
    const QString url = QString::fromStdString(launched.front()["parameters"].value("url", ""));
    EXPECT_TRUE(url.startsWith(QLatin1String("https://evil.test/"))) << url.toStdString();
    // The placeholder may come back plain or percent-encoded; either form shows that it was not
    // replaced.
    EXPECT_TRUE(url.contains(QLatin1String("{{token}}")) ||
                url.contains(QLatin1String("%7B%7Btoken%7D%7D")))
        << url.toStdString();
    // The same token that seedUser stored must appear in none of the analytics record, the log and
    // the process output.
    const QByteArray token(corvalen::demo::kDemoUserToken);
    EXPECT_FALSE(fileText(analyticsPath()).contains(token));
    EXPECT_FALSE(fileText(m_home->logFile()).contains(token));
    EXPECT_FALSE(app.output().toUtf8().contains(token));
}

} // namespace applinks_test
