// The region choice against the node farm: which node is applied and when, what the tunnel
// and the secure store see, failures, cancelling, the plan check and the re-match of a kept
// node; and the probe's request and its refusals.
#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "app/connection/nodeselector.h"
#include "app/connection/regionselection.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/probeworker.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/loadingpopup.h"
#include "tests/app/account/accountfixture.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "tools/demo-service/nodes.h"
#include "tools/node-farm/nodefarm.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using corvalen::nodefarm::FarmNode;
using corvalen::nodefarm::NodeFarm;

namespace regionselection_test {

using namespace std::chrono_literals;

// The choosing timer's period here: half the product's, long enough for a choice made at a
// tick to reach the tunnel well before the next one on a busy machine.
constexpr auto kTick = 500ms;
// The same period as a plain int, for the delay a farm node asks for and for sums with elapsed
// milliseconds: 3 * kTickMs is 1500.
constexpr int kTickMs = int(kTick.count());

// Describes one farm node. The two delays differ: askedDelay is the wait the node asks for in its
// answer, delay is how long the node itself takes to reply. No port is set, so records have to be
// built from farm.nodes() after the farm has started.
FarmNode farmNode(const char *name, int octet, FarmNode::Behaviour behaviour, int askedDelay = 0,
                  std::chrono::milliseconds delay = 0ms)
{
    FarmNode node;
    node.name = QString::fromLatin1(name);
    // A different last octet gives each node its own loopback address.
    node.ip = QHostAddress(QStringLiteral("127.0.0.%1").arg(octet));
    node.behaviour = behaviour;
    node.askedDelay = askedDelay;
    node.delay = delay;
    return node;
}

// Turns a farm node into the record the app would hold for it, with the node's name as id, name
// and host. The node must come from a started farm, because the port is copied from it.
NodeRecord recordOf(const FarmNode &node, const QString &type = QStringLiteral("free"),
                    const QString &region = QStringLiteral("jp"))
{
    NodeRecord record;
    record.type = type;
    record.region = region;
    record.id = node.name;
    record.name = node.name;
    record.host = node.name;
    record.ip = node.ip.toString();
    // Both addresses agree by default; a test that needs a status address that fails changes this
    // one alone.
    record.status_ip = record.ip;
    record.port = QString::number(node.port);
    return record;
}

// Base of the tests that run a choice against the farm. start() has to come first: it fills farm,
// nodes and asking, and the helpers below read them. The timings are global, so they are reset on
// the way in and on the way out; a test may change them between SetUp() and its choice.
class RegionChoice : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // Defaults first, then the overrides, so that a value not named here, such as the
        // countdown, keeps its default.
        regionSelectionTimings() = {};
        regionSelectionTimings().tick = kTick;
        // With a tick of 500 ms the two waits become 250 ms each, and the probe limit below equals
        // three ticks.
        regionSelectionTimings().delayedGrace = kTick / 2;
        regionSelectionTimings().applyingWait = kTick / 2;
        regionSelectionTimings().probeLimit = 1500ms;
    }
    void TearDown() override
    {
        regionSelectionTimings() = {};
        AccountFixture::TearDown();
    }

    // Starts the farm and the app (signed in as the demo's VIP user unless told otherwise).
    void start(QList<FarmNode> plan, bool signedIn = true)
    {
        // The farm starts before anything reads from it: its CA file and the ports of its nodes
        // are taken afterwards.
        ASSERT_TRUE(farm.start(std::move(plan)));
        corvalen::platform::Settings::instance().setForTesting("node_probe_ca_file",
                                                               farm.caFile().toStdString());
        // The user is stored before the app opens, because the app picks up its sign-in while
        // opening.
        if (signedIn)
            storeDemoUser(corvalen::demo::kDemoUserToken);
        openApp();
        // The model belongs to the app root. Whoever resets ui has to look it up again, as the
        // administrator test does.
        nodes = ui->root->models()->lookup<NodeModel>();
        // Waits until the stored selection has been read, so that a late restore does not
        // overwrite what a test sets next.
        runTask(nodes->whenRestored());
        // The page that asks; a successful choice closes it.
        asking = new corvalen::toolkit::Page;
        ui->root->rootNavigator()->pushRoute(asking);
        processEvents();
    }

    // One record for each farm node, all of the same type and in region jp. Call it after start(),
    // when the ports are known.
    QList<NodeRecord> records(const QString &type = QStringLiteral("free")) const
    {
        QList<NodeRecord> out;
        for (const FarmNode &node : farm.nodes())
            out.append(recordOf(node, type));
        return out;
    }

    // Finds an open dialog by its exact title or by one whole paragraph, so the caller passes the
    // translated text in full. Null means that no such dialog is on the navigator, which the tests
    // also use to prove silence.
    AlertDialogBox *dialogWith(const QString &text) const
    {
        for (auto *route : ui->root->rootNavigator()->routes())
            if (auto *box = qobject_cast<AlertDialogBox *>(route->page()))
                if (box->paragraphTexts().contains(text) || box->options().title == text)
                    return box;
        return nullptr;
    }
    // The busy popup while a visible choice runs, or null. A quiet choice is recognised by this
    // staying null.
    LoadingPopupView *popupView() const
    {
        for (auto *route : ui->root->rootNavigator()->routes())
            if (auto *view = qobject_cast<LoadingPopupView *>(route->page()))
                return view;
        return nullptr;
    }
    // Tells whether the page is still among the routes, even when a dialog or popup lies on top of
    // it.
    bool askingPageShown() const
    {
        for (auto *route : ui->root->rootNavigator()->routes())
            if (route->page() == asking)
                return true;
        return false;
    }

    // Writes only the secure store; the model in memory is not touched. Type and region are fixed
    // to free and jp, which match the defaults of recordOf().
    void storeSelection(const NodeRecord &record)
    {
        const Json stored{{"type", "free"}, {"region", "jp"}, {"selected", nodeToJson(record)}};
        ASSERT_TRUE(
            runTask(writeSecure(QStringLiteral("node"), QString::fromStdString(stored.dump())))
                .value_or(false));
    }
    std::optional<Json> storedNode()
    {
        // There are two layers: the outer one is empty when the task did not finish, the inner one
        // when nothing is stored. value_or folds both into "no node".
        return runTask(readSecureJson(QStringLiteral("node"))).value_or(std::nullopt);
    }

    NodeFarm farm;
    // Null until start() has opened the app.
    NodeModel *nodes = nullptr;
    // A QPointer turns null by itself when the navigator deletes the page after a successful
    // choice.
    QPointer<corvalen::toolkit::Page> asking;
};

// Of the three nodes only n1.test can be used at the first tick: n2.test replies with a wrong t,
// and n3.test asks for 1500 ms, three ticks. The test follows the winner through the model, the
// secure store, the tunnel calls and the popup.
TEST_F(RegionChoice, TheFirstAnswerWithoutDelayIsAppliedAtTheFirstTick)
{
    FarmNode a = farmNode("n1.test", 2, FarmNode::Answer);
    a.extra = {{QStringLiteral("tls_mode"), QStringLiteral("2")},
               {QStringLiteral("linkup_limit"), QStringLiteral("800")}};
    start({a, farmNode("n2.test", 3, FarmNode::WrongT),
           farmNode("n3.test", 4, FarmNode::Answer, 3 * kTickMs)});
    // With the tunnel up the choice has to stop it and start it again, which makes the order of
    // the calls visible.
    bringTunnelUp();
    // Forgets the calls made by bringing the tunnel up, so that the first recorded method is the
    // choice's own "off".
    host->calls.clear();
    QSignalSpy vpnChanged(vpn.get(), &VpnService::changed);

    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    // The app root is the context of the callback, so it is not called once that root is gone.
    QCoro::connect(selectRegion(QStringLiteral("free"), QStringLiteral("jp"), records(), asking),
                   ui->root, [&ended]() { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return popupView() != nullptr; }, 3s)) << "the busy popup shows";
    ASSERT_TRUE(waitUntil([&] { return host->count(QStringLiteral("on")) == 1; }, 5s));
    const qint64 applied = clock.elapsed();
    // 450 ms instead of 500, which leaves room for a timer that fires a little early.
    EXPECT_GE(applied, kTickMs * 9 / 10) << "not before the first tick";
    EXPECT_LT(applied, 2 * kTickMs) << "at the first tick";

    ASSERT_TRUE(nodes->selectedNode().has_value());
    EXPECT_EQ(nodes->selectedNode()->host, QStringLiteral("n1.test"));
    // The record handed in had no tls_mode, so the "2" can only come from the node's reply.
    EXPECT_EQ(nodes->selectedNode()->tls_mode, QStringLiteral("2")) << "the probe's values";
    const auto stored = storedNode();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)["selected"]["host"], "n1.test");
    EXPECT_EQ((*stored)["selected"]["linkup_limit"], "800");
    // Stopped without telling, then A's values, then started with them.
    EXPECT_EQ(host->tunnelMethods().mid(0, 1), QStringList{QStringLiteral("off")});
    // The pointer is null when the method was not called, so it is asserted before use. The "on"
    // call below needs no such check, as its count was already found to be 1.
    const TunnelCall *hive = host->last(QStringLiteral("set_hive"));
    ASSERT_NE(hive, nullptr);
    EXPECT_EQ(hive->arguments.value(QStringLiteral("hive")).toString(), QStringLiteral("n1.test"));
    EXPECT_EQ(
        host->last(QStringLiteral("on"))->arguments.value(QStringLiteral("tlsMode")).toString(),
        QStringLiteral("2"));
    EXPECT_TRUE(waitUntil([&] { return vpn->isTunnelUp(); }, 3s));
    // Compared byte for byte: the host appears both as parameter t and in the Host line, and the
    // empty line ends the request.
    EXPECT_EQ(
        farm.lastRequest(QStringLiteral("n1.test")),
        QByteArray(
            "GET /system/state?t=n1.test HTTP/1.1\r\nHost: n1.test\r\nConnection: close\r\n\r\n"));
    // The nodes that lose are probed as well, each exactly once: the region is asked as a whole,
    // not node by node until one fits.
    for (const char *name : {"n1.test", "n2.test", "n3.test"})
        EXPECT_EQ(farm.probeCount(QString::fromLatin1(name)), 1) << name;
    EXPECT_TRUE(waitUntil([&] { return !askingPageShown() && popupView() == nullptr; }, 3s))
        << "the popup closes, then the asking page";
    EXPECT_TRUE(waitUntil([&] { return ended; }, 4s));
    EXPECT_FALSE(nodes->probing());
}

// The node replies at once but asks for 750 ms. The tick at 500 ms comes too early, the one at
// 1000 ms is the first after the delay, and the upper bound of 1500 ms excludes the tick after
// that.
TEST_F(RegionChoice, OnlyADelayedAnswerIsAppliedAtTheTickAfterItsDelay)
{
    const int delay = kTickMs * 3 / 2;
    start({farmNode("n3.test", 4, FarmNode::Answer, delay)});
    QElapsedTimer clock;
    clock.start();
    // Spawned and not awaited, so that the test can watch the model while the choice goes on.
    corvalen::toolkit::spawn(
        selectRegion(QStringLiteral("free"), QStringLiteral("jp"), records(), asking));
    ASSERT_TRUE(waitUntil([&] { return nodes->selectedNode().has_value(); }, 6s));
    const qint64 applied = clock.elapsed();
    EXPECT_GE(applied, delay);
    EXPECT_LT(applied, 3 * kTickMs) << "the tick after the delay";
    EXPECT_EQ(nodes->selectedNode()->host, QStringLiteral("n3.test"));
    EXPECT_EQ(host->count(QStringLiteral("on")), 0) << "the tunnel was down and stays down";
}

// Delayed answers that came first lose to a plain one that came later: the plain one is
// applied at the first tick (picked from the plain answers only, of which there is one).
// It comes well before that tick, so that a slow run (sanitizers, load) still has it there.
TEST_F(RegionChoice, APlainAnswerIsPreferredOverEarlierDelayedOnes)
{
    // The four d nodes ask for 50 ms, which is long over at the 500 ms tick, so they could be
    // taken as well. z.test replies only after 120 ms but asks for no delay, and that alone
    // decides.
    start(
        {farmNode("d1.test", 6, FarmNode::Answer, 50), farmNode("d2.test", 7, FarmNode::Answer, 50),
         farmNode("d3.test", 8, FarmNode::Answer, 50), farmNode("d4.test", 9, FarmNode::Answer, 50),
         farmNode("z.test", 10, FarmNode::Answer, 0, 120ms)});
    corvalen::toolkit::spawn(
        selectRegion(QStringLiteral("free"), QStringLiteral("jp"), records(), asking));
    ASSERT_TRUE(waitUntil([&] { return nodes->selectedNode().has_value(); }, 6s));
    EXPECT_EQ(nodes->selectedNode()->host, QStringLiteral("z.test"));
    for (const char *name : {"d1.test", "d2.test", "d3.test", "d4.test", "z.test"})
        EXPECT_EQ(farm.probeCount(QString::fromLatin1(name)), 1) << name;
}

// One way for a region's only node to give no usable answer.
struct FailureRow {
    const char *name;
    FarmNode::Behaviour behaviour;
    // The node answers properly but shows a certificate issued for other.test, so the name check
    // is what fails.
    bool wrongCertificate;
};

class RegionChoiceFailure : public RegionChoice,
                            public ::testing::WithParamInterface<FailureRow> {};

// Starts from an old selection that exists in memory and in the store, lets the choice fail, and
// checks that both copies are gone, that the dialog is up and that the asking page was not closed.
TEST_P(RegionChoiceFailure, ClearsTheSelectionAndSaysNoServerAnswered)
{
    const FailureRow &row = GetParam();
    FarmNode node = farmNode("n5.test", 5, row.behaviour);
    if (row.wrongCertificate)
        node.certificateName = QStringLiteral("other.test");
    // A silent node ends only at this limit. It is set before the choice starts, and start()
    // leaves the timings alone.
    regionSelectionTimings().probeLimit = 800ms;
    start({node});
    NodeRecord old = recordOf(node);
    // The id sets the old selection apart from the record that is about to be probed, although
    // both point at the same node.
    old.id = QStringLiteral("old");
    nodes->setNodeSelection(NodeSelection{QStringLiteral("free"), QStringLiteral("jp"), old});
    storeSelection(old);

    // The clock covers the choice and the wait for the dialog. The bound is 800 ms for the probe
    // plus three ticks, 2300 ms in all, so waiting out the whole countdown after the last probe
    // would show.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runTask(
        selectRegion(QStringLiteral("free"), QStringLiteral("jp"), records(), asking), 12s));
    ASSERT_TRUE(waitUntil(
        [&] { return dialogWith(translate(QStringLiteral("region_no_server"))) != nullptr; }, 3s));
    // Not after the countdown that waits for delayed answers.
    EXPECT_LT(clock.elapsed(), regionSelectionTimings().probeLimit.count() + 3 * kTickMs)
        << "the first tick after the last probe ended";
    EXPECT_FALSE(nodes->selectedNode().has_value());
    EXPECT_FALSE(storedNode().has_value());
    EXPECT_FALSE(nodes->probing());
    EXPECT_TRUE(askingPageShown()) << "the asking page stays";
}

// The first row is the only one whose node really answers, so it isolates the certificate; the
// others fail by silence, refusal, a missing body or a wrong t.
INSTANTIATE_TEST_SUITE_P(Rows, RegionChoiceFailure,
                         ::testing::Values(FailureRow{"WrongNameCertificate", FarmNode::Answer,
                                                      true},
                                           FailureRow{"Silent", FarmNode::Silent, false},
                                           FailureRow{"Refusing", FarmNode::Refuse, false},
                                           FailureRow{"NoBody", FarmNode::NoBody, false},
                                           FailureRow{"WrongT", FarmNode::WrongT, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The home selector follows the end of a failed choice: it no longer reads "choosing".
class RegionChoiceFailureLook : public RegionChoice,
                                public ::testing::WithParamInterface<const char *> {};

// Opens the app itself instead of calling start(), because it needs a brand and must not push an
// asking page: the home page with the selector stays on top and is the page that asks.
TEST_P(RegionChoiceFailureLook, TheHomeSelectorSaysNoLocationAfterwards)
{
    regionSelectionTimings().probeLimit = 500ms;
    ASSERT_TRUE(farm.start({farmNode("n5.test", 5, FarmNode::Refuse)}));
    corvalen::platform::Settings::instance().setForTesting("node_probe_ca_file",
                                                           farm.caFile().toStdString());
    storeDemoUser(corvalen::demo::kDemoUserToken);
    // The CA setting and the stored user have to be in place before this call, in the same order
    // as in start().
    openApp(QString::fromLatin1(GetParam()));
    nodes = ui->root->models()->lookup<NodeModel>();
    runTask(nodes->whenRestored());
    auto *selector = ui->root->findChild<NodeSelector *>();
    ASSERT_NE(selector, nullptr);
    const QWidget *home = ui->topPage();
    ASSERT_TRUE(
        runTask(selectRegion(QStringLiteral("free"), QStringLiteral("jp"), records(), home), 12s));
    ASSERT_TRUE(waitUntil(
        [&] { return dialogWith(translate(QStringLiteral("region_no_server"))) != nullptr; }, 3s));
    processEvents();
    // Checked twice, here with the dialog still open and again after it has closed, because the
    // text must not depend on the dialog being dismissed.
    EXPECT_EQ(selector->regionText(), QStringLiteral("No location selected"));
    // The wait above has just found this dialog, so the lookup gives a page whose button can be
    // clicked.
    QTest::mouseClick(dialogWith(translate(QStringLiteral("region_no_server")))->primaryButton(),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return dialogWith(translate(QStringLiteral("region_no_server"))) == nullptr; }, 3s));
    processEvents();
    EXPECT_EQ(selector->regionText(), QStringLiteral("No location selected"));
    const QString dir = artefactsDir(QStringLiteral("connection"));
    QDir().mkpath(dir);
    // The brand is part of the file name, so the two runs do not overwrite each other's picture.
    ui->window.grab().save(
        dir + QStringLiteral("/region_failed_home_%1.png").arg(QLatin1String(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Brands, RegionChoiceFailureLook, ::testing::Values("corvalen", "ruvo"));

// The node asks for 1200 ms, so nothing can be applied before the tick at 1500 ms, which leaves
// time to cancel while the popup is open and the tunnel already stopped.
TEST_F(RegionChoice, CancellingAppliesNothingAndTellsTheTunnelIsDown)
{
    start({farmNode("n3.test", 4, FarmNode::Answer, 1200)});
    bringTunnelUp();
    host->calls.clear();
    QSignalSpy vpnChanged(vpn.get(), &VpnService::changed);
    bool ended = false;
    QCoro::connect(selectRegion(QStringLiteral("free"), QStringLiteral("jp"), records(), asking),
                   ui->root, [&ended]() { ended = true; });
    // Waits for both: the popup offers the button, and the stopped tunnel is the state that
    // cancelling has to announce.
    ASSERT_TRUE(waitUntil([&] { return popupView() != nullptr && !vpn->isTunnelUp(); }, 3s));
    auto *cancel = qobject_cast<QAbstractButton *>(popupView()->primaryButton());
    ASSERT_NE(cancel, nullptr);
    // Counted just before the click, so that signals from raising or stopping the tunnel are left
    // out and exactly one more has to come.
    const int toldBefore = int(vpnChanged.count());
    cancel->click();
    EXPECT_TRUE(waitUntil([&] { return !nodes->probing() && popupView() == nullptr; }, 2s));
    EXPECT_EQ(vpnChanged.count(), toldBefore + 1) << "home and tray learn that the tunnel is down";
    auto *selector = ui->root->findChild<NodeSelector *>();
    ASSERT_NE(selector, nullptr);
    // No selection existed before the choice, and cancelling must not leave a half-made one.
    ASSERT_FALSE(nodes->nodeSelection().has_value());
    EXPECT_EQ(selector->regionText(), QStringLiteral("No location selected"))
        << "the choice has ended";
    EXPECT_TRUE(waitUntil([&] { return ended; }, 5s));
    // A wait that has to run out: for 1500 ms, three ticks, neither a start of the tunnel nor a
    // selection may appear, although the node's delay of 1200 ms ends meanwhile.
    EXPECT_FALSE(waitUntil(
        [&] { return host->count(QStringLiteral("on")) > 0 || nodes->selectedNode(); }, 1500ms));
    EXPECT_FALSE(vpn->isTunnelUp());
    EXPECT_TRUE(askingPageShown());
}

// The second call has to return without doing anything, while the first goes on and applies its
// node. The single probe at the end shows that the second one asked nobody.
TEST_F(RegionChoice, AVisibleChoiceBlocksAnother)
{
    start({farmNode("n1.test", 2, FarmNode::Answer)});
    corvalen::toolkit::spawn(
        selectRegion(QStringLiteral("free"), QStringLiteral("jp"), records(), asking));
    // Checked right after the spawn, with no events processed between: the mark is set before the
    // choice first waits, and a second click relies on that.
    ASSERT_TRUE(visibleRegionSelectionRunning());
    ASSERT_TRUE(
        runTask(selectRegion(QStringLiteral("free"), QStringLiteral("jp"), records(), asking), 1s))
        << "returns at once";
    ASSERT_TRUE(waitUntil(
        [&] { return nodes->selectedNode().has_value() && !visibleRegionSelectionRunning(); }, 4s));
    EXPECT_EQ(farm.probeCount(QStringLiteral("n1.test")), 1);
}

// A plan, a node type and the expected outcome. The title is a translation key, not the text on
// screen.
struct PlanRow {
    const char *name;
    const char *planType; // nullptr: nobody signed in
    // An administrator is let through whatever the plan says, as the last row shows with a free
    // plan and a vip node.
    bool admin;
    const char *nodeType;
    const char *dialogTitle; // nullptr: the choice runs
};

class RegionPlanCheck : public RegionChoice, public ::testing::WithParamInterface<PlanRow> {};

// Each row either ends in a dialog with no probe made, or in an applied node after one probe.
TEST_P(RegionPlanCheck, RefusesTypesThePlanDoesNotCover)
{
    const PlanRow &row = GetParam();
    // Starts with nobody signed in; the row's user is then put straight into the model, without
    // going through the store or the service.
    start({farmNode("n1.test", 2, FarmNode::Answer)}, false);
    auto *users = ui->root->models()->lookup<UserModel>();
    if (row.planType) {
        UserRecord user = userRecord(QStringLiteral("10001"), QStringLiteral("demo"),
                                     QStringLiteral("plan-token"), {{"status", "ok"}});
        user.type = QString::fromLatin1(row.planType);
        if (row.admin)
            user.roles = {QStringLiteral("admin")};
        // Ends three days from now, so that the plan counts as running and only its type decides.
        user.endTime = QDateTime::currentDateTime().addDays(3);
        users->setUser(user);
    }
    const QString type = QString::fromLatin1(row.nodeType);
    corvalen::toolkit::spawn(selectRegion(type, QStringLiteral("jp"), records(type), asking));
    if (row.dialogTitle) {
        const QString title = translate(QString::fromLatin1(row.dialogTitle));
        ASSERT_TRUE(waitUntil([&] { return dialogWith(title) != nullptr; }, 3s));
        EXPECT_FALSE(nodes->probing());
        // The check comes before the probing: a refused type costs the node no request.
        EXPECT_EQ(farm.probeCount(QStringLiteral("n1.test")), 0) << "no probe runs";
        AlertDialogBox *dialog = dialogWith(title);
        // The paragraphs are joined first, so a placeholder left open in one of them is found.
        EXPECT_FALSE(dialog->paragraphTexts().join(QString()).contains(QLatin1String("{{")))
            << "placeholder filled";
    } else {
        ASSERT_TRUE(waitUntil([&] { return nodes->selectedNode().has_value(); }, 4s));
        EXPECT_EQ(farm.probeCount(QStringLiteral("n1.test")), 1);
    }
}

// The title depends on the user as well as the type: a vip node gives the vip title to somebody
// not signed in, but the svip title to a user on the free or regular plan. The types free and
// free_signup run without a sign-in.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegionPlanCheck,
    ::testing::Values(
        PlanRow{"NobodyRegular", nullptr, false, "regular", "vip_location_not_allowed_title"},
        PlanRow{"NobodyVip", nullptr, false, "vip", "vip_location_not_allowed_title"},
        PlanRow{"NobodyFree", nullptr, false, "free", nullptr},
        PlanRow{"NobodyFreeSignup", nullptr, false, "free_signup", nullptr},
        PlanRow{"FreePlanRegular", "free", false, "regular", "vip_location_not_allowed_title"},
        PlanRow{"FreePlanVip", "free", false, "vip", "svip_location_not_allowed_title"},
        PlanRow{"RegularPlanRegular", "regular", false, "regular", nullptr},
        PlanRow{"RegularPlanVip", "regular", false, "vip", "svip_location_not_allowed_title"},
        PlanRow{"VipPlanVip", "vip", false, "vip", nullptr},
        PlanRow{"AdminOnFreePlan", "free", true, "vip", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The re-match of a kept node against a fresh list.
class RegionRematch : public RegionChoice {
protected:
    // Puts the record into memory and into the store, as after an earlier choice, so a test can
    // tell what the re-match does to each of them.
    void keep(const NodeRecord &record)
    {
        nodes->setNodeSelection(
            NodeSelection{QStringLiteral("free"), QStringLiteral("jp"), record});
        storeSelection(record);
    }
    // Replaces the model's node list directly, without a request. Each entry becomes a free node
    // in jp, the place where keep() puts its selection; an empty list is allowed.
    void list(const QList<FarmNode> &listed)
    {
        Json all = Json::array();
        for (const FarmNode &node : listed)
            all.push_back(nodeToJson(recordOf(node)));
        nodes->setNodesForTesting(all);
    }
};

// The kept record has the address of n1.test but an id the list does not contain, so it counts as
// vanished. Both listed nodes answer without a delay and either may be taken, which is why the
// test only rules out the old id.
TEST_F(RegionRematch, AVanishedNodeIsReplacedQuietlyByOneThatAnswers)
{
    start({farmNode("n1.test", 2, FarmNode::Answer), farmNode("n2.test", 3, FarmNode::Answer)});
    NodeRecord gone = recordOf(farm.nodes()[0]);
    gone.id = QStringLiteral("gone");
    keep(gone);
    list(farm.nodes());
    ASSERT_TRUE(runTask(nodes->reselectNode(true, true)));
    ASSERT_TRUE(waitUntil([&] { return nodes->selectedNode().has_value(); }, 4s));
    EXPECT_NE(nodes->selectedNode()->id, QStringLiteral("gone"));
    EXPECT_EQ(popupView(), nullptr) << "quiet";
    EXPECT_TRUE(waitUntil([&] { return !nodes->quietProbing(); }, 3s));
}

// n1.test is still listed and does answer, but asks for 800 ms, while n2.test asks for nothing. No
// tunnel is up, so changing the node interrupts nobody.
TEST_F(RegionRematch, AKeptNodeAskingForADelayIsReplacedWhileTheTunnelIsDown)
{
    start(
        {farmNode("n1.test", 2, FarmNode::Answer, 800), farmNode("n2.test", 3, FarmNode::Answer)});
    keep(recordOf(farm.nodes()[0]));
    list(farm.nodes());
    ASSERT_TRUE(runTask(nodes->reselectNode(true, true)));
    ASSERT_TRUE(waitUntil(
        [&] {
            return nodes->selectedNode() && nodes->selectedNode()->id == QStringLiteral("n2.test");
        },
        5s));
}

// The same failed re-match, seen once with a host that has answered and once without.
struct QuietFailureRow {
    const char *name;
    bool hostReady;
    bool keptAfter; // the old selection is in memory afterwards
};

class RegionRematchNoAnswer : public RegionRematch,
                              public ::testing::WithParamInterface<QuietFailureRow> {};

// One node refuses at once and the other stays silent, so the re-match ends only at the probe
// limit. After that hostReady decides whether the vanished node is dropped from memory and store
// or kept in both.
TEST_P(RegionRematchNoAnswer, AVanishedNodeWhoseRegionDoesNotAnswer)
{
    const QuietFailureRow &row = GetParam();
    start({farmNode("n1.test", 2, FarmNode::Refuse), farmNode("n2.test", 3, FarmNode::Silent)});
    // Shortened for the silent node, which would otherwise hold the test for the full 1500 ms.
    regionSelectionTimings().probeLimit = 600ms;
    NodeRecord gone = recordOf(farm.nodes()[0]);
    gone.id = QStringLiteral("gone");
    keep(gone);
    list(farm.nodes());
    // Set after the app has opened and right before the re-match, which has to see the row's
    // value.
    m_client->hostState().hostReady = row.hostReady;
    ASSERT_TRUE(runTask(nodes->reselectNode(true, true), 10s));
    EXPECT_FALSE(nodes->quietProbing());
    EXPECT_EQ(nodes->selectedNode().has_value(), row.keptAfter);
    if (row.keptAfter) {
        EXPECT_EQ(nodes->selectedNode()->id, QStringLiteral("gone"));
    }
    EXPECT_EQ(storedNode().has_value(), !row.hostReady) << "forgotten only once a host answered";
    EXPECT_EQ(dialogWith(translate(QStringLiteral("region_no_server"))), nullptr) << "quiet";
}

// Without a host the list may be out of date, so a missing node proves nothing and the selection
// stays; with a host it is cleared.
INSTANTIATE_TEST_SUITE_P(Rows, RegionRematchNoAnswer,
                         ::testing::Values(QuietFailureRow{"HostAnswered", true, false},
                                           QuietFailureRow{"NoHostYet", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The kept node is still the right one, but its reply brings new values: tls_mode goes from "1" to
// "3" and linkdown_limit appears as "99". Memory, store and tunnel host have to follow without a
// new choice.
TEST_F(RegionRematch, NewProbeValuesAreAppliedAgainAndStored)
{
    FarmNode a = farmNode("n1.test", 2, FarmNode::Answer);
    a.extra = {{QStringLiteral("tls_mode"), QStringLiteral("3")},
               {QStringLiteral("linkdown_limit"), QStringLiteral("99")}};
    start({a});
    NodeRecord kept = recordOf(farm.nodes()[0]);
    kept.tls_mode = QStringLiteral("1");
    keep(kept);
    list(farm.nodes());
    host->calls.clear();
    ASSERT_TRUE(runTask(nodes->reselectNode(true, true)));
    ASSERT_TRUE(waitUntil(
        [&] {
            return nodes->selectedNode() && nodes->selectedNode()->tls_mode == QStringLiteral("3");
        },
        4s));
    // The store is written apart from the model, so it gets its own wait after the value in memory
    // has changed.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto stored = storedNode();
            return stored && (*stored)["selected"]["linkdown_limit"] == "99";
        },
        3s));
    // The calls were cleared before the re-match, so a set_hive counted here comes from it.
    EXPECT_GE(host->count(QStringLiteral("set_hive")), 1);
}

// A user set and a node list that follows it each re-match the kept node; the second probe
// supersedes the first, and that first one's failure must not drop the node (nor stop the
// tunnel started on it meanwhile).
TEST_F(RegionRematch, ASecondRematchSupersedingTheFirstProbeKeepsTheNode)
{
    // A reply held back for 200 ms keeps the first probe open while the second one starts.
    start({farmNode("n1.test", 2, FarmNode::Answer, 0, 200ms)});
    const NodeRecord kept = recordOf(farm.nodes()[0]);
    keep(kept);
    list(farm.nodes());
    host->calls.clear();
    // QCoro tasks start running when they are created, so both re-matches are under way before
    // either is awaited.
    QCoro::Task<void> first = nodes->reselectNode(true, false);
    QCoro::Task<void> second = nodes->reselectNode(true, true);
    ASSERT_TRUE(runTask(std::move(first)));
    ASSERT_TRUE(runTask(std::move(second)));
    ASSERT_TRUE(
        waitUntil([&] { return farm.lastRequest(QStringLiteral("n1.test")).size() > 0; }, 5s));
    // Judged only when no probe is left, because the failure of the superseded one may arrive
    // last.
    ASSERT_TRUE(waitUntil([] { return nodeProbesInFlight() == 0; }, 5s));
    processEvents();
    ASSERT_TRUE(nodes->selectedNode().has_value()) << "the superseded probe cleared the selection";
    EXPECT_EQ(nodes->selectedNode()->id, kept.id);
    EXPECT_TRUE(storedNode().has_value());
    EXPECT_EQ(host->count(QStringLiteral("off")), 0);
}

// The list is empty and no host has answered, so the node's absence says nothing about it. Neither
// the selection in memory nor the stored one may go.
TEST_F(RegionRematch, BeforeAnyHostAnsweredNothingIsCleared)
{
    start({farmNode("n1.test", 2, FarmNode::Answer)});
    NodeRecord gone = recordOf(farm.nodes()[0]);
    gone.id = QStringLiteral("gone");
    keep(gone);
    list({});
    m_client->hostState().hostReady = false;
    ASSERT_TRUE(runTask(nodes->reselectNode(false, true)));
    ASSERT_TRUE(nodes->selectedNode().has_value());
    EXPECT_EQ(nodes->selectedNode()->id, QStringLiteral("gone"));
    EXPECT_TRUE(storedNode().has_value());
}

// Needs no farm nodes, only the demo service, whose record of requests shows what the app sent.
TEST_F(RegionChoice, TheNodeListRequestCarriesTheUserAndAnAdministratorsMark)
{
    start({}, false);
    storeDemoUser(corvalen::demo::kDemoAdminToken, corvalen::demo::kDemoUserUid,
                  {QStringLiteral("admin")});
    // The app opened by start() had nobody signed in. It is closed and opened again so that it
    // reads the administrator just stored, and the node model is looked up anew because the old
    // one went with its root.
    ui.reset();
    openApp();
    nodes = ui->root->models()->lookup<NodeModel>();
    auto &requests = corvalen::demo::DemoNodes::of(m_demo).requests;
    // Drops the requests made while the app was opening, so that the last one comes from the load
    // below.
    requests.clear();
    ASSERT_TRUE(runTask(nodes->loadNodeList()));
    // last() needs a list that is not empty, hence the fatal check before it.
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last().value(QStringLiteral("token")).toString(),
              QLatin1String(corvalen::demo::kDemoAdminToken));
    EXPECT_TRUE(requests.last()
                    .value(QStringLiteral("utype"))
                    .toString()
                    .endsWith(QLatin1String("-admin")));
    // An administrator also gets the disabled nodes.
    EXPECT_TRUE(
        nodes->disabledNodes().value(QStringLiteral("regular")).contains(QStringLiteral("gb")));
}

// A host as the service might write it, and the exact request expected for it. Both are UTF-8
// text.
struct ProbeRequestRow {
    const char *name;
    const char *host;
    const char *request; // nullptr: refused
};
// gtest finds this by argument lookup, so it has to stay in the row's namespace. Without it a
// failed row would be printed as raw bytes instead of by its name.
void PrintTo(const ProbeRequestRow &row, std::ostream *os)
{
    *os << row.name;
}

class NodeProbeRequest : public ::testing::TestWithParam<ProbeRequestRow> {};

// Every host the service names is probed as it is written; only one that would break the
// request apart is refused.
TEST_P(NodeProbeRequest, CarriesTheHostAsItIsWritten)
{
    const ProbeRequestRow &row = GetParam();
    // A refusal is an empty byte array, so a row without a request is compared with an empty one.
    EXPECT_EQ(nodeProbeRequest(QString::fromUtf8(row.host)),
              row.request ? QByteArray(row.request) : QByteArray());
}

// The rows up to NonAsciiAsUtf8 pass unchanged: the IPv6 address gets no brackets and ö goes out
// as its UTF-8 bytes. The rest are refused for being empty or for holding a line break, a space, a
// tab or a control character. The row NulCharacter carries character 1, since a real NUL would end
// the C string.
INSTANTIATE_TEST_SUITE_P(
    Rows, NodeProbeRequest,
    ::testing::Values(
        ProbeRequestRow{
            "Plain", "n1.test",
            "GET /system/state?t=n1.test HTTP/1.1\r\nHost: n1.test\r\nConnection: close\r\n\r\n"},
        ProbeRequestRow{"Hyphens", "a-1.b-2.example",
                        "GET /system/state?t=a-1.b-2.example HTTP/1.1\r\nHost: "
                        "a-1.b-2.example\r\nConnection: close\r\n\r\n"},
        ProbeRequestRow{"Underscore", "node_1.test",
                        "GET /system/state?t=node_1.test HTTP/1.1\r\nHost: "
                        "node_1.test\r\nConnection: close\r\n\r\n"},
        ProbeRequestRow{"IpAddress", "203.0.113.7",
                        "GET /system/state?t=203.0.113.7 HTTP/1.1\r\nHost: "
                        "203.0.113.7\r\nConnection: close\r\n\r\n"},
        ProbeRequestRow{"Ipv6Address", "2001:db8::7",
                        "GET /system/state?t=2001:db8::7 HTTP/1.1\r\nHost: "
                        "2001:db8::7\r\nConnection: close\r\n\r\n"},
        ProbeRequestRow{"NonAsciiAsUtf8", "nöde.test",
                        "GET /system/state?t=nöde.test HTTP/1.1\r\nHost: nöde.test\r\nConnection: "
                        "close\r\n\r\n"},
        ProbeRequestRow{"Empty", "", nullptr},
        ProbeRequestRow{"HeaderInjection", "n1.test\r\nX-Evil: 1", nullptr},
        ProbeRequestRow{"LoneLineFeed", "n1.test\nX-Evil: 1", nullptr},
        ProbeRequestRow{"Space", "n1 .test", nullptr}, ProbeRequestRow{"Tab", "n1\t.test", nullptr},
        ProbeRequestRow{"NulCharacter", "n1.test\x01", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The address and port belong to a node that would answer, so only the host text can be the reason
// for the failure.
TEST_F(RegionChoice, AHostThatWouldBreakTheRequestFailsWithoutConnecting)
{
    start({farmNode("n1.test", 2, FarmNode::Answer)});
    NodeRecord record = recordOf(farm.nodes()[0]);
    record.host = QStringLiteral("n1.test\r\nX: y");
    bool failed = false;
    const auto answered =
        runTask(probeNode(record, {}, [&failed](std::exception_ptr) { failed = true; }));
    // False means that the probe ended without an answer; an empty optional would mean that it did
    // not end in time.
    EXPECT_EQ(answered, std::optional<bool>(false));
    EXPECT_TRUE(failed);
    EXPECT_EQ(farm.probeCount(QStringLiteral("n1.test")), 0);
}

// A node whose host is no plain DNS name (an underscore in it) is probed like any other.
TEST_F(RegionChoice, AHostOutsideTheDnsNameRulesIsProbed)
{
    start({farmNode("node_1.test", 2, FarmNode::Answer)});
    // The empty callback shows that a caller may leave out the result and use only the returned
    // bool.
    const auto answered = runTask(probeNode(recordOf(farm.nodes()[0]), {}));
    EXPECT_EQ(farm.probeCount(QStringLiteral("node_1.test")), 1);
    EXPECT_EQ(farm.lastRequest(QStringLiteral("node_1.test")),
              QByteArray("GET /system/state?t=node_1.test HTTP/1.1\r\nHost: "
                         "node_1.test\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(answered, std::optional<bool>(true));
}

// The node's reply carries the delay and the extra values; the probe passes them on in a filled
// copy of the record and a separate duration.
TEST_F(RegionChoice, AProbeReadsTheDelayAndTheNodeValues)
{
    FarmNode a = farmNode("n1.test", 2, FarmNode::Answer, 250);
    a.extra = {{QStringLiteral("dns_protocol"), QStringLiteral("doh")},
               {QStringLiteral("ip6"), QStringLiteral("true")}};
    start({a});
    NodeRecord seen;
    // No node asks for a negative delay, so -1 would reveal a callback that was not called.
    std::chrono::milliseconds delay{-1};
    const auto answered = runTask(
        probeNode(recordOf(farm.nodes()[0]), [&](const NodeRecord &r, std::chrono::milliseconds d) {
            seen = r;
            delay = d;
        }));
    ASSERT_EQ(answered, std::optional<bool>(true));
    EXPECT_EQ(delay, 250ms);
    EXPECT_EQ(seen.dns_protocol, QStringLiteral("doh"));
    // The reply carries "ip6" as the text "true", and the record holds it as a bool.
    EXPECT_TRUE(seen.ipv6_enable);
    EXPECT_FALSE(seen.tls_mode.has_value()) << "absent stores none";
    EXPECT_TRUE(seen.ms.has_value());
}

// Through the tunnel the probe asks the status address first; when that does not answer,
// it asks once more at the node's own address.
TEST_F(RegionChoice, ThroughTheTunnelAStatusAddressThatFailsIsRetriedAtTheIp)
{
    start({farmNode("n1.test", 2, FarmNode::Answer, 120)});
    // Without the tunnel the status address would not be tried first, and the retry would not be
    // exercised.
    bringTunnelUp();
    NodeRecord record = recordOf(farm.nodes()[0]);
    record.status_ip = QStringLiteral("127.0.0.77"); // nothing listens there
    std::chrono::milliseconds delay{-1};
    bool failed = false;
    const auto answered = runTask(probeNode(
        record, [&](const NodeRecord &, std::chrono::milliseconds d) { delay = d; },
        [&failed](std::exception_ptr) { failed = true; }));
    ASSERT_EQ(answered, std::optional<bool>(true));
    // The failed first attempt is not reported, because the caller hears only the final outcome.
    EXPECT_FALSE(failed);
    EXPECT_EQ(delay, 120ms);
    // One request, not two: the first attempt went to an address where no farm node is.
    EXPECT_EQ(farm.probeCount(QStringLiteral("n1.test")), 1);
}

// A node whose "ip" is a host name is reached at the name's address.
TEST_F(RegionChoice, ANodeNamedByAHostNameIsProbedAtItsAddress)
{
    start({farmNode("n1.test", 1, FarmNode::Answer)});
    NodeRecord named = recordOf(farm.nodes()[0]);
    named.ip = QStringLiteral("localhost");
    // Both addresses are replaced, so no numeric one is left for the probe to fall back on.
    named.status_ip = named.ip;
    bool called = false;
    const auto answered = runTask(
        probeNode(named, [&](const NodeRecord &, std::chrono::milliseconds) { called = true; }));
    ASSERT_EQ(answered, std::optional<bool>(true));
    EXPECT_TRUE(called);

    NodeRecord unknown = named;
    // The ending .invalid is reserved and does not resolve, so the lookup itself has to fail.
    unknown.ip = QStringLiteral("no-such-node.invalid");
    unknown.status_ip = unknown.ip;
    std::exception_ptr failure;
    // The wait is longer here because a resolver may take its time to give up on an unknown name.
    const auto refused =
        runTask(probeNode(unknown, {}, [&](std::exception_ptr e) { failure = e; }), 10s);
    ASSERT_EQ(refused, std::optional<bool>(false));
    EXPECT_TRUE(failure != nullptr);
}

// A socket error with its text, and whether the two together mean that the address is unavailable.
struct AddressRow {
    const char *name;
    QAbstractSocket::SocketError error;
    const char *text;
    bool unavailable;
};

class AddressUnavailable : public ::testing::TestWithParam<AddressRow> {};

TEST_P(AddressUnavailable, IsRecognisedFromTheSocketError)
{
    const AddressRow &row = GetParam();
    EXPECT_EQ(isAddressUnavailable(row.error, QString::fromLatin1(row.text)), row.unavailable);
}

// Both parts have to match: a NetworkError with another text is not enough, nor is the right text
// with a timeout.
INSTANTIATE_TEST_SUITE_P(
    Rows, AddressUnavailable,
    ::testing::Values(
        AddressRow{"NotAvailable", QAbstractSocket::NetworkError, "The address is not available",
                   true},
        AddressRow{"Refused", QAbstractSocket::ConnectionRefusedError, "Connection refused", false},
        AddressRow{"Unreachable", QAbstractSocket::NetworkError, "Network unreachable", false},
        AddressRow{"TimedOut", QAbstractSocket::SocketTimeoutError, "The address is not available",
                   false}),
    [](const auto &info) { return std::string(info.param.name); });

// The probes' sockets live on a thread of their own; these are the risks that brings.
class NodeProbeThread : public RegionChoice {
protected:
    void TearDown() override
    {
        // Lifts the state left by cancelPendingWork(); otherwise the probes of later tests would
        // end at once without an answer.
        corvalen::toolkit::resetPendingWorkForTesting();
        RegionChoice::TearDown();
    }
    // Starts only the farm and sets its CA file, with no app root, since these tests call
    // probeNode() directly.
    void startFarm(QList<FarmNode> plan)
    {
        ASSERT_TRUE(farm.start(std::move(plan)));
        corvalen::platform::Settings::instance().setForTesting("node_probe_ca_file",
                                                               farm.caFile().toStdString());
    }
};

TEST_F(NodeProbeThread, QuittingDuringTwoHundredProbesEndsEveryOneAtOnce)
{
    // Ten nodes take the request and never answer; the other probes go to a port that
    // accepts and never starts TLS (their handshakes cost nothing, so that a loaded machine
    // still gets them all going).
    QList<FarmNode> plan;
    // The octets run from 2 to 9 and then wrap, so s8.test shares its address with s0.test.
    for (int i = 0; i < 10; ++i)
        plan.append(
            farmNode(qPrintable(QStringLiteral("s%1.test").arg(i)), 2 + i % 8, FarmNode::Silent));
    // Added last on purpose: the end of the test takes farm.nodes().last() as its node that
    // answers.
    plan.append(farmNode("a1.test", 2, FarmNode::Answer));
    startFarm(plan);
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    // Accepts each connection and does nothing more. The sockets stay open as children of the
    // server, so the probes keep waiting for a handshake.
    QObject::connect(&mute, &QTcpServer::pendingConnectionAvailable, &mute, [&mute]() {
        while (mute.nextPendingConnection()) {
        }
    });
    QList<NodeRecord> records;
    for (const FarmNode &node : farm.nodes())
        if (node.behaviour == FarmNode::Silent)
            records.append(recordOf(node));
    // Adds 190 records to the ten silent ones, named m10.test to m199.test after the current size.
    // The names have to differ, since a second probe of the same node would supersede the first.
    while (records.size() < 200) {
        FarmNode node = farmNode(qPrintable(QStringLiteral("m%1.test").arg(records.size())), 1,
                                 FarmNode::Silent);
        // Octet 1 and this port lead to the mute server, which is not part of the farm.
        node.port = mute.serverPort();
        records.append(recordOf(node));
    }
    // Longer than the 10 s wait below, so that no probe ends by its own limit before the quit.
    regionSelectionTimings().probeLimit = 12s;
    int requested = 0;
    QObject::connect(&farm, &NodeFarm::requested, &farm, [&requested]() { ++requested; });
    int ended = 0;
    // Counts results and failures together, that is, everything a caller hears. It must not move
    // when the probes are cancelled.
    int told = 0;
    QStringList failures;
    std::function<void(const NodeRecord &, std::chrono::milliseconds)> onResult =
        [&told](const NodeRecord &, std::chrono::milliseconds) { ++told; };
    std::function<void(std::exception_ptr)> onFailure = [&told,
                                                         &failures](std::exception_ptr error) {
        ++told;
        // An exception_ptr gives up its message only when rethrown; the texts explain a failed
        // check further down.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            failures << QString::fromUtf8(e.what());
        }
    };
    // Starts all 200 without waiting. Each has to end with false, and ended counts them separately
    // from what the callbacks were told.
    for (const NodeRecord &record : std::as_const(records))
        QCoro::connect(probeNode(record, onResult, onFailure), &farm, [&ended](bool answered) {
            EXPECT_FALSE(answered);
            ++ended;
        });
    // Some probes wait for their reply, the others are connecting or shaking hands.
    ASSERT_TRUE(waitUntil([&] { return requested >= 5; }, 10s)) << requested;
    const int toldBefore = told;
    EXPECT_EQ(toldBefore, 0) << failures.join(QLatin1Char('|')).toStdString();
    // None has ended yet, so all 200 are counted as in flight.
    EXPECT_EQ(nodeProbesInFlight(), 200 - toldBefore);

    QElapsedTimer clock;
    clock.start();
    corvalen::toolkit::cancelPendingWork();
    // The count drops within the call itself, while the waiting coroutines finish only when events
    // are processed, which the next check waits for.
    EXPECT_EQ(nodeProbesInFlight(), 0) << "cancelled at once";
    EXPECT_TRUE(waitUntil([&] { return ended == 200; }, 2s)) << ended;
    EXPECT_EQ(told, toldBefore) << "a quit is nobody's failure";
    stopNodeProbeThreads();
    EXPECT_FALSE(nodeProbeThreadsRunning());
    // 3 s is far below the 12 s probe limit, so waiting for even one silent node would show.
    EXPECT_LT(clock.elapsed(), 3000) << "the thread stops without waiting for any node";

    // A probe started while quitting ends at once; once the process lives on, probes work.
    const NodeRecord answering = recordOf(farm.nodes().last());
    // The pending work is still cancelled here: the probe ends with false, calls neither callback
    // and does not bring the thread back.
    ASSERT_EQ(runTask(probeNode(answering, onResult, onFailure), 1s), std::optional<bool>(false));
    EXPECT_EQ(told, toldBefore);
    EXPECT_FALSE(nodeProbeThreadsRunning());
    corvalen::toolkit::resetPendingWorkForTesting();
    // After the reset the same probe gets its answer, which also shows that the thread starts
    // again on demand.
    EXPECT_EQ(runTask(probeNode(answering, onResult, onFailure), 5s), std::optional<bool>(true));
    EXPECT_EQ(told, toldBefore + 1);
    EXPECT_TRUE(nodeProbeThreadsRunning());
}

// Two probes of one record start one right after the other. The older ends with false and an error
// its caller can read, and the newer gets the only answer.
TEST_F(NodeProbeThread, ANewerProbeOfTheSameNodeSupersedesTheOlder)
{
    startFarm({farmNode("n1.test", 2, FarmNode::Answer)});
    const NodeRecord record = recordOf(farm.nodes()[0]);
    // An optional, so that "no failure reported" differs from a failure with an empty text.
    std::optional<std::string> firstError;
    std::function<void(std::exception_ptr)> onFailure = [&firstError](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            firstError = e.what();
        }
    };
    std::optional<bool> first;
    // Started but not awaited, so that it is still open when the second probe begins.
    QCoro::connect(probeNode(record, {}, onFailure), &farm,
                   [&first](bool answered) { first = answered; });
    int answers = 0;
    std::function<void(const NodeRecord &, std::chrono::milliseconds)> onResult =
        [&answers](const NodeRecord &, std::chrono::milliseconds) { ++answers; };
    EXPECT_EQ(runTask(probeNode(record, onResult), 5s), std::optional<bool>(true));
    // The older probe's end may be delivered after the newer one's result, so it is waited for
    // before its value is read.
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }, 5s));
    EXPECT_FALSE(*first);
    EXPECT_EQ(firstError, std::optional<std::string>("Speed test cancelled"));
    EXPECT_EQ(answers, 1);
}

TEST_F(RegionRematch, AProbeWhoseModelIsGoneBeforeTheReplyChangesNothing)
{
    // A reply held back for 700 ms leaves time to close the app between the request and the
    // answer.
    FarmNode a = farmNode("n1.test", 2, FarmNode::Answer, 0, 700ms);
    a.extra = {{QStringLiteral("tls_mode"), QStringLiteral("3")}};
    start({a});
    NodeRecord kept = recordOf(farm.nodes()[0]);
    // The stored "1" differs from the "3" in the reply, so a late write would show in the store.
    kept.tls_mode = QStringLiteral("1");
    keep(kept);
    list(farm.nodes());
    ASSERT_TRUE(runTask(nodes->reselectNode(true, true)));
    // The request has to have reached the node before the app goes, or the test would cover a
    // probe that never asked.
    ASSERT_TRUE(
        waitUntil([&] { return !farm.lastRequest(QStringLiteral("n1.test")).isEmpty(); }, 5s));
    ASSERT_EQ(nodeProbesInFlight(), 1) << "the reply is still to come";
    // Turns null when the model is deleted, which proves that the model is really gone before the
    // reply comes.
    QPointer<NodeModel> model(nodes);
    ui.reset();
    ASSERT_TRUE(model.isNull()) << "the app root took its node model along";
    // The probe still has to finish its own bookkeeping after its listener has gone, so the count
    // must return to zero.
    ASSERT_TRUE(waitUntil([] { return nodeProbesInFlight() == 0; }, 5s));
    processEvents();
    // The secure store outlives the app root, so it can still be read to see whether the late
    // reply left a trace.
    const auto stored = storedNode();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)["selected"]["tls_mode"], "1") << "the late reply reached nobody";
}

} // namespace regionselection_test
