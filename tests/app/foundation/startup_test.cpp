/*
 * Runs the application's startup sequence against a fake installation and a fake VPN host, and
 * checks the traces it leaves: log marks, host calls, analytics, progress and the widgets placed
 * in the content window. A complete run ends at progress 32.0 with the app's root widget and no
 * crash screen. The other tests inject a failure through the options of runStartup: one while the
 * launch parameters are read, which is only logged, and one right after registration, which ends
 * in the crash screen.
 */
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QWidget>

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

#include "app/foundation/crashscreen.h"
#include "app/foundation/errorreport.h"
#include "tests/app/foundation/startup_fixture.h"
#include "tests/support/runtask.h"

using namespace corvalen::app;
using namespace std::chrono_literals;
using corvalen::testing::AppInstallation;
using corvalen::testing::FakeVpnHost;
using corvalen::testing::runTask;
using corvalen::toolkit::ServiceLocator;

namespace {

// Whether `expected` appears in `lines` in this order (other lines may come between).
::testing::AssertionResult inOrder(const QStringList &lines, const QStringList &expected)
{
    // The search resumes just past the last match, so a text expected twice needs two lines. With
    // the lines A, B, C, expecting A then C succeeds; expecting C then A fails, because the search
    // for A starts after the end.
    qsizetype at = 0;
    for (const QString &want : expected) {
        at = lines.indexOf(want, at);
        if (at < 0)
            return ::testing::AssertionFailure()
                   << "missing or out of order: " << want.toStdString() << "\nlog:\n"
                   << lines.join(u'\n').toStdString();
        ++at;
    }
    return ::testing::AssertionSuccess();
}

QCoro::Task<void> hangForever()
{
    // Nothing ever completes this, so the coroutine stays suspended and only the caller's time
    // limit can end the wait.
    corvalen::toolkit::Completer<void> never;
    co_await never;
}

QCoro::Task<void> failToRead()
{
    // Suspends first, so the error is thrown from the event loop and not during the initial call.
    co_await QCoro::sleepFor(1ms);
    throw AppError(QStringLiteral("clipboard unreadable"));
}

std::source_location g_injectedAt;
void failRightAfterRegistration()
{
    // The same location goes into the error and into the expectation, so the expected line and
    // column stay right when the file is edited.
    g_injectedAt = std::source_location::current();
    throw AppError(QStringLiteral("injected"), g_injectedAt);
}

void failWithoutFrames()
{
    // A standard exception carries no source location, unlike AppError, so there is nothing to
    // build a summary from.
    throw std::runtime_error("plain failure");
}

class StartupTest : public ::testing::Test {
protected:
    // The host takes a pointer to the messenger, so m_app must be declared before m_host: members
    // are built in that order and destroyed in reverse.
    StartupTest() : m_host(&m_app.messenger) {}

    CrashScreen *crashScreen() const { return m_content.findChild<CrashScreen *>(); }

    AppInstallation m_app;
    FakeVpnHost m_host;
    QWidget m_content;
};

// One combination of mode and privacy agreement. vpnCalls is the complete list of host calls in
// order, compared for equality, so an extra call fails the test.
struct ModeRow {
    const char *name;
    bool helper;
    bool agreed;
    QStringList vpnCalls;
};

class StartupModeTest : public StartupTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(StartupModeTest, RunsEveryStepInOrder)
{
    const ModeRow &row = GetParam();
    setHelperModeForTesting(row.helper);
    m_app.prefs->values["privacyPolicyAgreed"] = row.agreed;
    // The same in each row, so isTunnelUp() later tells whether the status was asked for at all.
    m_host.connected = true;

    ASSERT_TRUE(runTask(runStartup({.content = &m_content})));

    EXPECT_EQ(startupProgress(), 32.0);
    EXPECT_TRUE(inOrder(m_app.logMessages(),
                        {QStringLiteral("----------PROD LOGS----------"), QStringLiteral("SDpgc"), QStringLiteral("RSc"),
                         QStringLiteral("Iarc"), QStringLiteral("Ssc"), QStringLiteral("GCdic"), QStringLiteral("WI"),
                         QStringLiteral("Brc"), QStringLiteral("acsacfes"), QStringLiteral("Str()"),
                         QStringLiteral("r()e")}));
    EXPECT_EQ(m_host.methods(), row.vpnCalls);

    // Looked up by name because its position varies: first in the row without helper and
    // agreement, second after "access" in the others.
    const auto init = std::find_if(m_host.calls.begin(), m_host.calls.end(),
                                   [](const auto &c) { return c.method == QLatin1String("init"); });
    ASSERT_NE(init, m_host.calls.end());
    EXPECT_EQ(init->arguments, (QVariantMap{{QStringLiteral("app"), QStringLiteral("corvalen")},
                                            {QStringLiteral("device_name"), QStringLiteral("desk-01")},
                                            {QStringLiteral("device_brand"), QStringLiteral("APPLE")},
                                            {QStringLiteral("device_model"), QStringLiteral("thinkpad x1")},
                                            {QStringLiteral("device_os_version"), QStringLiteral("12")}}));

    // The status is read from the host only with the packet-tunnel extension.
    auto vpn = ServiceLocator::instance().get<VpnService>();
    EXPECT_EQ(vpn->isTunnelUp(), !row.helper);
    EXPECT_EQ(vpn->guestSecurity(), QStringLiteral("guarded"));

    // The device id is the MD5 of the installation's raw id, written as 32 lower-case hex digits.
    const QString expectedDevice = QString::fromLatin1(
        QCryptographicHash::hash("0123456789abcdef", QCryptographicHash::Md5).toHex());
    EXPECT_EQ(deviceId(), expectedDevice);
    EXPECT_EQ(m_app.analytics->defaults.value(QStringLiteral("device")), expectedDevice);
    EXPECT_EQ(m_app.analytics->defaults.value(QStringLiteral("platform")), QStringLiteral("macos"));
    EXPECT_EQ(logContext().value(QStringLiteral("source")), QStringLiteral("corvalen"));

    EXPECT_NE(m_content.findChild<QWidget *>(QStringLiteral("appRoot")), nullptr);
    // Equal minimum, maximum and current sizes mean that the window cannot be resized.
    EXPECT_EQ(m_content.size(), kFixedWindowSize);
    EXPECT_EQ(m_content.minimumSize(), kFixedWindowSize);
    EXPECT_EQ(m_content.maximumSize(), kFixedWindowSize);
    EXPECT_EQ(crashScreen(), nullptr);
}

// "access" is expected once either the helper mode or the agreement is set, "get_status" only
// without the helper.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupModeTest,
    ::testing::Values(
        ModeRow{"TunnelNotAgreed", false, false,
                {QStringLiteral("init"), QStringLiteral("tunnel_property"), QStringLiteral("get_status")}},
        ModeRow{"TunnelAgreed", false, true,
                {QStringLiteral("access"), QStringLiteral("init"), QStringLiteral("tunnel_property"),
                 QStringLiteral("get_status")}},
        ModeRow{"HelperNotAgreed", true, false,
                {QStringLiteral("access"), QStringLiteral("init"), QStringLiteral("tunnel_property")}}),
    [](const auto &info) { return std::string(info.param.name); });

struct LaunchRow {
    const char *name;
    QCoro::Task<void> (*reader)();
    QString logged;
};

class LaunchParametersTest : public StartupTest, public ::testing::WithParamInterface<LaunchRow> {};

TEST_P(LaunchParametersTest, FailureOrTimeLimitIsLoggedAndStartupGoesOn)
{
    // Short enough to keep the hanging row quick. The log text expected in that row names the 150
    // ms, so both must change together.
    constexpr auto kLimit = 150ms;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runTask(runStartup({.content = &m_content,
                                    .launchParametersLimit = kLimit,
                                    .readLaunchParameters = GetParam().reader})));
    // Only the hanging row has to use up the limit; the bound is 150 * 9 / 10 = 135 ms.
    if (GetParam().reader == &hangForever) { // coarse timers may fire up to 5 % early
        EXPECT_GE(clock.elapsed(), kLimit.count() * 9 / 10);
    }

    EXPECT_EQ(startupProgress(), 32.0);
    const QStringList log = m_app.logMessages();
    EXPECT_TRUE(inOrder(log, {QStringLiteral("Ssc"), GetParam().logged, QStringLiteral("WI"), QStringLiteral("r()e")}));
    // The full run logs this mark between "Ssc" and "WI"; here the error text takes its place.
    EXPECT_FALSE(log.contains(QStringLiteral("GCdic")));
    // Logged only: no analytics event for it.
    EXPECT_TRUE(m_app.analytics->events.empty());
    EXPECT_EQ(crashScreen(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchParametersTest,
    ::testing::Values(LaunchRow{"Hangs", &hangForever, QStringLiteral("the launch parameters were not read within 150 ms")},
                      LaunchRow{"Fails", &failToRead, QStringLiteral("clipboard unreadable")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StartupTest, FailureRightAfterRegistrationShowsTheCrashScreen)
{
    // The failure comes before the VPN host is first called and before the interface is built, so
    // both must be untouched below.
    ASSERT_TRUE(runTask(runStartup({.content = &m_content, .afterRegistration = &failRightAfterRegistration})));

    CrashScreen *screen = crashScreen();
    ASSERT_NE(screen, nullptr);
    // The line ends with the progress reached when the error struck, 10.0 of 32.0. The text is
    // looked up by the system locale, so the test passes on a machine in any language.
    EXPECT_EQ(screen->errorLine(), crashTexts(QLocale::system().name()).error + QStringLiteral(" 10.0"));
    EXPECT_EQ(screen->lastLine(),
              QStringLiteral("st:%1:%2: injected").arg(g_injectedAt.line()).arg(g_injectedAt.column()));
    EXPECT_EQ(m_content.findChild<QWidget *>(QStringLiteral("appRoot")), nullptr);
    EXPECT_TRUE(m_host.calls.empty());

    // Exactly one event; the assertion also guards the indexing below.
    ASSERT_EQ(m_app.analytics->events.size(), 1u);
    EXPECT_EQ(m_app.analytics->events[0].name, QStringLiteral("error_app_init"));
    EXPECT_EQ(m_app.analytics->events[0].parameters.value(QStringLiteral("reason")), QStringLiteral("injected"));
    EXPECT_FALSE(m_app.logMessages().contains(QStringLiteral("WI")));
}

TEST_F(StartupTest, ErrorWithoutAppFramesHasAnEmptySummary)
{
    ASSERT_TRUE(runTask(runStartup({.content = &m_content, .afterRegistration = &failWithoutFrames})));
    ASSERT_NE(crashScreen(), nullptr);
    // The last line is the summary, a colon and the message, so without a summary it starts with
    // the colon.
    EXPECT_EQ(crashScreen()->lastLine(), QStringLiteral(": plain failure"));
}

} // namespace
