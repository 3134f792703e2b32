/*
 * Checks the connectivity plugin's channel against a fake source whose link kinds the test sets,
 * and the system's own source on whatever machine runs the tests. The channel calls run over the
 * registry's messenger and are waited for by a helper that turns a missing answer into an error.
 * The system source is asked directly, without the plugin.
 */
#include <gtest/gtest.h>

#include "platform/plugins/connectivityplugin.h"
#include "platform/plugins/fakeconnectivitysource.h"
#include "tests/host/testregistry.h"
#include "tests/support/runtask.h"
#include "toolkit/channel/methodchannel.h"

using corvalen::platform::ConnectivityPlugin;
using corvalen::platform::FakeConnectivitySource;
using corvalen::platform::QtConnectivitySource;
using corvalen::testing::runTask;
using corvalen::testing::TestRegistry;
using namespace corvalen::toolkit;

namespace {

MethodResponse call(MethodChannel &channel, const QString &method)
{
    return runTask(channel.invokeMethod(method))
        .value_or(MethodResponse::error(QStringLiteral("timeout")));
}

TEST(ConnectivityPlugin, CheckAnswersTheSourcesLinkKinds)
{
    TestRegistry registry;
    auto source = std::make_shared<FakeConnectivitySource>();
    ConnectivityPlugin::registerWith(registry, source);
    MethodChannel channel(&registry.messenger(), QLatin1String(ConnectivityPlugin::kChannelName));

    // The test and the plugin share the source, so kinds set after registering are what the next
    // check answers.
    source->types = {QStringLiteral("ethernet"), QStringLiteral("wifi")};
    MethodResponse r = call(channel, QStringLiteral("check"));
    ASSERT_TRUE(r.isSuccess());
    EXPECT_EQ(r.value.toStringList(), source->types);

    source->types = {QStringLiteral("none")};
    r = call(channel, QStringLiteral("check"));
    ASSERT_TRUE(r.isSuccess());
    EXPECT_EQ(r.value.toStringList(), QStringList{QStringLiteral("none")});
    // Two calls made two checks of the source, so the plugin does not answer from a remembered
    // value.
    EXPECT_EQ(source->checks, 2);

    // The name belongs to no call the app may make here, so it is answered as not implemented
    // instead of failing or waiting for the timeout.
    EXPECT_TRUE(call(channel, QStringLiteral("onConnectivityChanged")).isNotImplemented());
    EXPECT_EQ(registry.registeredPlugins(),
              QStringList{QLatin1String(ConnectivityPlugin::kPluginName)});
}

TEST(ConnectivityPlugin, TheSystemSourceAlwaysNamesOneKind)
{
    // Whatever backend this machine has (or none), the answer is one known kind; an
    // unknown state never reads as offline.
    QtConnectivitySource source;
    // The kind itself depends on the machine, so only the count and the membership in the known
    // set can be checked.
    const QStringList types = source.connectionTypes();
    ASSERT_EQ(types.size(), 1);
    static const QStringList known{QStringLiteral("wifi"),   QStringLiteral("ethernet"),
                                   QStringLiteral("mobile"), QStringLiteral("bluetooth"),
                                   QStringLiteral("other"),  QStringLiteral("none")};
    EXPECT_TRUE(known.contains(types.first())) << types.first().toStdString();
}

} // namespace
