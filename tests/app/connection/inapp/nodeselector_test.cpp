// The home node selector on a real app root: what it shows for each state of the choice,
// the administrator line, and the alias flag after a flag that does not load.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/account/state/usermodel.h"
#include "app/connection/nodeselector.h"
#include "app/connection/regionselection.h"
#include "app/connection/state/nodemodel.h"
#include "app/foundation/assets.h"
#include "app/foundation/securestore.h"
#include "app/plans/state/accessmodel.h"
#include "tests/app/connection/connection_env.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/buildpaths.h"
#include "tests/support/userrecords.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"
#include "tools/node-farm/nodefarm.h"

using namespace corvalen::app;

namespace corvalen::testing {
namespace nodeselector_test {

// Writes an account, a selection or a probing state into the models of a running app root, lets
// the event loop deliver it, and reads back the texts, progress and flag path the selector then
// shows. openHome() has to come first, because nodes(), select() and the pictures all reach
// through the app root it creates. Selection and probing changes are set on the node model,
// announced with notifyListeners(), and followed by processEvents() before a check. The
// parameterised rows cover fixed states; the later tests follow the flag fallback and an automatic
// pick against a local node farm and demo service.
class NodeSelectorEnv : public ConnectionEnv {
protected:
    void SetUp() override
    {
        ConnectionEnv::SetUp();
        // A fatal assertion in SetUp makes gtest skip the test body, so no test runs without its
        // flag folder.
        ASSERT_TRUE(m_flags.isValid());
        // The file is named after the region code jp that the tests select.
        QFile jp(QDir(m_flags.path()).filePath(QStringLiteral("jp.svg")));
        ASSERT_TRUE(jp.open(QIODevice::WriteOnly));
        // Two bands of height 1.5 fill the 4 by 3 picture: white above, red below.
        jp.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\">"
                 "<rect width=\"4\" height=\"1.5\" fill=\"#fff\"/><rect y=\"1.5\" width=\"4\" "
                 "height=\"1.5\" "
                 "fill=\"#c00\"/></svg>");
        // Closing flushes what QFile still buffers, so the whole picture is on disk before the
        // setting names its folder.
        jp.close();
        platform::Settings::instance().setForTesting("flags_dir", m_flags.path().toStdString());
    }

    void TearDown() override
    {
        // The app root goes first, so that it does not outlive the environment the base class is
        // about to take down.
        m_ui.reset();
        ConnectionEnv::TearDown();
    }

    // Opens the app for one brand and returns its home selector, or null when none appears in
    // time. A function with a return value cannot use ASSERT, so the wait only records a failure
    // and each caller has to check for null. Empty roles mean that no user is set at all.
    NodeSelector *openHome(const QString &appKey, const QStringList &roles)
    {
        m_ui = std::make_unique<AppRootFixture>(appKey);
        // The rows compare with English texts, so the English translations are loaded whatever the
        // language of the machine.
        TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));
        if (!roles.isEmpty()) {
            UserRecord user = userRecord(QStringLiteral("7"), QStringLiteral("ann"),
                                         QStringLiteral("tok"), Json{{"status", "ok"}});
            // Roles are filled in before setUser(), so the model receives the user complete and
            // the selector decides about the administrator line once.
            for (const QString &role : roles)
                user.roles.insert(role);
            m_ui->root->models()->lookup<UserModel>()->setUser(user);
        }
        // Assigned inside the wait's condition, which searches the widget tree again on each try
        // until the selector exists.
        NodeSelector *selector = nullptr;
        EXPECT_TRUE(waitUntil(
            [&] { return (selector = m_ui->root->findChild<NodeSelector *>()) != nullptr; }));
        // One more round of events lets updates queued while the page was built reach the
        // selector.
        processEvents();
        return selector;
    }

    // Usable only after openHome(), since m_ui is null until then.
    NodeModel *nodes() const { return m_ui->root->models()->lookup<NodeModel>(); }

    // Chooses a node as the app would see it afterwards: the model is changed first and announced
    // second, so that listeners read the new selection when they are told.
    void select(const QString &type, const QString &region, NodeRecord node)
    {
        nodes()->setNodeSelection(NodeSelection{type, region, std::move(node)});
        nodes()->notifyListeners();
        processEvents();
    }

    // Saves the whole window around the selector, not the selector alone. The result of saving is
    // not checked, so a picture that cannot be written does not fail a test.
    void screenshot(NodeSelector *selector, const QString &name)
    {
        const QString dir = corvalen::testing::artefactsDir(QStringLiteral("connection"));
        QDir().mkpath(dir);
        selector->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Members are destroyed in reverse order, so the flag folder, declared first, outlasts the app
    // root that loads from it.
    QTemporaryDir m_flags;
    std::unique_ptr<AppRootFixture> m_ui;
};

// One state and what the selector should show for it. The rows below fill the fields by position,
// so a new or moved field has to be followed in each row.
struct SelectorRow {
    const char *name;
    const char *appKey;
    QStringList roles;
    const char *region; // empty: no selection
    // Reaches the node only when a region is given; without one no node is built.
    bool nodeDisabled;
    bool probing;
    QString text;
    // Empty when no administrator line is expected, as for a visitor or a plain user.
    QString adminText;
    bool progress;
};

class NodeSelectorStateTest : public NodeSelectorEnv,
                              public ::testing::WithParamInterface<SelectorRow> {};

// Applies the selection first and the probing mark second, then compares. For adminDisabled the
// node "jp 01" of "acme" is disabled, so the region still reads "jp" while the administrator line
// reads "jp 01 disabled acme".
TEST_P(NodeSelectorStateTest, ShowsTheChoice)
{
    const SelectorRow &row = GetParam();
    NodeSelector *selector = openHome(QString::fromLatin1(row.appKey), row.roles);
    ASSERT_NE(selector, nullptr);
    // The field must not be null: its first character is read, and an empty string leaves the
    // model without a selection.
    if (*row.region) {
        NodeRecord node;
        node.id = QStringLiteral("n1");
        node.name = QStringLiteral("jp 01");
        node.provider = QStringLiteral("acme");
        node.disable = row.nodeDisabled;
        select(QStringLiteral("regular"), QString::fromLatin1(row.region), node);
    }
    // Set for each row, false included, so the state comes from the row and not from what opening
    // the app left behind.
    nodes()->setProbing(row.probing);
    nodes()->notifyListeners();
    processEvents();
    EXPECT_EQ(selector->regionText(), row.text);
    EXPECT_EQ(selector->adminText(), row.adminText);
    // The disabled look belongs to the administrator line, so a disabled node counts here only
    // when that line has a text.
    EXPECT_EQ(selector->adminLineDisabled(), row.nodeDisabled && !row.adminText.isEmpty());
    EXPECT_EQ(selector->showsProgress(), row.progress);
    EXPECT_EQ(selector->width(), 230);
    screenshot(selector, QStringLiteral("selector_") + QString::fromLatin1(row.name) +
                             QLatin1Char('_') + QString::fromLatin1(row.appKey));
    // Lowers the mark again before the app root is taken down.
    nodes()->setProbing(false);
}

// The rows "chosen" and "admin" differ only in the role, which shows that the role alone brings up
// the second line. "nothing" and "choosing" differ only in the probing mark.
INSTANTIATE_TEST_SUITE_P(States, NodeSelectorStateTest,
                         ::testing::Values(SelectorRow{"nothing",
                                                       "corvalen",
                                                       {},
                                                       "",
                                                       false,
                                                       false,
                                                       QStringLiteral("No location selected"),
                                                       {},
                                                       false},
                                           SelectorRow{"choosing",
                                                       "corvalen",
                                                       {},
                                                       "",
                                                       false,
                                                       true,
                                                       QStringLiteral("Choosing a location…"),
                                                       {},
                                                       true},
                                           SelectorRow{"chosen",
                                                       "corvalen",
                                                       {QStringLiteral("user")},
                                                       "jp",
                                                       false,
                                                       false,
                                                       QStringLiteral("jp"),
                                                       {},
                                                       false},
                                           SelectorRow{"admin",
                                                       "corvalen",
                                                       {QStringLiteral("admin")},
                                                       "jp",
                                                       false,
                                                       false,
                                                       QStringLiteral("jp"),
                                                       QStringLiteral("jp 01 acme"),
                                                       false},
                                           SelectorRow{"adminDisabled",
                                                       "corvalen",
                                                       {QStringLiteral("admin")},
                                                       "jp",
                                                       true,
                                                       false,
                                                       QStringLiteral("jp"),
                                                       QStringLiteral("jp 01 disabled acme"),
                                                       false},
                                           SelectorRow{"nothing",
                                                       "ruvo",
                                                       {},
                                                       "",
                                                       false,
                                                       false,
                                                       QStringLiteral("No location selected"),
                                                       {},
                                                       false},
                                           SelectorRow{"choosing",
                                                       "ruvo",
                                                       {},
                                                       "",
                                                       false,
                                                       true,
                                                       QStringLiteral("Choosing a location…"),
                                                       {},
                                                       true},
                                           SelectorRow{"adminDisabled",
                                                       "ruvo",
                                                       {QStringLiteral("admin")},
                                                       "jp",
                                                       true,
                                                       false,
                                                       QStringLiteral("jp"),
                                                       QStringLiteral("jp 01 disabled acme"),
                                                       false}),
                         [](const auto &info) {
                             // The brand is part of the name because row names repeat: "nothing"
                             // gives nothing_corvalen and nothing_ruvo, and gtest demands unique
                             // names in a suite.
                             return std::string(info.param.name) + "_" + info.param.appKey;
                         });

TEST_F(NodeSelectorEnv, AFlagThatDoesNotLoadGivesTheAliasFlag)
{
    NodeSelector *selector = openHome(QStringLiteral("corvalen"), {});
    ASSERT_NE(selector, nullptr);
    select(QStringLiteral("vip"), QStringLiteral("jp"), NodeRecord{});
    // grab() paints the widget without waiting for the screen, and it is the drawing that brings
    // the flag into play.
    selector->grab();
    processEvents();
    EXPECT_EQ(selector->flagPath(), QStringLiteral("assets/images/flag/jp.png"))
        << "jp's flag loads";

    // No zz flag anywhere: once drawn, the region shows the brand's flag.
    select(QStringLiteral("vip"), QStringLiteral("zz_2"), NodeRecord{});
    selector->grab();
    // The fallback may arrive some events after the paint, hence a wait instead of a direct
    // comparison.
    ASSERT_TRUE(waitUntil(
        [&] { return selector->flagPath().startsWith(QStringLiteral("assets/images/alias/")); }));
    // The prefix alone proves only a name; this proves that an asset with content stands behind
    // it.
    EXPECT_FALSE(assetFile(selector->flagPath()).isEmpty()) << "the brand's flag is there";
}

// A new user with an access and no selection: the selector marks the choice in progress
// and the first sign-up region of the list is chosen quietly, each of its nodes probed once.
TEST_F(NodeSelectorEnv, ANewUserWithAnAccessGetsTheFirstSignupRegion)
{
    using nodefarm::FarmNode;
    // The nodes share one address and are told apart by the ports the farm gives them, which are
    // read back from farm.nodes() once it has started.
    nodefarm::NodeFarm farm;
    QList<FarmNode> nodesPlan;
    for (const char *name : {"n1.test", "n2.test", "n3.test"}) {
        FarmNode node;
        node.name = QString::fromLatin1(name);
        node.ip = QHostAddress::LocalHost;
        nodesPlan.append(node);
    }
    ASSERT_TRUE(farm.start(nodesPlan));
    platform::Settings::instance().setForTesting("node_probe_ca_file", farm.caFile().toStdString());
    // Short ticks and one countdown step keep the pick quick, while the probe limit stays at 3000
    // ms so that a slow machine does not turn an answer into a failure.
    regionSelectionTimings() = {.tick = std::chrono::milliseconds(30),
                                .delayedGrace = std::chrono::milliseconds(30),
                                .applyingWait = std::chrono::milliseconds(30),
                                .countdown = 1,
                                .probeLimit = std::chrono::milliseconds(3000)};
    demo::DemoService service;
    // Port 0 lets the system choose a free port; a result of 0 means that listening failed.
    ASSERT_NE(service.listen(0), 0);
    useHost(service.baseUrl());

    NodeSelector *selector = openHome(QStringLiteral("corvalen"), {QStringLiteral("user")});
    ASSERT_NE(selector, nullptr);
    auto *users = m_ui->root->models()->lookup<UserModel>();
    // Works on a copy of the whole record, so that only the token changes to one the demo service
    // knows.
    UserRecord user = *users->user();
    user.token = QString::fromLatin1(demo::kDemoUserToken);
    users->setUser(user);
    auto *accesses = m_ui->root->models()->lookup<AccessModel>();
    ASSERT_TRUE(runTask(accesses->loadAccesses(QString::fromLatin1(demo::kDemoUserToken))));
    ASSERT_FALSE(accesses->enabled().isEmpty());
    // The account is new to the app (the accesses' own verdict aside).
    users->setIsNewUser(true);
    ASSERT_TRUE(users->isNewUser());
    // The state has three stages: no value before a pick begins, a value while it runs, and false
    // once it is over.
    EXPECT_FALSE(selector->autoPickState().has_value()) << "no node list yet: nothing to pick";

    // The node list comes from its stored copy: the first sign-up region in list order is sg.
    const QList<FarmNode> plan = farm.nodes();
    const auto farmNode = [&plan](int i, const char *type, const char *region) {
        return Json{{"type", type},
                    {"id", plan[i].name.toStdString()},
                    {"name", plan[i].name.toStdString()},
                    {"host", plan[i].name.toStdString()},
                    {"ip", "127.0.0.1"},
                    {"port", std::to_string(plan[i].port)},
                    {"region", region},
                    {"status", "online"}};
    };
    // jp comes first but is of type "free", so it is passed over; sg precedes hk among the sign-up
    // regions and wins. n3.test stands in both jp and hk, so its probe count covers both regions
    // that must stay untouched.
    const Json list =
        Json::array({farmNode(2, "free", "jp"), farmNode(0, "free_signup", "sg"),
                     farmNode(1, "free_signup", "sg"), farmNode(2, "free_signup", "hk")});
    ASSERT_TRUE(runTask(writeSecure(QStringLiteral("nodes"), QString::fromStdString(list.dump())))
                    .value_or(false));
    // The app is turned away from the demo service, so that the list has to come from the copy
    // stored above.
    m_client->hostState().hostReady = false;
    m_client->setCurrentHost(QStringLiteral("http://127.0.0.1:1"));
    m_client->hostState().hubHosts = {QStringLiteral("http://127.0.0.1:1")};
    NodeModel *model = nodes();
    ASSERT_TRUE(runTask(model->loadNodeList(false, std::chrono::milliseconds(3000), true)));
    processEvents();
    ASSERT_TRUE(selector->autoPickState().has_value());
    EXPECT_TRUE(selector->showsProgress());
    EXPECT_EQ(selector->regionText(), QStringLiteral("Choosing a location…"));
    screenshot(selector, QStringLiteral("selector_autopick_corvalen"));

    ASSERT_TRUE(waitUntil(
        [&] { return model->nodeSelection() && !model->nodeSelection()->region.isEmpty(); }));
    EXPECT_EQ(model->nodeSelection()->type, QStringLiteral("free_signup"));
    EXPECT_EQ(model->nodeSelection()->region, QStringLiteral("sg"));
    // The selection shows up before the pick reports its end, so the end needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return selector->autoPickState() == std::optional<bool>(false); }));
    EXPECT_FALSE(selector->showsProgress());
    EXPECT_EQ(farm.probeCount(QStringLiteral("n1.test")), 1);
    EXPECT_EQ(farm.probeCount(QStringLiteral("n2.test")), 1);
    EXPECT_EQ(farm.probeCount(QStringLiteral("n3.test")), 0) << "other regions are not probed";
    // The timings are shared by reference, so the defaults go back in to keep the 30 ms tick out
    // of later tests.
    regionSelectionTimings() = {};
}

} // namespace nodeselector_test
} // namespace corvalen::testing
