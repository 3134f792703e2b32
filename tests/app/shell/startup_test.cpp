/*
 * Runs the whole start-up against fakes and checks what it leaves behind: the progress number, the
 * order of the log lines, the calls to the host, the analytics events and the widget shown.
 * StartupTest puts a fake VPN host and a window host on the messenger of one AppInstallation;
 * runStartup talks to them over their channels, they record each call, and the tests read the
 * records afterwards. Failures come in through the start-up's options or through the window host's
 * failing method. The app's state is process-wide, so fakes, flags and settings have to be in
 * place before runStartup is called.
 */
#include <memory>
#include <optional>

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/foundation/errorreport.h"
#include "app/foundation/largescreen.h"
#include "app/foundation/securestore.h"
#include "app/shell/crashscreen.h"
#include "app/shell/splashpage.h"
#include "app/shell/splashsequence.h"
#include "platform/plugins/windowmanagerplugin.h"
#include "tests/app/shell/startup_fixture.h"
#include "tests/support/runtask.h"

using namespace corvalen::app;
using namespace std::chrono_literals;
using corvalen::testing::AppInstallation;
using corvalen::testing::FakeVpnHost;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;
using corvalen::toolkit::ServiceLocator;

namespace {

// Whether `expected` appears in `lines` in this order (other lines may come between).
::testing::AssertionResult inOrder(const QStringList &lines, const QStringList &expected)
{
    // Where the search for the next expected line begins.
    qsizetype at = 0;
    for (const QString &want : expected) {
        at = lines.indexOf(want, at);
        if (at < 0)
            return ::testing::AssertionFailure()
                   << "missing or out of order: " << want.toStdString() << "\nlog:\n"
                   << lines.join(u'\n').toStdString();
        // Steps past the line just found, so a text expected twice needs two lines: with "a", "b"
        // in the log, expecting "a", "a" fails on the second search.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Launch parameters that do not come while the test runs. The test drops them at its end,
// which ends the reader's wait instead of leaving it suspended for good.
std::optional<corvalen::toolkit::Completer<void>> g_launchParameters;
// The optional has to be filled before this reader runs, since it is dereferenced at once.
QCoro::Task<void> hangForever()
{
    co_await *g_launchParameters;
}

QCoro::Task<void> failToRead()
{
    // Suspends first, so the error comes out of a reader that is already being awaited and not
    // from its very first step.
    co_await QCoro::sleepFor(1ms);
    throw AppError(QStringLiteral("clipboard unreadable"));
}

// Where the injected error was raised; the test builds the expected crash text from its line and
// column.
std::source_location g_injectedAt;
void failRightAfterRegistration()
{
    g_injectedAt = std::source_location::current();
    throw AppError(QStringLiteral("injected"), g_injectedAt);
}

// A standard exception brings no frames along, unlike the AppError above.
void failWithoutFrames()
{
    throw std::runtime_error("plain failure");
}

// The host's window-manager plugin over the app's messenger, serving a window of its own
// (not the content widget the app draws in); it can be told to fail one method.
class WindowHost final : public corvalen::toolkit::MethodCallDelegate {
public:
    explicit WindowHost(corvalen::toolkit::BinaryMessenger *messenger)
        : m_plugin(&window, nullptr)
        , m_channel(messenger, QLatin1String(kWindowManagerChannel))
    {
        // A size unlike kFixedWindowSize, so a window that was never resized can be told from one
        // that was.
        window.resize(300, 200);
        m_channel.setMethodCallDelegate(this);
    }
    // Takes the delegate off the channel while this object is still whole; the messenger lives on
    // in the fixture and must not call into a destroyed host.
    ~WindowHost() override { m_channel.setMethodCallDelegate(nullptr); }

    void handleMethodCall(const corvalen::toolkit::MethodCall &call,
                          corvalen::toolkit::MethodResultPtr result) override
    {
        // Recorded before the failure is decided, so a method told to fail still shows up in the
        // list, and so do its bounds.
        methods.append(call.method);
        if (call.method == QLatin1String("setBounds"))
            bounds = call.arguments.toMap();
        // A failing method does not reach the plugin, so the window keeps its state: a failed
        // setBounds leaves it at 300 x 200.
        if (call.method == failing)
            result->error(QStringLiteral("NO_WINDOW"), QStringLiteral("the main window is gone"));
        else
            m_plugin.handleMethodCall(call, std::move(result));
    }

    // Declared before the plugin that is given its address, so it is constructed first and
    // destroyed last.
    QWidget window;
    QStringList methods;
    QVariantMap bounds;
    QString failing;

private:
    corvalen::platform::WindowManagerPlugin m_plugin;
    corvalen::toolkit::MethodChannel m_channel;
};

class StartupTest : public ::testing::Test {
protected:
    // Both hosts are listening before a test body starts, so the start-up's first call already
    // finds them.
    StartupTest()
        : m_host(&m_app.messenger)
        , m_window(&m_app.messenger)
    {}

    // Null when the start-up did not end in a crash screen; the screen is looked for inside the
    // content widget.
    CrashScreen *crashScreen() const { return m_content.findChild<CrashScreen *>(); }
    // The app root reports its first screen; these tests count the others.
    size_t eventsOtherThanScreenViews() const
    {
        return size_t(
            std::count_if(m_app.analytics->events.begin(), m_app.analytics->events.end(),
                          [](const auto &e) { return e.name != QLatin1String("screen_view"); }));
    }
    // Lists the events for failure messages, for example "error_app_init(reason=injected)".
    std::string eventNames() const
    {
        QStringList names;
        for (const auto &e : m_app.analytics->events) {
            QStringList params;
            for (auto it = e.parameters.cbegin(); it != e.parameters.cend(); ++it)
                params << it.key() + u'=' + it.value().toString();
            names << e.name + u'(' + params.join(u',') + u')';
        }
        return names.join(u' ').toStdString();
    }

    // Has to stay the first member: the hosts below use its messenger. Destruction runs the other
    // way, so the content widget and what the app built in it go first, then the hosts, and the
    // process-wide state is reset last.
    AppInstallation m_app;
    FakeVpnHost m_host;
    WindowHost m_window;
    QWidget m_content;
};

struct ModeRow {
    const char *name;
    // Helper mode, in which the packet-tunnel extension is not used.
    bool helper;
    // Whether the stored preferences already hold the consent to the privacy policy.
    bool agreed;
    // The complete list of VPN calls in order.
    QStringList vpnCalls;
};

class StartupModeTest : public StartupTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(StartupModeTest, RunsEveryStepInOrder)
{
    const ModeRow &row = GetParam();
    // Starts from false, so that the check for a large screen further down shows a value the
    // start-up itself has set.
    setLargeScreen(false);
    // The flag is process-wide: later tests start from the default again.
    const std::unique_ptr<void, void (*)(void *)> resetFlag(this,
                                                            [](void *) { setLargeScreen(false); });
    setHelperModeForTesting(row.helper);
    m_app.prefs->values["privacyPolicyAgreed"] = row.agreed;
    // The host reports a connected tunnel in all rows, so a tunnel seen as down means that it was
    // not asked.
    m_host.connected = true;

    ASSERT_TRUE(runTask(runStartup({.content = &m_content})));

    // The value reached by a complete start-up; the failure tests below expect the lower number at
    // which theirs stopped.
    EXPECT_EQ(startupProgress(), 32.0);
    EXPECT_TRUE(
        inOrder(m_app.logMessages(),
                {QStringLiteral("----------PROD LOGS----------"), QStringLiteral("SDpgc"),
                 QStringLiteral("RSc"), QStringLiteral("Iarc"), QStringLiteral("Ssc"),
                 QStringLiteral("GCdic"), QStringLiteral("WI"), QStringLiteral("Brc"),
                 QStringLiteral("acsacfes"), QStringLiteral("Str()"), QStringLiteral("r()e")}));
    // The whole list is compared, so an extra call fails as well as a missing one.
    EXPECT_EQ(m_host.methods(), row.vpnCalls);

    // Looked up by name because "access" comes before it in some rows.
    const auto init = std::find_if(m_host.calls.begin(), m_host.calls.end(),
                                   [](const auto &c) { return c.method == QLatin1String("init"); });
    ASSERT_NE(init, m_host.calls.end());
    // The device's values are sent in lower case: the fake's "Desk-01" arrives as "desk-01" and
    // "ThinkPad X1" as "thinkpad x1".
    EXPECT_EQ(init->arguments,
              (QVariantMap{{QStringLiteral("app"), QStringLiteral("corvalen")},
                           {QStringLiteral("device_name"), QStringLiteral("desk-01")},
                           {QStringLiteral("device_brand"), QStringLiteral("apple")},
                           {QStringLiteral("device_model"), QStringLiteral("thinkpad x1")},
                           {QStringLiteral("device_os_version"), QStringLiteral("12")}}));

    // The status is read from the host only with the packet-tunnel extension.
    auto vpn = ServiceLocator::instance().get<VpnService>();
    // In helper mode this stays false although the host would answer true.
    EXPECT_EQ(vpn->isTunnelUp(), !row.helper);
    // The host gives the same answer to both tunnel_property calls, so these two lines show that
    // both answers were stored, not which call filled which value.
    EXPECT_EQ(vpn->guestSecurityVersion(), QStringLiteral("guarded"));
    EXPECT_EQ(vpn->guestSign(), QStringLiteral("guarded"));

    // Nothing is in the secure store here, so the id is made from the machine id: its MD5 as 32
    // lower-case hex digits.
    const QString expectedDevice = QString::fromLatin1(
        QCryptographicHash::hash("0123456789abcdef", QCryptographicHash::Md5).toHex());
    EXPECT_EQ(deviceId(), expectedDevice);
    EXPECT_EQ(m_app.analytics->defaults.value(QStringLiteral("device")), expectedDevice);
    EXPECT_EQ(m_app.analytics->defaults.value(QStringLiteral("platform")), QStringLiteral("macos"));
    EXPECT_EQ(logContext().value(QStringLiteral("source")), QStringLiteral("corvalen"));

    EXPECT_NE(m_content.findChild<QWidget *>(QStringLiteral("appRoot")), nullptr);
    // The desktop's display (the offscreen one is 800 x 600) is large, the window is not.
    EXPECT_TRUE(isLargeScreen());
    // The host's window is sized over the channel; the app's own widget is left alone.
    EXPECT_EQ(m_window.window.size(), kFixedWindowSize);
    // The limits may still be on their way when runStartup returns, so the maximum is waited for.
    // The minimum is sent before it and can then be compared directly.
    EXPECT_TRUE(waitUntil([&]() { return m_window.window.maximumSize() == kFixedWindowSize; }));
    EXPECT_EQ(m_window.window.minimumSize(), kFixedWindowSize);
    EXPECT_NE(m_content.maximumSize(), kFixedWindowSize);
    EXPECT_EQ(m_window.methods.first(), QStringLiteral("ensureInitialized"));
    // The bounds carry a size but no position.
    EXPECT_FALSE(m_window.bounds.contains(QStringLiteral("x")));
    EXPECT_FALSE(m_window.bounds.contains(QStringLiteral("y")));
    EXPECT_EQ(m_window.bounds.value(QStringLiteral("animate")), QVariant(false));
    EXPECT_DOUBLE_EQ(m_window.bounds.value(QStringLiteral("devicePixelRatio")).toDouble(),
                     QGuiApplication::primaryScreen()->devicePixelRatio());
    EXPECT_EQ(crashScreen(), nullptr);
}

// The secure store's keyring may take its time to answer: the root and its splash come
// without waiting for it, and the splash's own work waits for the stored device id, so
// that its first event already names the device by it.
TEST_F(StartupTest, TheRootComesWithoutWaitingOnTheSecureStoreAndTheSplashWaitsForTheDeviceId)
{
    // Keeps the splash's work local: the one API host is on this machine, and the page and channel
    // lists are empty.
    auto &settings = corvalen::platform::Settings::instance();
    settings.setForTesting("api_hosts", nlohmann::ordered_json::array({"http://127.0.0.1:9"}));
    settings.setForTesting("pointer_pages", nlohmann::ordered_json::array());
    settings.setForTesting("channel_default_hosts", nlohmann::ordered_json::object());
    // Takes the account name from the app's own options and stores the id encrypted, so the
    // start-up finds and reads it as one of its own.
    const QString account = appSecureStoreOptions(QStringLiteral("corvalen")).account;
    m_app.secure->accounts[account][QStringLiteral("deviceID")] =
        encryptValue(QStringLiteral("kept-id-77"));
    // Set before the start-up, so that its read of the device id stays unanswered.
    m_app.secure->holdOperations = true;
    // Turns the splash sequence off again however the test ends, a failed ASSERT included. The
    // pointer is there just to make the deleter run; nothing is freed.
    const std::unique_ptr<void, void (*)(void *)> sequenceOff(
        this, [](void *) { setSplashSequenceEnabled(false); });

    // Finishing at all is the main check here, because the store is still holding its answers.
    ASSERT_TRUE(runTask(runStartup({.content = &m_content, .runSplashSequence = true}), 10s));
    EXPECT_EQ(startupProgress(), 32.0);
    ASSERT_NE(SplashPage::current(), nullptr);
    EXPECT_TRUE(m_app.secure->calls.contains(QStringLiteral("read:deviceID")));
    EXPECT_FALSE(m_app.secure->held.empty()) << "the store has not answered yet";
    const QString fromMachine = QString::fromLatin1(
        QCryptographicHash::hash("0123456789abcdef", QCryptographicHash::Md5).toHex());
    EXPECT_EQ(deviceId(), fromMachine) << "the platform's id names the device meanwhile";
    // The splash's first frame has come and gone: its work waits.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    // The splash's work writes this value, so its absence after several rounds of events shows
    // that the work has not begun.
    EXPECT_FALSE(m_app.prefs->values.contains("appLaunchTime"));

    // Lifted before the release, so that operations started by the released ones are not held in
    // their turn. The loop goes on until releaseOldest returns false.
    m_app.secure->holdOperations = false;
    while (m_app.secure->releaseOldest()) {
    }
    ASSERT_TRUE(waitUntil([&]() { return m_app.prefs->values.contains("appLaunchTime"); }));
    // The stored id has now taken the place of the one made from the machine id.
    EXPECT_EQ(deviceId(), QStringLiteral("kept-id-77"));
    const auto firstOpen =
        std::find_if(m_app.analytics->events.begin(), m_app.analytics->events.end(),
                     [](const auto &e) { return e.name == QLatin1String("first_open_custom"); });
    ASSERT_NE(firstOpen, m_app.analytics->events.end()) << eventNames();
    // Compares the defaults kept with the event itself, not the recorder's present ones, so it
    // proves that the stored id was in place when the event was sent.
    EXPECT_EQ(firstOpen->defaults.value(QStringLiteral("device")).toString(),
              QStringLiteral("kept-id-77"));
    EXPECT_EQ(logContext().value(QStringLiteral("device")).toString(),
              QStringLiteral("kept-id-77"));
}

struct DisplayRow {
    const char *name;
    // Width and height in logical pixels.
    QSize logical;
    bool large;
};

class LargeDisplay : public ::testing::TestWithParam<DisplayRow> {};

// The shortest side counts, in logical pixels: 600 is large, 599 is not.
TEST_P(LargeDisplay, IsTheShortestSideOfAtLeast600)
{
    EXPECT_EQ(isLargeDisplay(GetParam().logical), GetParam().large);
}

// 1600 x 599 is wide but its shortest side is one pixel short, while 800 x 1280 passes with 800.
// An empty size is not large.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeDisplay,
                         ::testing::Values(DisplayRow{"desktop", {1920, 1080}, true},
                                           DisplayRow{"square600", {600, 600}, true},
                                           DisplayRow{"portraitTablet", {800, 1280}, true},
                                           DisplayRow{"short599", {1600, 599}, false},
                                           DisplayRow{"thePhoneSizedWindow", {420, 720}, false},
                                           DisplayRow{"none", {0, 0}, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// "access" is called when consent is stored or in helper mode, and in both cases before "init".
// "get_status" is missing in helper mode, where the call list ends with the two properties.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupModeTest,
    ::testing::Values(ModeRow{"TunnelNotAgreed",
                              false,
                              false,
                              {QStringLiteral("init"), QStringLiteral("tunnel_property"),
                               QStringLiteral("tunnel_property"), QStringLiteral("get_status")}},
                      ModeRow{"TunnelAgreed",
                              false,
                              true,
                              {QStringLiteral("access"), QStringLiteral("init"),
                               QStringLiteral("tunnel_property"), QStringLiteral("tunnel_property"),
                               QStringLiteral("get_status")}},
                      ModeRow{"HelperNotAgreed",
                              true,
                              false,
                              {QStringLiteral("access"), QStringLiteral("init"),
                               QStringLiteral("tunnel_property"),
                               QStringLiteral("tunnel_property")}}),
    [](const auto &info) { return std::string(info.param.name); });

struct LaunchRow {
    const char *name;
    // The coroutine given to the start-up as its reader of launch parameters.
    QCoro::Task<void> (*reader)();
    // The line expected in the log where a successful read would have left its own.
    QString logged;
};

class LaunchParametersTest : public StartupTest, public ::testing::WithParamInterface<LaunchRow> {};

TEST_P(LaunchParametersTest, FailureOrTimeLimitIsLoggedAndStartupGoesOn)
{
    // The expected log text for the hanging reader names this number, so the two have to change
    // together.
    constexpr auto kLimit = 150ms;
    // Filled for both rows, although just the hanging reader waits on it.
    g_launchParameters.emplace();
    QElapsedTimer clock;
    clock.start();
    // The result is kept and asserted after the reset below; asserting here would leave the reader
    // suspended when the run fails.
    const bool ran = runTask(runStartup({.content = &m_content,
                                         .launchParametersLimit = kLimit,
                                         .readLaunchParameters = GetParam().reader}));
    g_launchParameters.reset();
    ASSERT_TRUE(ran);
    // Shows that the limit was really waited out, with some slack: at least 135 of the 150 ms. The
    // other reader fails after about a millisecond, so it has no lower bound.
    if (GetParam().reader == &hangForever) { // coarse timers may fire up to 5 % early
        EXPECT_GE(clock.elapsed(), kLimit.count() * 9 / 10);
    }

    EXPECT_EQ(startupProgress(), 32.0);
    const QStringList log = m_app.logMessages();
    EXPECT_TRUE(inOrder(log, {QStringLiteral("Ssc"), GetParam().logged, QStringLiteral("WI"),
                              QStringLiteral("r()e")}));
    // In a complete run this line stands between "Ssc" and "WI"; here the failure's line takes its
    // place and the later steps still follow.
    EXPECT_FALSE(log.contains(QStringLiteral("GCdic")));
    // Logged only: no analytics event for it.
    EXPECT_EQ(eventsOtherThanScreenViews(), 0u) << eventNames();
    EXPECT_EQ(crashScreen(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchParametersTest,
    ::testing::Values(
        LaunchRow{"Hangs", &hangForever,
                  QStringLiteral("the launch parameters were not read within 150 ms")},
        LaunchRow{"Fails", &failToRead, QStringLiteral("clipboard unreadable")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StartupTest, FailureRightAfterRegistrationShowsTheCrashScreen)
{
    // The hook throws once the services are registered, so analytics can already report the error.
    ASSERT_TRUE(runTask(
        runStartup({.content = &m_content, .afterRegistration = &failRightAfterRegistration})));

    CrashScreen *screen = crashScreen();
    ASSERT_NE(screen, nullptr);
    // The wording follows the system's locale, so it is taken from crashTexts and not written out;
    // the number is the progress at which the start-up stopped.
    EXPECT_EQ(screen->errorLine(),
              crashTexts(QLocale::system().name()).error + QStringLiteral(" 10.0"));
    // "st" is startup_test shortened to its initials, followed by the line and column of the throw
    // and then the message.
    EXPECT_EQ(
        screen->lastLine(),
        QStringLiteral("st:%1:%2: injected").arg(g_injectedAt.line()).arg(g_injectedAt.column()));
    EXPECT_EQ(m_content.findChild<QWidget *>(QStringLiteral("appRoot")), nullptr);
    // The start-up stopped before it spoke to the VPN host.
    EXPECT_TRUE(m_host.calls.empty());

    // All events are counted, without setting screen views aside: no app root was built that could
    // have reported one.
    ASSERT_EQ(m_app.analytics->events.size(), 1u);
    EXPECT_EQ(m_app.analytics->events[0].name, QStringLiteral("error_app_init"));
    EXPECT_EQ(m_app.analytics->events[0].parameters.value(QStringLiteral("reason")),
              QStringLiteral("injected"));
    EXPECT_FALSE(m_app.logMessages().contains(QStringLiteral("WI")));
}

struct WindowFailureRow {
    const char *name;
    const char *failing;
    double progress;  // where the start-up ends
    QSize windowSize; // the host window's size afterwards
    // The calls expected first, in order; more may follow them.
    QStringList windowCalls;
};

class WindowFailureTest : public StartupTest,
                          public ::testing::WithParamInterface<WindowFailureRow> {};

TEST_P(WindowFailureTest, OnlyTheWindowSetUpIsAllowedToFail)
{
    const WindowFailureRow &row = GetParam();
    // Set before the start-up, whose first window call may be the one to fail.
    m_window.failing = QLatin1String(row.failing);
    ASSERT_TRUE(runTask(runStartup({.content = &m_content})));

    EXPECT_EQ(startupProgress(), row.progress);
    // Calls may still arrive after runStartup has returned, so wait for enough of them before
    // comparing.
    EXPECT_TRUE(waitUntil([&]() { return m_window.methods.size() >= row.windowCalls.size(); }));
    // The set-up's calls first, in order; after them only the tray asks whether the window
    // is shown, when the texts loaded by the start-up relabel its menu.
    EXPECT_EQ(m_window.methods.mid(0, row.windowCalls.size()), row.windowCalls);
    for (const QString &later : m_window.methods.mid(row.windowCalls.size()))
        EXPECT_EQ(later, QStringLiteral("isVisible")) << m_window.methods.join(u' ').toStdString();
    EXPECT_EQ(m_window.window.size(), row.windowSize);
    // Anything below the full 32 means the start-up was cut short, which goes with a crash screen
    // and one event.
    const bool crashed = row.progress < 32;
    EXPECT_EQ(crashScreen() != nullptr, crashed);
    EXPECT_EQ(eventsOtherThanScreenViews(), crashed ? 1u : 0u)
        << "a window failure after start-up is only logged: " << eventNames();
    // The host's error text has to reach the log in all rows, whether or not it ended the
    // start-up. It may be part of a longer line, hence the filter.
    EXPECT_TRUE(waitUntil([&]() {
        return !m_app.logMessages().filter(QStringLiteral("the main window is gone")).isEmpty();
    }));
}

// A failed ensureInitialized stops the start-up at 15. A failed setBounds leaves out both limits,
// yet the start-up goes on to the title. A failed setMaximumSize comes after the bounds and the
// minimum, so the window already has its fixed size.
INSTANTIATE_TEST_SUITE_P(
    Rows, WindowFailureTest,
    ::testing::Values(WindowFailureRow{"InitialisationEndsTheStartUp",
                                       "ensureInitialized",
                                       15.0,
                                       QSize(300, 200),
                                       {QStringLiteral("ensureInitialized")}},
                      // The app root, built at the end, sets the window's title.
                      WindowFailureRow{"BoundsAreReportedAndSkipTheLimits",
                                       "setBounds",
                                       32.0,
                                       QSize(300, 200),
                                       {QStringLiteral("ensureInitialized"),
                                        QStringLiteral("setBounds"), QStringLiteral("setTitle")}},
                      WindowFailureRow{
                          "ALimitIsReported",
                          "setMaximumSize",
                          32.0,
                          kFixedWindowSize,
                          {QStringLiteral("ensureInitialized"), QStringLiteral("setBounds"),
                           QStringLiteral("setMinimumSize"), QStringLiteral("setMaximumSize"),
                           QStringLiteral("setTitle")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StartupTest, ErrorWithoutAppFramesHasAnEmptySummary)
{
    ASSERT_TRUE(
        runTask(runStartup({.content = &m_content, .afterRegistration = &failWithoutFrames})));
    ASSERT_NE(crashScreen(), nullptr);
    // The summary is empty but the separator stays, so the line begins with the colon.
    EXPECT_EQ(crashScreen()->lastLine(), QStringLiteral(": plain failure"));
}

} // namespace
