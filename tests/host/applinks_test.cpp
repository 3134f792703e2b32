/*
 * These tests drive the app links plugin through its two channels, much as an app would. A test
 * that needs the channels registers the plugin with a TestRegistry and then builds an AppSide on
 * the same messenger, so calls go out on one channel and links come back on the other. Links given
 * to deliverLink stay pending until the app first listens or asks for its initial link, and from
 * then on they arrive in order. The reading of activity texts by universalLink needs none of this
 * and is tested on its own.
 */
#include <gtest/gtest.h>

#include "platform/plugins/applinksplugin.h"
#include "tests/host/testregistry.h"
#include "tests/support/runtask.h"
#include "toolkit/channel/methodchannel.h"

using corvalen::platform::AppLinksPlugin;
using corvalen::platform::PluginHost;
using corvalen::testing::runTask;
using corvalen::testing::TestRegistry;
using corvalen::testing::waitUntil;
using namespace corvalen::toolkit;

namespace applinks_test {

// The app's side: its calls to the plugin and the links the plugin sends it.
class AppSide {
public:
    // Both channels are built on the registry's messenger, so the registry has to be declared
    // before this object and outlive it.
    explicit AppSide(TestRegistry &registry)
        : m_calls(&registry.messenger(), QLatin1String(AppLinksPlugin::kChannelName))
        , m_events(&registry.messenger(), QLatin1String(AppLinksPlugin::kEventChannelName))
    {
        // The handler captures this, so the object must stay at its address for as long as links
        // can arrive.
        m_events.setMethodCallHandler([this](const MethodCall &call, MethodResultPtr result) {
            if (call.method == QLatin1String(AppLinksPlugin::kOnLink))
                received.append(call.arguments.toString());
            // Methods other than kOnLink are answered too, so that the plugin's call does not stay
            // open.
            result->success();
        });
    }
    MethodResponse call(const char *method)
    {
        // An empty result from runTask becomes a "timeout" error, so a call that got no answer
        // fails the test's check instead of an empty optional being read.
        return runTask(m_calls.invokeMethod(QLatin1String(method)))
            .value_or(MethodResponse::error(QStringLiteral("timeout")));
    }
    QStringList received;

private:
    MethodChannel m_calls;
    MethodChannel m_events;
};

// An invalid QVariant in expected stands for a successful answer that carries no link.
struct InitialRow {
    const char *name;
    QString launchLink;
    QVariant expected;
};

class InitialLinkTest : public ::testing::TestWithParam<InitialRow> {};

TEST_P(InitialLinkTest, IsTheLaunchLink)
{
    TestRegistry registry;
    PluginHost host;
    // The link is set before registering, because registerWith is what hands the host to the
    // plugin.
    host.initialLink = GetParam().launchLink;
    AppLinksPlugin::registerWith(registry, host);
    AppSide app(registry);
    const MethodResponse response = app.call(AppLinksPlugin::kGetInitialLink);
    ASSERT_TRUE(response.isSuccess());
    EXPECT_EQ(response.value, GetParam().expected);
}

// Having no link is not an error: both the empty launch link and the web address give a success
// with an invalid value, while a corvalen link comes back unchanged.
INSTANTIATE_TEST_SUITE_P(Initial, InitialLinkTest,
                         ::testing::Values(InitialRow{"link", QStringLiteral("corvalen://open/faq"),
                                                      QStringLiteral("corvalen://open/faq")},
                                           InitialRow{"none", QString(), QVariant()},
                                           InitialRow{"not_an_app_link",
                                                      QStringLiteral("https://example.com/"),
                                                      QVariant()}),
                         [](const auto &info) { return std::string(info.param.name); });

struct ListenRow {
    const char *name;
    const char *method; // what tells the plugin that the app listens
};

class ListenTest : public ::testing::TestWithParam<ListenRow> {};

TEST_P(ListenTest, LaterLinksWaitForTheAppThenArriveInOrder)
{
    TestRegistry registry;
    // The returned pointer lets the test deliver links from the host's side; the test never
    // deletes it.
    AppLinksPlugin *plugin = AppLinksPlugin::registerWith(registry, {});
    AppSide app(registry);
    plugin->deliverLink(QStringLiteral("corvalen://one"));
    plugin->deliverLink(QStringLiteral("corvalen://two"));
    // The event loop gets a turn here, so that a link sent too early would show up; without it the
    // empty list would prove little.
    corvalen::testing::processEvents();
    EXPECT_TRUE(app.received.isEmpty());
    EXPECT_EQ(plugin->pendingLinkCount(), 2);

    // The answer to the call and the arrival of the links are separate messages on separate
    // channels, so a success here does not yet mean that the links are there.
    ASSERT_TRUE(app.call(GetParam().method).isSuccess());
    ASSERT_TRUE(waitUntil([&]() { return app.received.size() == 2; }));
    // The third link goes out only once the first two have arrived. It shows that later links need
    // no second request and that nothing is left pending.
    plugin->deliverLink(QStringLiteral("corvalen://three"));
    ASSERT_TRUE(waitUntil([&]() { return app.received.size() == 3; }));
    EXPECT_EQ(app.received,
              (QStringList{QStringLiteral("corvalen://one"), QStringLiteral("corvalen://two"),
                           QStringLiteral("corvalen://three")}));
    EXPECT_EQ(plugin->pendingLinkCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Listen, ListenTest,
                         ::testing::Values(ListenRow{"listen", AppLinksPlugin::kListen},
                                           ListenRow{"initial_link_request",
                                                     AppLinksPlugin::kGetInitialLink}),
                         [](const auto &info) { return std::string(info.param.name); });

// With a limit of N the test sends N + 2 links, numbered 0 to N + 1. The oldest two, 0 and 1, are
// dropped, so the first to arrive is link/2 and the last is link/N+1.
TEST(AppLinksPlugin, KeepsOnlyTheNewestLinksWhileTheAppIsNotListening)
{
    TestRegistry registry;
    AppLinksPlugin *plugin = AppLinksPlugin::registerWith(registry, {});
    AppSide app(registry);
    const qsizetype sent = AppLinksPlugin::kMaxPendingLinks + 2;
    for (qsizetype i = 0; i < sent; ++i)
        plugin->deliverLink(QStringLiteral("corvalen://link/%1").arg(i));
    EXPECT_EQ(plugin->pendingLinkCount(), AppLinksPlugin::kMaxPendingLinks);
    ASSERT_TRUE(app.call(AppLinksPlugin::kListen).isSuccess());
    ASSERT_TRUE(
        waitUntil([&]() { return app.received.size() == AppLinksPlugin::kMaxPendingLinks; }));
    EXPECT_EQ(app.received.first(), QStringLiteral("corvalen://link/2"));
    EXPECT_EQ(app.received.last(), QStringLiteral("corvalen://link/%1").arg(sent - 1));
}

// No app side listens here, so an accepted text would stay pending; a count of 0 shows that
// deliverLink dropped both.
TEST(AppLinksPlugin, IgnoresTextsThatAreNoAppLinks)
{
    TestRegistry registry;
    AppLinksPlugin *plugin = AppLinksPlugin::registerWith(registry, {});
    plugin->deliverLink(QStringLiteral("file:///etc/passwd"));
    plugin->deliverLink(QString());
    EXPECT_EQ(plugin->pendingLinkCount(), 0);
}

TEST(AppLinksPlugin, OtherCallsAreNotImplemented)
{
    TestRegistry registry;
    AppLinksPlugin::registerWith(registry, {});
    AppSide app(registry);
    EXPECT_TRUE(app.call("getLatestLink").isNotImplemented());
}

struct ActivityRow {
    const char *name;
    QString activity;
    std::optional<QString> link;
};

class UniversalLinkTest : public ::testing::TestWithParam<ActivityRow> {};

TEST_P(UniversalLinkTest, ReadsTheAbsoluteAddress)
{
    EXPECT_EQ(AppLinksPlugin::universalLink(GetParam().activity), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(
    Activities, UniversalLinkTest,
    ::testing::Values(ActivityRow{"plain", QStringLiteral("corvalen://open/store?type=vip"),
                                  QStringLiteral("corvalen://open/store?type=vip")},
                      ActivityRow{"scheme_in_capitals", QStringLiteral("CORVALEN://open/faq"),
                                  QStringLiteral("corvalen://open/faq")},
                      ActivityRow{"blank_in_path", QStringLiteral("corvalen://open/a b"),
                                  std::nullopt},
                      ActivityRow{"foreign", QStringLiteral("https://example.com/"), std::nullopt},
                      ActivityRow{"empty", QString(), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace applinks_test
