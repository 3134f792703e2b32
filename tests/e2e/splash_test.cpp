// The built bundle from launch to the home page against the demo service: the order of its
// requests (the demo's --record file), the privacy policy of a first launch and what the
// analytics record of it.
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/corvalenprocess.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::testing;
using json = nlohmann::ordered_json;

namespace {

class SplashEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_records.isValid());
        m_demo = std::make_unique<corvalen::demo::DemoService>(
            QStringList{QStringLiteral("--record"), recordPath()});
        ASSERT_NE(m_demo->listen(0), 0);
        m_home = std::make_unique<CorvalenHome>(m_demo->baseUrl());
        ASSERT_TRUE(m_home->isValid());
    }

    QString recordPath() const { return m_records.filePath(QStringLiteral("requests.jsonl")); }

    QStringList requestPaths() const
    {
        QStringList paths;
        for (const json &line : jsonLines(recordPath()))
            paths.append(QString::fromStdString(line.value("path", "")));
        return paths;
    }

    std::vector<json> analytics() const
    {
        if (m_home->logFile().isEmpty())
            return {};
        return jsonLines(
            QFileInfo(m_home->logFile()).dir().filePath(QStringLiteral("analytics.jsonl")));
    }

    int eventCount(const std::string &name) const
    {
        int n = 0;
        for (const json &e : analytics())
            n += e.value("name", "") == name;
        return n;
    }

    bool homeShown() const
    {
        for (const json &e : analytics())
            if (e.value("name", "") == "screen_view" &&
                e["parameters"].value("screen_name", "") == "home")
                return true;
        return false;
    }

    // The privacy policy agreed in an earlier run, in a preferences file of this home's own.
    void agreeToThePrivacyPolicy() const
    {
        QFile settingsFile(m_home->settingsPath());
        ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
        json settings = json::parse(settingsFile.readAll().toStdString());
        settingsFile.close();
        const QString prefs = m_home->path("run") + QStringLiteral("/preferences.json");
        settings["preferences_file"] = prefs.toStdString();
        for (const auto &[path, value] : {std::pair{m_home->settingsPath(), settings},
                                          std::pair{prefs, json{{"privacyPolicyAgreed", true}}}}) {
            QSaveFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(value.dump(2)));
            ASSERT_TRUE(file.commit());
        }
    }

    static void stop(CorvalenProcess &app)
    {
        app.process().terminate();
        EXPECT_TRUE(app.waitForExit());
    }

    QTemporaryDir m_records;
    std::unique_ptr<corvalen::demo::DemoService> m_demo;
    std::unique_ptr<CorvalenHome> m_home;
};

TEST_F(SplashEndToEnd, AFirstLaunchLoadsItsDataInOrderThenAsksForThePrivacyPolicy)
{
    CorvalenProcess app(*m_home);
    app.start();
    ASSERT_TRUE(waitUntil(
        [&]() {
            return m_home->logMessages().contains(QStringLiteral("Display privacy policy")) ||
                   !app.isRunning();
        },
        kAppStartLimit))
        << app.output().toStdString();
    ASSERT_TRUE(
        waitUntil([&]() { return requestPaths().contains(QStringLiteral("/api/v3/node/get")); }));
    const QStringList paths = requestPaths();
    ASSERT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.first(), QStringLiteral("/api/v3/ping")) << paths.join(u' ').toStdString();
    const qsizetype config = paths.indexOf(QStringLiteral("/api/v3/configurations"));
    const qsizetype translations = paths.indexOf(QStringLiteral("/api/v3/translations"));
    ASSERT_GE(config, 0);
    ASSERT_GE(translations, 0);
    for (const char *later : {"/api/v3/device/register", "/api/v3/node/get"}) {
        const qsizetype at = paths.indexOf(QLatin1String(later));
        ASSERT_GE(at, 0) << later;
        EXPECT_GT(at, config) << later;
    }
    EXPECT_FALSE(homeShown()) << "nothing navigates before the policy is agreed";
    EXPECT_EQ(eventCount("first_open_custom"), 1);
    stop(app);

    // The second launch asks again (nothing was agreed) but is no first launch.
    CorvalenProcess again(*m_home);
    again.start();
    ASSERT_TRUE(waitUntil(
        [&]() {
            return m_home->logMessages().contains(QStringLiteral("Display privacy policy")) ||
                   !again.isRunning();
        },
        kAppStartLimit))
        << again.output().toStdString();
    EXPECT_EQ(eventCount("first_open_custom"), 1) << "logged by the first launch only";
    stop(again);
}

TEST_F(SplashEndToEnd, AnAgreedLaunchReachesTheHomePage)
{
    // Agreed to the privacy policy before: the app goes home on its own.
    ASSERT_NO_FATAL_FAILURE(agreeToThePrivacyPolicy());

    CorvalenProcess app(*m_home);
    app.start();
    ASSERT_TRUE(waitUntil([&]() { return homeShown() || !app.isRunning(); }, kAppStartLimit))
        << app.output().toStdString();
    EXPECT_FALSE(m_home->logMessages().contains(QStringLiteral("Display privacy policy")));
    EXPECT_TRUE(m_home->logMessages().contains(QStringLiteral("Go to screen /")));
    stop(app);
}

// The libraries only a few screens use are not in the process when the home page shows:
// neither the HTML parser nor phone numbers, QR codes or the web engine. Each loads at its
// first use. (TLS may be: the host search probes the built-in HTTPS hosts beside the demo's.)
TEST_F(SplashEndToEnd, TheHomePageShowsWithoutTheLibrariesOfFewScreens)
{
    ASSERT_NO_FATAL_FAILURE(agreeToThePrivacyPolicy());
    CorvalenProcess app(*m_home);
    app.start();
    ASSERT_TRUE(waitUntil([&]() { return homeShown() || !app.isRunning(); }, kAppStartLimit))
        << app.output().toStdString();
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app.process().processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    // The map is the app's: its library is in.
    ASSERT_TRUE(mapped.contains("/libApp.so"));
    for (const char *library :
         {"/libxml2.so", "/libphonenumber.so", "/libqrencode.so", "/libQt6WebEngineCore.so"})
        EXPECT_FALSE(mapped.contains(library)) << library << " loaded before the home page";
    stop(app);
}

// On an X display, where OpenGL is there to load (a software driver on this machine), the
// home page shows without it: only the web view, at its first use, loads it.
TEST_F(SplashEndToEnd, OnAnXDisplayTheHomePageShowsWithoutOpenGL)
{
    ASSERT_NO_FATAL_FAILURE(agreeToThePrivacyPolicy());
    QProcess x;
    x.start(QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
             QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
             QStringLiteral("tcp")});
    if (!x.waitForStarted(5000))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(waitUntil([&]() { return x.canReadLine() || x.state() == QProcess::NotRunning; },
                          kAppStartLimit));
    const QByteArray display = x.readLine().trimmed();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";

    CorvalenProcess app(*m_home);
    QProcessEnvironment env = app.process().processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), u':' + QString::fromLatin1(display));
    app.process().setProcessEnvironment(env);
    app.start();
    ASSERT_TRUE(waitUntil([&]() { return homeShown() || !app.isRunning(); }, kAppStartLimit))
        << app.output().toStdString();
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app.process().processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    ASSERT_TRUE(mapped.contains("/libqxcb.so")) << "not on the X display";
    // Qt's own OpenGL integration and the driver behind it; the vendor-neutral dispatch
    // libraries (libGLX, libEGL, libOpenGL) come with Qt Gui and load nothing by themselves.
    for (const char *library : {"/libqxcb-glx-integration.so", "/libqxcb-egl-integration.so",
                                "/libGLX_mesa.so", "/libEGL_mesa.so", "_dri.so"})
        EXPECT_FALSE(mapped.contains(library)) << library << " loaded before the home page";
    stop(app);
    x.terminate();
    x.waitForFinished(5000);
}

} // namespace
