// The connect toggle on a real app root: the status text table, a tap that connects
// (token, node, routing, then "on"), one that disconnects, the debounce, and the
// connection-failed dialog with the host's error code.
#include <QSignalSpy>

#include "app/connection/connecttoggle.h"
#include "app/connection/nodemodel.h"
#include "app/shell/alertdialogbox.h"
#include "app/shell/routes.h"
#include "tests/app/connection/connection_env.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace connect_toggle_test {

// Drives a ConnectToggle directly, without a home page, against the scripted host, while an app
// root supplies the node model, the navigator and the dialogs. A tap is a task: it marks the
// toggle as busy at once, sends its calls to the host, and then waits on status reads for the
// tunnel to change. The tests compare the calls the host recorded, the status keys seen at each
// change signal, the logged events and the dialog on top. The status text table needs no app root
// and runs on the service alone.
const QString kOn = QStringLiteral("on");

class ConnectToggleTest : public ConnectionEnv {
protected:
    void SetUp() override
    {
        ConnectionEnv::SetUp();
        m_app = std::make_unique<AppRootFixture>();
        m_toggle = std::make_unique<ConnectToggle>(*vpn);
        // With no debounce a test can tap right after the toggle is made and again right after a
        // toggle ends. The debounce test puts the real gap back.
        m_toggle->setDebounce(std::chrono::milliseconds(0));
    }

    void TearDown() override
    {
        // The toggle was built on a reference to the service that the base TearDown releases, so
        // it has to go first.
        m_toggle.reset();
        m_app.reset();
        ConnectionEnv::TearDown();
    }

    QWidget *context() const { return navigatorKey().currentContext(); }
    NodeModel *nodes() const { return m_app->root->models()->lookup<NodeModel>(); }

    void chooseNode()
    {
        NodeRecord node;
        node.id = QStringLiteral("regular-jp-1");
        node.type = QStringLiteral("regular");
        node.region = QStringLiteral("jp");
        node.host = QStringLiteral("jp-4.nodes.corvalen.example");
        node.ip = QStringLiteral("203.0.113.14");
        node.port = QStringLiteral("443");
        nodes()->setNodeSelection(NodeSelection{QStringLiteral("regular"), QStringLiteral("jp"), node});
    }

    // Null when there is no current route or when its page is not an alert, so callers can poll it
    // until a dialog appears.
    AlertDialogBox *topDialog() const
    {
        auto *route = m_app->root->rootNavigator()->currentRoute();
        return route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
    }

    std::unique_ptr<AppRootFixture> m_app;
    std::unique_ptr<ConnectToggle> m_toggle;
};

struct StatusRow {
    const char *name;
    bool up;
    bool toggling;
    bool helper;
    bool disconnectOnFailure;
    // As the rows use it: 0 while the check has no verdict, 1 when it passed, -1 when it failed.
    int internetState;
    const char *key;
};

class StatusTextTest : public ConnectionEnv, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(StatusTextTest, NamesTheState)
{
    const StatusRow &row = GetParam();
    if (row.up)
        bringUp();
    setHelperModeForTesting(row.helper);
    vpn->setDisconnectOnCheckFailure(row.disconnectOnFailure);
    vpn->setInternetState(row.internetState);
    EXPECT_EQ(connectionStatusText(*vpn, row.toggling), QString::fromLatin1(row.key));
}

// Without helper mode a running toggle decides the text from the tunnel alone: up reads
// "connecting", even with a passed check, and down reads "disconnecting". In helper mode the
// toggling flag does not change the text of a tunnel that is up. A pending check (0) holds back
// "connected" where a failed check disconnects, but a failed verdict (-1) no longer does.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatusTextTest,
    ::testing::Values(StatusRow{"Down", false, false, false, false, 0, "disconnected"},
                      StatusRow{"DownWhileToggling", false, true, false, false, 0, "disconnecting"},
                      StatusRow{"Up", true, false, false, false, 0, "connected"},
                      StatusRow{"UpAwaitingTheCheck", true, false, false, true, 0, "connecting"},
                      StatusRow{"UpCheckFailedStillShows", true, false, false, true, -1, "connected"},
                      StatusRow{"UpVerified", true, false, false, true, 1, "connected"},
                      StatusRow{"UpWhileToggling", true, true, false, false, 1, "connecting"},
                      StatusRow{"HelperUpWhileToggling", true, true, true, false, 0, "connected"},
                      StatusRow{"HelperAwaitingTheCheck", true, true, true, true, 0, "connecting"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConnectToggleTest, ATapConnectsWithTheTokenAndTheNode)
{
    chooseNode();
    QStringList keys;
    QObject::connect(m_toggle.get(), &ConnectToggle::changed, m_toggle.get(),
                     [&] { keys.append(m_toggle->statusKey()); });
    // The host counts down from 2, so the first two status reads still say down and the third says
    // up. The toggle therefore has to poll instead of trusting the answer to "on".
    host->statusReadsToUp = 2;
    EXPECT_EQ(m_toggle->statusKey(), QStringLiteral("disconnected"));

    // The task starts running when it is called, so the flag and the text can be checked before
    // runTask drives it to its end.
    auto tap = m_toggle->onConnectTap(context());
    EXPECT_TRUE(m_toggle->toggling()) << "the flag is set at once";
    EXPECT_EQ(m_toggle->statusKey(), QStringLiteral("connecting"));
    ASSERT_TRUE(runTask(std::move(tap)));

    EXPECT_EQ(host->tunnelMethods(),
              (QStringList{QStringLiteral("set_token"), QStringLiteral("set_hive"), QStringLiteral("set_force_routing"), kOn}));
    EXPECT_EQ(host->last(QStringLiteral("set_hive"))->arguments.value(QStringLiteral("hive")),
              QStringLiteral("jp-4.nodes.corvalen.example"));
    EXPECT_FALSE(m_toggle->toggling());
    // Exactly two changes: one when the toggle starts and one when it ends, with no repeat during
    // the polling between them.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("connecting"), QStringLiteral("connected")}));
    EXPECT_EQ(eventsNamed(QStringLiteral("connection_on")).size(), 1u);

    // The record of the first tap is dropped so that the list below holds the second tap's calls
    // alone.
    host->calls.clear();
    ASSERT_TRUE(runTask(m_toggle->onConnectTap(context())));
    EXPECT_EQ(host->tunnelMethods(), QStringList{QStringLiteral("off")});
    EXPECT_EQ(m_toggle->statusKey(), QStringLiteral("disconnected"));
    EXPECT_EQ(keys.mid(2), (QStringList{QStringLiteral("disconnecting"), QStringLiteral("disconnected")}));
}

TEST_F(ConnectToggleTest, TapsDuringAToggleOrWithinTheDebounceDoNothing)
{
    chooseNode();
    m_toggle->setDebounce(kConnectDebounce);
    // Making the toggle counts as the end of a toggle, so even the very first tap can come too
    // early.
    ASSERT_TRUE(runTask(m_toggle->onConnectTap(context())));
    EXPECT_TRUE(host->calls.empty()) << "too soon after the toggle was made";

    const QDateTime made = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(waitUntil([&] { return made.msecsTo(QDateTime::currentDateTimeUtc()) > 150; }));
    // Four status reads are needed before the tunnel shows as up, which keeps the first tap's
    // toggle running while the second tap comes and goes.
    host->statusReadsToUp = 3;
    auto first = m_toggle->onConnectTap(context());
    ASSERT_TRUE(runTask(m_toggle->onConnectTap(context())));
    ASSERT_TRUE(runTask(std::move(first)));
    EXPECT_EQ(host->count(kOn), 1);
    EXPECT_TRUE(vpn->isTunnelUp());

    // Had this tap been taken it would have disconnected, so a tunnel that is still up shows it
    // was ignored.
    ASSERT_TRUE(runTask(m_toggle->onConnectTap(context())));
    EXPECT_TRUE(vpn->isTunnelUp()) << "a tap right after the toggle ended is ignored";
}

class RefusedStartTest : public ConnectToggleTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(RefusedStartTest, ShowsTheHostsErrorCode)
{
    // The old root is destroyed before the branded one is built; assigning alone would construct
    // the new root while the old one was still alive. The toggle can stay, as it is bound to the
    // service and not to the root.
    m_app.reset();
    m_app = std::make_unique<AppRootFixture>(QString::fromLatin1(GetParam()));
    chooseNode();
    // The host accepts a start when its answer is null or "0". With "1" it refuses, and the status
    // reads go on saying down.
    host->onReply = QStringLiteral("1");
    ASSERT_TRUE(runTask(m_toggle->onConnectTap(context())));
    EXPECT_FALSE(vpn->isTunnelUp());
    EXPECT_EQ(m_toggle->statusKey(), QStringLiteral("disconnected"));
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(topDialog()->options().title, QStringLiteral("Connection failed"));
    // The closing parenthesis is part of the match, so a code such as 10 would not pass for 1.
    EXPECT_TRUE(topDialog()->options().message.contains(QStringLiteral("Error code: 1)")))
        << topDialog()->options().message.toStdString();
    processEvents();
    saveScreenshot(m_app->root, QStringLiteral("connection_failed_") + QString::fromLatin1(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Brands, RefusedStartTest, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(ConnectToggleTest, ATunnelThatNeverComesUpShowsNoCode)
{
    chooseNode();
    // The host accepts "on" but its countdown starts below zero, so no status read raises the
    // tunnel. The start then fails without a code to show.
    host->statusReadsToUp = -1;
    ASSERT_TRUE(runTask(m_toggle->onConnectTap(context())));
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_TRUE(topDialog()->options().message.contains(QStringLiteral("N/A")));
}

TEST_F(ConnectToggleTest, WithoutANodeNothingStarts)
{
    ASSERT_TRUE(runTask(m_toggle->onConnectTap(context())));
    // Not even a status read may reach the host: the missing node is found before the channel is
    // used.
    EXPECT_TRUE(host->calls.empty());
    const auto cancels = eventsNamed(QStringLiteral("connection_cancel"));
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].parameters.value(QStringLiteral("type")), QStringLiteral("invalid node"));
    EXPECT_EQ(m_toggle->statusKey(), QStringLiteral("disconnected"));
}

} // namespace
