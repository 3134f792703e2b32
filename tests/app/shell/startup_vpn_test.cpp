/*
 * Runs VpnService against a fake VPN host on the same in-process messenger, so requests travel
 * over the channel and back without a real tunnel. runTask drives a request to its end and hands
 * back its value or lets its error through. The first tests pin how failed and unanswered calls
 * end; the table at the bottom pins what decides the tunnel flag: the host's answer, the expected
 * value or neither.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/app/shell/startup_fixture.h"
#include "tests/support/runtask.h"

using namespace corvalen::app;
using corvalen::testing::AppInstallation;
using corvalen::testing::FakeVpnHost;
using corvalen::testing::runTask;

namespace {

class VpnServiceTest : public ::testing::Test {
protected:
    VpnServiceTest()
        : m_host(&m_app.messenger)
        , m_vpn(&m_app.messenger)
    {}

    // Declared first because the host and the service both take the address of its messenger, and
    // members are destroyed in reverse order.
    AppInstallation m_app;
    FakeVpnHost m_host;
    VpnService m_vpn;
};

TEST_F(VpnServiceTest, ErrorAnswerIsPrintedBackAndYieldsNothing)
{
    setHelperModeForTesting(false);
    m_host.failing = {QStringLiteral("access")};
    ASSERT_TRUE(runTask(m_vpn.requestVpnAccess()));
    EXPECT_EQ(startupProgress(), 25.0);
    ASSERT_EQ(m_host.methods(), (QStringList{QStringLiteral("access"), QStringLiteral("print")}));
    // Index 1 is in range only because the ASSERT above has pinned exactly two calls.
    EXPECT_EQ(m_host.calls[1].arguments.value(QStringLiteral("message")),
              QStringLiteral("access: channel error(BROKEN, the tunnel is broken)"));
}

TEST_F(VpnServiceTest, StatusErrorIsThrownToTheCaller)
{
    setHelperModeForTesting(false);
    m_host.failing = {QStringLiteral("get_status")};
    EXPECT_THROW(runTask(m_vpn.invokeVpn(QStringLiteral("get_status"))), VpnCallError);
    EXPECT_EQ(m_host.methods(),
              QStringList{QStringLiteral("get_status")}); // no print for the status
}

TEST_F(VpnServiceTest, UnansweredCallGivesUpAfterItsLimit)
{
    // A messenger without the VPN handler bound answers "not implemented"; a host that never
    // answers is cut off by the call limit.
    corvalen::toolkit::LocalBinaryMessenger silent;
    // The handler drops its reply callback, so the caller hears nothing at all, not even an error.
    silent.setMessageHandler(QString::fromLatin1(kVpnChannelName), [](const QByteArray &, auto) {});
    VpnService vpn(&silent);
    vpn.setCallLimit(std::chrono::milliseconds(50));
    setHelperModeForTesting(false);
    const auto value = runTask(vpn.invokeVpn(QStringLiteral("on")));
    // An unanswered "on" ends as a present but null value, whereas an unanswered get_status
    // throws.
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->isNull());
    EXPECT_THROW(runTask(vpn.invokeVpn(QStringLiteral("get_status"))), VpnCallError);
}

struct StatusRow {
    const char *name;
    bool helper;
    bool statusFails;
    bool hostConnected;
    std::optional<bool> expected;
    bool tunnelUp;
    bool asked;
};

class RefreshStatusTest : public VpnServiceTest, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(RefreshStatusTest, SetsTheTunnelFlag)
{
    const StatusRow &row = GetParam();
    setHelperModeForTesting(row.helper);
    m_host.connected = row.hostConnected;
    if (row.statusFails)
        m_host.failing = {QStringLiteral("get_status")};
    QSignalSpy changed(&m_vpn, &VpnService::changed);

    ASSERT_TRUE(runTask(m_vpn.refreshVpnStatus({.expected = row.expected, .notify = true})));

    EXPECT_EQ(m_vpn.isTunnelUp(), row.tunnelUp);
    EXPECT_EQ(m_host.methods().contains(QStringLiteral("get_status")), row.asked);
    // One signal is due even in the helper rows, which never ask the host.
    EXPECT_EQ(changed.count(), 1);
}

// In HostSaysDown the host's false beats the expected true. In FailureWithoutExpected the flag
// ends false although the host is connected, because the call fails and nothing was expected.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefreshStatusTest,
    ::testing::Values(
        StatusRow{"ReadsTheHost", false, false, true, false, true, true},
        StatusRow{"HostSaysDown", false, false, false, true, false, true},
        StatusRow{"FailureKeepsExpected", false, true, false, true, true, true},
        StatusRow{"FailureWithoutExpected", false, true, true, std::nullopt, false, true},
        StatusRow{"HelperTakesExpected", true, false, false, true, true, false},
        StatusRow{"HelperWithoutExpected", true, false, true, std::nullopt, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
