/*
 * Drives the window plugin through its method channel, as a client of that channel would, and
 * checks the effect on a real QMainWindow. The fixture registers the plugin in a test registry
 * with a window and a fake framework, and each test sends named calls over the registry's
 * messenger. Replies are read together with the window's own state, so a call that reports success
 * but does nothing still fails. Refused input is covered by a table of rows that share one test
 * body.
 */
#include <limits>

#include <QMainWindow>

#include <gtest/gtest.h>

#include "platform/appframework/fakeappframework.h"
#include "platform/plugins/windowmanagerplugin.h"
#include "tests/host/testregistry.h"
#include "tests/support/runtask.h"
#include "toolkit/channel/methodchannel.h"

using corvalen::platform::FakeAppFramework;
using corvalen::platform::PluginHost;
using corvalen::platform::WindowManagerPlugin;
using corvalen::testing::processEvents;
using corvalen::testing::runTask;
using corvalen::testing::TestRegistry;
using namespace corvalen::toolkit;

namespace {

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 300x200 size is the baseline that the bad-argument rows compare against, so changing
        // it here breaks them.
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(300, 200);
        PluginHost host;
        host.window = m_window.get();
        host.framework = &m_framework;
        WindowManagerPlugin::registerWith(m_registry, host);
        m_channel = std::make_unique<MethodChannel>(
            &m_registry.messenger(), QLatin1String(WindowManagerPlugin::kChannelName));
    }

    // Runs the channel's task to its end and returns the reply. A task that gives no value in time
    // becomes an error response, so a success check fails on it instead of reading an empty
    // optional.
    MethodResponse call(const QString &method, const QVariant &arguments = {})
    {
        return runTask(m_channel->invokeMethod(method, arguments))
            .value_or(MethodResponse::error(QStringLiteral("timeout")));
    }

    // Takes variants rather than numbers so that a test can send integers or doubles, both of
    // which the calls must accept.
    static QVariantMap size(const QVariant &width, const QVariant &height)
    {
        return {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}};
    }

    // Members are destroyed in reverse order: the channel goes before the registry whose messenger
    // it points to, and the framework, whose address the plugin's host was given, goes last.
    FakeAppFramework m_framework;
    TestRegistry m_registry;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<MethodChannel> m_channel;
};

TEST_F(WindowManagerTest, TheStartUpCallsMakeAFixed420By720Window)
{
    m_window->move(30, 40);
    m_window->show();
    processEvents();
    // The bounds sent below have no x or y, so the window must still be at this place afterwards.
    const QPoint place = m_window->pos();
    ASSERT_TRUE(call(QStringLiteral("ensureInitialized")).isSuccess());
    QVariantMap bounds = size(420.0, 720.0);
    bounds.insert(QStringLiteral("devicePixelRatio"), 2.0);
    bounds.insert(QStringLiteral("animate"), false);
    ASSERT_TRUE(call(QStringLiteral("setBounds"), bounds).isSuccess());
    ASSERT_TRUE(call(QStringLiteral("setMinimumSize"), size(420.0, 720.0)).isSuccess());
    ASSERT_TRUE(call(QStringLiteral("setMaximumSize"), size(420, 720)).isSuccess());
    EXPECT_EQ(m_window->size(), QSize(420, 720));
    EXPECT_EQ(m_window->pos(), place);

    // With minimum and maximum both 420x720, Qt clamps this 800x900 request back to 420x720.
    m_window->resize(800, 900);
    processEvents();
    EXPECT_EQ(m_window->size(), QSize(420, 720)) << "the window can still be resized";
    EXPECT_EQ(WindowManagerPlugin::describeWindow(*m_window),
              QStringLiteral("window size 420x720, minimum 420x720, maximum 420x720"));
}

TEST_F(WindowManagerTest, BoundsWithAPlaceMoveTheWindow)
{
    QVariantMap bounds = size(400, 500);
    // One coordinate is an integer and the other a double, and both must be taken as numbers.
    bounds.insert(QStringLiteral("x"), 15);
    bounds.insert(QStringLiteral("y"), 25.0);
    ASSERT_TRUE(call(QStringLiteral("setBounds"), bounds).isSuccess());
    EXPECT_EQ(m_window->geometry().topLeft(), QPoint(15, 25));
    EXPECT_EQ(m_window->size(), QSize(400, 500));
}

struct BadRow {
    const char *name;
    const char *method;
    QVariant arguments;
};

class BadArgumentsTest : public WindowManagerTest, public ::testing::WithParamInterface<BadRow> {};

TEST_P(BadArgumentsTest, AreRefusedWithAReasonAndChangeNothing)
{
    const MethodResponse response = call(QLatin1String(GetParam().method), GetParam().arguments);
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.code, QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_FALSE(response.message.isEmpty());
    // 300x200 comes from SetUp and 0x0 is Qt's default minimum, so a half-applied call, such as a
    // width set before the height was checked, would show here.
    EXPECT_EQ(m_window->size(), QSize(300, 200));
    EXPECT_EQ(m_window->minimumSize(), QSize(0, 0));
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The size is valid, so the refusal can come from nothing but the text in x.
const QVariantMap kWithTextX{{QStringLiteral("width"), 420},
                             {QStringLiteral("height"), 720},
                             {QStringLiteral("x"), QStringLiteral("left")}};

// The last argument turns the row's name into the test's suffix, so names must be unique and hold
// just letters, digits and underscores. The text_width row sends "420", which QVariant could
// convert to a number, yet it must be refused.
INSTANTIATE_TEST_SUITE_P(
    Bad, BadArgumentsTest,
    ::testing::Values(
        BadRow{"no_arguments", "setBounds", QVariant()},
        BadRow{"list", "setMinimumSize", QVariantList{420, 720}},
        BadRow{"missing_height", "setBounds", QVariantMap{{QStringLiteral("width"), 420}}},
        BadRow{"text_width", "setMinimumSize",
               QVariantMap{{QStringLiteral("width"), QStringLiteral("420")},
                           {QStringLiteral("height"), 720}}},
        BadRow{"negative", "setMaximumSize",
               QVariantMap{{QStringLiteral("width"), -1}, {QStringLiteral("height"), 720}}},
        BadRow{"not_a_number", "setBounds",
               QVariantMap{{QStringLiteral("width"), kNaN}, {QStringLiteral("height"), 720}}},
        BadRow{"too_large", "setBounds",
               QVariantMap{{QStringLiteral("width"), 1e9}, {QStringLiteral("height"), 720}}},
        BadRow{"text_position", "setBounds", kWithTextX},
        BadRow{"title_not_text", "setTitle", QVariantMap{{QStringLiteral("title"), 5}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowManagerTest, ShowHideAndVisibility)
{
    EXPECT_EQ(call(QStringLiteral("isVisible")).value, QVariant(false));
    ASSERT_TRUE(call(QStringLiteral("show")).isSuccess());
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(call(QStringLiteral("isVisible")).value, QVariant(true));
    // Qt still counts a minimized window as visible, so this answer has to take the minimized
    // state into account as well as isVisible.
    m_window->showMinimized();
    EXPECT_EQ(call(QStringLiteral("isVisible")).value, QVariant(false));
    ASSERT_TRUE(call(QStringLiteral("show")).isSuccess());
    EXPECT_FALSE(m_window->isMinimized());
    ASSERT_TRUE(call(QStringLiteral("hide")).isSuccess());
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(call(QStringLiteral("isVisible")).value, QVariant(false));
}

TEST_F(WindowManagerTest, SetTitle)
{
    ASSERT_TRUE(call(QStringLiteral("setTitle"),
                     QVariantMap{{QStringLiteral("title"), QStringLiteral("Corvalen")}})
                    .isSuccess());
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Corvalen"));
}

TEST_F(WindowManagerTest, DestroyQuitsTheNormalWay)
{
    m_window->show();
    ASSERT_TRUE(call(QStringLiteral("destroy")).isSuccess());
    EXPECT_FALSE(m_window->isVisible());
    // The quit goes through the framework, and exactly once; the fake counts it, so the test
    // process keeps running.
    EXPECT_EQ(m_framework.quitCalls(), 1);
}

TEST_F(WindowManagerTest, AGoneWindowIsReported)
{
    // The window is destroyed while the plugin stays registered. A call that needs the window must
    // then answer with an error, while ensureInitialized still succeeds.
    m_window.reset();
    const MethodResponse response = call(QStringLiteral("show"));
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.code, QStringLiteral("NO_WINDOW"));
    EXPECT_TRUE(call(QStringLiteral("ensureInitialized")).isSuccess());
}

TEST_F(WindowManagerTest, UnknownCallsAreNotImplemented)
{
    EXPECT_TRUE(call(QStringLiteral("setSkipTaskbar")).isNotImplemented());
}

} // namespace
