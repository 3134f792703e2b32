#include <algorithm>

#include <QLabel>
#include <QLibrary>

#include <gtest/gtest.h>

#include "host/mainwindow.h"
#include "platform/appframework/fakeappframework.h"
#include "platform/plugins/applinksplugin.h"
#include "tests/host/fakeapprecord.h"
#include "tests/support/runtask.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/view/appview.h"

using corvalen::host::MainWindow;
using corvalen::testing::waitUntil;

namespace {

// The fixed registration order: the 19 plugin kinds, then the VPN and installer channels.
const QStringList kExpectedOrder{
    QStringLiteral("AppLinksPlugin"),
    QStringLiteral("ConnectivityPlugin"),
    QStringLiteral("DeviceInfoPlugin"),
    QStringLiteral("AnalyticsPlugin"),
    QStringLiteral("MessagingCorePlugin"),
    QStringLiteral("PushMessagingPlugin"),
    QStringLiteral("LocalNotificationsPlugin"),
    QStringLiteral("SecureStoragePlugin"),
    QStringLiteral("PackageInfoPlugin"),
    QStringLiteral("PathProviderPlugin"),
    QStringLiteral("ScreenInfoPlugin"),
    QStringLiteral("CrashReportingPlugin"),
    QStringLiteral("ShareSheetPlugin"),
    QStringLiteral("PreferencesPlugin"),
    QStringLiteral("LocalDatabasePlugin"),
    QStringLiteral("TrayPlugin"),
    QStringLiteral("UrlLauncherPlugin"),
    QStringLiteral("WindowManagerPlugin"),
    QStringLiteral("WebViewPlugin"),
    QStringLiteral("com.corvalen.app/vpn"),
    QStringLiteral("com.corvalen.app/inAppUpdate"),
};

// Channel names of the 19 plugin kinds, in the order of the plugin names above. They are checked
// for presence alone; the VPN and installer channels are added from MainWindow's constants at the
// point of use.
const QStringList kPluginChannels{
    QStringLiteral("corvalen/app_links"),
    QStringLiteral("corvalen/connectivity"),
    QStringLiteral("corvalen/device_info"),
    QStringLiteral("corvalen/analytics"),
    QStringLiteral("corvalen/messaging_core"),
    QStringLiteral("corvalen/push_messaging"),
    QStringLiteral("corvalen/local_notifications"),
    QStringLiteral("corvalen/secure_storage"),
    QStringLiteral("corvalen/package_info"),
    QStringLiteral("corvalen/path_provider"),
    QStringLiteral("corvalen/screen_info"),
    QStringLiteral("corvalen/crash_reporting"),
    QStringLiteral("corvalen/share_sheet"),
    QStringLiteral("corvalen/preferences"),
    QStringLiteral("corvalen/local_database"),
    QStringLiteral("corvalen/tray"),
    QStringLiteral("corvalen/url_launcher"),
    QStringLiteral("corvalen/window_manager"),
    QStringLiteral("corvalen/web_view"),
};

const FakeAppRecord *fakeAppRecord()
{
    static QLibrary library(QStringLiteral(HOST_FAKE_APP));
    auto record = reinterpret_cast<FakeAppRecordFunction>(library.resolve(kFakeAppRecordSymbol));
    return record ? record() : nullptr;
}

MainWindow::StartUp startUp(corvalen::platform::AppFramework *framework, QString library)
{
    MainWindow::StartUp s;
    s.libraryPath = std::move(library);
    s.arguments = {QStringLiteral("--lang=en"), QStringLiteral("corvalen://open/faq")};
    s.framework = framework;
    s.initialLink = QStringLiteral("corvalen://open/faq");
    return s;
}

TEST(MainWindowStartUp, PluginsThenVpnThenInstallerInTheirOrder)
{
    // StartUp carries a raw pointer to the framework, so it is declared before the window and
    // destroyed after it.
    corvalen::platform::FakeAppFramework framework;
    MainWindow window;
    // No app can be loaded from this path, yet registration must still be complete when the call
    // returns.
    window.awakeFromNib(startUp(&framework, QStringLiteral("/nonexistent/libApp.so")));
    EXPECT_EQ(window.appView()->registeredPlugins(), kExpectedOrder);

    auto *messenger =
        dynamic_cast<corvalen::toolkit::LocalBinaryMessenger *>(window.appView()->messenger());
    ASSERT_NE(messenger, nullptr);
    for (const QString &channel :
         kPluginChannels + QStringList{QLatin1String(MainWindow::kVpnChannel),
                                       QLatin1String(MainWindow::kInstallerChannel)})
        EXPECT_TRUE(messenger->hasHandler(channel)) << channel.toStdString();
    ASSERT_NE(window.appLinks(), nullptr);
    EXPECT_EQ(window.appLinks()->initialLink(), QStringLiteral("corvalen://open/faq"));
}

TEST(MainWindowStartUp, TheAppEntryRunsOnceEverythingIsBound)
{
    const FakeAppRecord *record = fakeAppRecord();
    ASSERT_NE(record, nullptr) << "stand-in app library missing";
    corvalen::platform::FakeAppFramework framework;
    MainWindow window;
    const auto s = startUp(&framework, QStringLiteral(HOST_FAKE_APP));
    window.awakeFromNib(s);
    // Checked before anything waits, so an entry called directly from awakeFromNib would already
    // show here.
    EXPECT_FALSE(record->entered) << "the entry must wait for the next event-loop turn";
    ASSERT_TRUE(waitUntil([&]() { return record->entered; }));
    EXPECT_EQ(record->registeredPlugins, kExpectedOrder);
    EXPECT_EQ(record->boundChannels, fakeAppWatchedChannels());
    EXPECT_EQ(record->arguments, s.arguments);
}

TEST(MainWindowStartUp, TheWindowKeepsItsFrameAcrossTheContentChange)
{
    corvalen::platform::FakeAppFramework framework;
    MainWindow window;
    EXPECT_EQ(window.size(), MainWindow::kInitialSize);
    // Placed away from the origin, so a window that is moved or resized when its central widget is
    // replaced no longer matches.
    const QRect frame(37, 41, 420, 720);
    window.setGeometry(frame);
    window.awakeFromNib(startUp(&framework, QStringLiteral("/nonexistent/libApp.so")));
    EXPECT_EQ(window.geometry(), frame);
    EXPECT_EQ(window.centralWidget(), window.appView());
}

TEST(MainWindowStartUp, RunsOnce)
{
    corvalen::platform::FakeAppFramework framework;
    MainWindow window;
    window.awakeFromNib(startUp(&framework, QStringLiteral("/nonexistent/libApp.so")));
    auto *view = window.appView();
    // The second call must neither replace the view nor register again: the list stays at 21 names
    // instead of growing to 42.
    window.awakeFromNib(startUp(&framework, QStringLiteral("/nonexistent/libApp.so")));
    EXPECT_EQ(window.appView(), view);
    EXPECT_EQ(view->registeredPlugins(), kExpectedOrder);
}

} // namespace

namespace {

QStringList g_windowLines;

// A Qt message handler is a plain function pointer and cannot capture, hence the global list.
// Messages of other categories are dropped while it is installed. The category may be null, and
// wrapping it in a QByteArray compares the text instead of the pointers.
void collectWindowLines(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "corvalen.host.window")
        g_windowLines.append(message);
}

TEST(MainWindowFirstFrame, TheWindowShowsOnceTheAppHasAttachedItsFirstScreen)
{
    const FakeAppRecord *record = fakeAppRecord();
    ASSERT_NE(record, nullptr) << "stand-in app library missing";
    g_windowLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWindowLines);
    {
        // The inner scope destroys the window and the framework while the collector is still
        // installed; the earlier handler comes back after that.
        corvalen::platform::FakeAppFramework framework;
        MainWindow window;
        auto s = startUp(&framework, QStringLiteral(HOST_FAKE_APP));
        s.arguments.append(QLatin1String(kFakeAppAttachRoot));
        window.awakeFromNib(s);
        // The limit is far longer than the start-up should take, so the window has to appear
        // because of the attached screen. The check for "showed no screen" at the end confirms
        // that the limit played no part.
        window.showWithFirstContent(std::chrono::seconds(30));
        ASSERT_TRUE(waitUntil([&]() { return record->entered; }));
        EXPECT_FALSE(window.isVisible()) << "shown before the app had a screen";
        ASSERT_TRUE(waitUntil([&]() { return window.isVisible(); }));
        EXPECT_TRUE(record->rootAttached);
        // Being visible comes before being painted, so the paint line needs a wait of its own. Its
        // time varies, hence the match on the prefix.
        ASSERT_TRUE(waitUntil([]() {
            return std::any_of(g_windowLines.begin(), g_windowLines.end(), [](const QString &line) {
                return line.startsWith(QLatin1String("first frame painted after "));
            });
        })) << g_windowLines.join(u'\n').toStdString();
        // The first frame the window reports is the one with the app's screen in it.
        EXPECT_GE(record->rootPaints, 1);
        EXPECT_FALSE(g_windowLines.join(u'\n').contains(QLatin1String("showed no screen")));
    }
    qInstallMessageHandler(previous);
}

TEST(MainWindowFirstFrame, AnAppThatCannotLoadIsShownWithTheReason)
{
    corvalen::platform::FakeAppFramework framework;
    MainWindow window;
    window.awakeFromNib(startUp(&framework, QStringLiteral("/nonexistent/libApp.so")));
    // The window stays hidden when this returns and appears later, well inside the 30 seconds,
    // with a label as content in place of the app's screen.
    window.showWithFirstContent(std::chrono::seconds(30));
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(waitUntil([&]() { return window.isVisible(); }));
    EXPECT_TRUE(window.appView()->isContentAttached());
    EXPECT_NE(window.appView()->content()->findChild<QLabel *>(), nullptr);
}

TEST(MainWindowFirstFrame, AStartUpThatShowsNothingGetsTheWindowAfterTheLimit)
{
    g_windowLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWindowLines);
    {
        corvalen::platform::FakeAppFramework framework;
        MainWindow window;
        window.awakeFromNib(startUp(&framework, QStringLiteral(HOST_FAKE_APP)));
        window.showWithFirstContent(std::chrono::milliseconds(50));
        ASSERT_TRUE(waitUntil([&]() { return window.isVisible(); }));
        EXPECT_FALSE(window.appView()->isContentAttached());
        EXPECT_TRUE(g_windowLines.contains(
            QStringLiteral("the app showed no screen within 50 ms: window shown without one")))
            << g_windowLines.join(u'\n').toStdString();
    }
    qInstallMessageHandler(previous);
}

TEST(MainWindowReport, TellsTheLogItsSizeWhenShownAndWhenResized)
{
    g_windowLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWindowLines);
    {
        MainWindow window;
        window.show();
        ASSERT_TRUE(waitUntil(
            []() { return g_windowLines.contains(QStringLiteral("main window shown")); }));
        // With no limits set, Qt reports a minimum of 0x0 and a maximum of 16777215, its largest
        // widget size, in both directions.
        ASSERT_TRUE(waitUntil([]() {
            return g_windowLines.contains(
                QStringLiteral("window size 420x720, minimum 0x0, maximum 16777215x16777215"));
        })) << g_windowLines.join(u'\n').toStdString();
        // Changed from outside the host, as the app does through its own widgets.
        window.resize(400, 700);
        ASSERT_TRUE(waitUntil([]() {
            return g_windowLines.contains(
                QStringLiteral("window size 400x700, minimum 0x0, maximum 16777215x16777215"));
        })) << g_windowLines.join(u'\n').toStdString();
        window.setMinimumSize(400, 700);
        window.setMaximumSize(400, 700);
        // The limits equal the current 400x700, so no resize is needed to bring up a report. The
        // direct call logs before it returns, which lets the next line read the last entry without
        // waiting.
        window.reportGeometry();
        EXPECT_EQ(g_windowLines.last(),
                  QStringLiteral("window size 400x700, minimum 400x700, maximum 400x700"));
    }
    qInstallMessageHandler(previous);
}

} // namespace
