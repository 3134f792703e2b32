// The helper's version check, its reinstallation, the reconnection after an update and
// the replay of the tunnel state to the new helper; the installation through the
// authorisation command.
#include "host/helper/helperconnector.h"
#include "tests/host/vpn_support.h"

namespace corvalen::testing {
namespace helper_version_test {

const QString kChannel = QStringLiteral("com.corvalen.app/vpn");
using host::VersionOrder;

// The order is that of the application's version seen from the running one: Ascending means the
// application is newer, so the helper is due for replacement.
struct VersionRow {
    const char *name;
    const char *application;
    const char *running;
    VersionOrder order;
};

class VersionComparison : public ::testing::TestWithParam<VersionRow> {};

TEST_P(VersionComparison, ComparesTheRunningHelperWithTheApplications)
{
    // Parts compare as numbers, not as text: "1.10" against "1.9" is Ascending because 10 > 9,
    // though the text would sort the other way. A missing part counts as 0, so "1.2" equals
    // "1.2.0", and an empty version ranks below "5".
    EXPECT_EQ(host::compareHelperVersions(QString::fromLatin1(GetParam().application),
                                          QString::fromLatin1(GetParam().running)),
              GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionComparison,
    ::testing::Values(VersionRow{"PaddedPartIsEqual", "1.2", "1.2.0", VersionOrder::Same},
                      VersionRow{"PaddedOtherWay", "1.2.0", "1.2", VersionOrder::Same},
                      VersionRow{"TenIsNewerThanNine", "1.10", "1.9", VersionOrder::Ascending},
                      VersionRow{"RunningTenAgainstTwo", "2", "10", VersionOrder::Descending},
                      VersionRow{"SameBuild", "7", "7", VersionOrder::Same},
                      VersionRow{"OlderRevision", "1.2.10", "1.2.3", VersionOrder::Ascending},
                      VersionRow{"NewerRunning", "1.2.3", "1.3", VersionOrder::Descending},
                      VersionRow{"EmptyApplicationBuild", "", "5", VersionOrder::Descending},
                      VersionRow{"LeadingZeros", "1.02", "1.2", VersionOrder::Same}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HelperVersionRecord, ReadsTextsOnly)
{
    // The build is written as the number 21, not as text, and must come back empty instead of
    // being converted to "21". A folder that does not exist also gives empty texts, with no
    // failure to handle.
    PrivateDir dir;
    QFile file(dir.file(QStringLiteral("Info.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"HelperCFBundleShortVersionString":"2.1","HelperCFBundleVersion":21})");
    file.close();
    const host::CRVXPC xpc = host::CRVXPC::read(dir.path());
    EXPECT_EQ(xpc.ver, QStringLiteral("2.1"));
    EXPECT_EQ(xpc.bld, QString());
    EXPECT_EQ(host::CRVXPC::read(dir.file(QStringLiteral("missing"))).ver, QString());
}

class HelperUpdate : public ::testing::Test {
protected:
    void SetUp() override { world.installTool(); }

    // The old channel goes first because it was built on a raw pointer to the plugin; replacing
    // the plugin before it would leave that pointer dangling.
    void make(host::VPNPluginConfig config)
    {
        channel.reset();
        plugin = host::VPNPlugin::create(std::move(config));
        channel = std::make_unique<ChannelPair>(kChannel, plugin.get());
    }

    // The helper as the service manager runs it: the installed tool, restarted when it exits.
    std::unique_ptr<StandIn> superviseHelper(const QStringList &extra = {})
    {
        // What follows "--" is the command to supervise. It names the installed tool's path, so
        // once a reinstall has replaced that file, the restart after "exitHelper" runs the new
        // tool.
        auto supervisor = std::make_unique<StandIn>(
            binPath("helper-supervisor"),
            QStringList{QStringLiteral("--restart-delay-ms"), QStringLiteral("50"),
                        QStringLiteral("--")} +
                QStringList{world.setup().toolPath()} + world.helperArguments(extra),
            world.record());
        EXPECT_TRUE(supervisor->start());
        return supervisor;
    }

    void call(const char *method, const QVariantMap &arguments = {})
    {
        // A fatal assertion leaves only this function, so the test itself goes on after a failed
        // call; the method name in the message tells which one it was.
        ASSERT_TRUE(channel->call(QLatin1String(method), arguments).isSuccess()) << method;
    }

    // Gives one process's method calls in the order they were recorded. Old and new helper write
    // to the same record, so the pid is what separates them, and lines without a "method", such as
    // events, are dropped.
    std::vector<json> linesOf(qint64 pid)
    {
        std::vector<json> out;
        for (const auto &line : readRecord(world.record()))
            if (line.value("pid", qint64(0)) == pid && line.contains("method"))
                out.push_back(line);
        return out;
    }

    HelperWorld world;
    std::shared_ptr<host::VPNPlugin> plugin;
    // Declared last and so destroyed first, before the plugin it points to and the world both
    // depend on.
    std::unique_ptr<ChannelPair> channel;
};

struct ReplayRow {
    const char *name;
    bool tunnelOn;
    // The methods the new helper must record, complete and in this order.
    std::vector<std::string> expected;
};

class ReplayAfterUpdate : public HelperUpdate, public ::testing::WithParamInterface<ReplayRow> {};

TEST_P(ReplayAfterUpdate, AnOlderHelperIsReplacedAndTheNewOneGetsTheState)
{
    world.setAuthorization(world.fakeAuthorization(true));
    // Application build 2 against a helper reporting build 1 gives Ascending, which sets off the
    // replacement.
    auto config = world.pluginConfig(QStringLiteral("2"));
    // Uses the host's own delay after an update, because the gap between exit and replay is
    // measured below.
    config.timings.reconnect = host::kReconnectAfterUpdate;
    make(std::move(config));
    auto supervisor = superviseHelper({QStringLiteral("--build"), QStringLiteral("1")});

    call("init", texts({{"app", "a"},
                        {"device_name", "n"},
                        {"device_brand", "b"},
                        {"device_model", "m"},
                        {"device_os_version", "o"}}));
    call("set_token",
         texts({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}}));
    call("set_hive",
         texts({{"ip", "1.2.3.4"}, {"port", "443"}, {"hive", "h"}, {"dnsProtocol", "doh"}}));
    call("set_force_routing", texts({{"state", "off"}}));
    call("set_rules", texts({{"rules", "r"}}));
    call("on", texts({{"tlsMode", "1"}, {"dnsMode", "dm"}}));
    // Turning the tunnel off leaves the node, token and rules in place: the TunnelOff row still
    // expects all of them and lacks only "iosOn".
    if (!GetParam().tunnelOn)
        call("off");
    call("access");

    // The old helper is told to exit; the supervisor starts the new one.
    ASSERT_TRUE(
        waitUntil([&]() { return !helperCalls(world.record(), "exitHelper").empty(); }, 10s));
    // This line carries both the old helper's pid and the time of its exit order, from which the
    // gap is counted.
    const json exitLine = helperCalls(world.record(), "exitHelper").front();
    const qint64 oldPid = exitLine["pid"];
    ASSERT_TRUE(waitUntil([&]() { return countEvents(world.record(), "started") >= 2; }, 10s));
    // Each "started" line overwrites the last, so the loop ends with the pid of the most recent
    // start.
    qint64 newPid = 0;
    for (const auto &line : readRecord(world.record()))
        if (line.value("event", "") == "started")
            newPid = line["pid"];
    ASSERT_NE(newPid, oldPid);
    ASSERT_TRUE(
        waitUntil([&]() { return linesOf(newPid).size() >= GetParam().expected.size(); }, 10s));

    // The wait above ends at the expected number of calls; comparing the whole list also catches a
    // wrong order, a repeated call or one too many.
    std::vector<std::string> methods;
    for (const auto &line : linesOf(newPid))
        methods.push_back(line["method"]);
    EXPECT_EQ(methods, GetParam().expected);
    // About two seconds after the exit.
    const qint64 gap = linesOf(newPid).front()["t"].get<qint64>() - exitLine["t"].get<qint64>();
    // The lower bound shows that the host held back before reconnecting; the upper one leaves time
    // for a slow start.
    EXPECT_GE(gap, 1900);
    EXPECT_LT(gap, 4000);
    EXPECT_EQ(plugin->hasUpdate(), 1);
    EXPECT_EQ(plugin->vpnOn(), GetParam().tunnelOn);
    // The reinstall went through the authorisation command, into the tools folder, with
    // the bundled tool and core library.
    QFile log(world.authLog());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString installed = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(installed.contains(QStringLiteral("-t ") + world.setup().toolsDir))
        << installed.toStdString();
    // Equal contents show that the bundled files really replaced the installed ones, beyond the
    // command having been run.
    EXPECT_EQ(contentsOf(world.setup().toolPath()), contentsOf(world.setup().bundledTool));
    EXPECT_EQ(contentsOf(world.setup().corePath()), contentsOf(world.setup().bundledCore));

    // Index 3 is "setHive" in both rows, and the earlier wait ensures at least six lines. The test
    // gave only the address, port, hive and DNS protocol, so "6400" and "0" are filled in by the
    // host.
    const auto hive = linesOf(newPid)[3]["args"];
    EXPECT_EQ(hive, json({world.helperCore(), "1.2.3.4", "443", "h", "doh", "6400", "0", "off"}));
    if (GetParam().tunnelOn) {
        // "iosOn" comes last, after every setting the tunnel needs, and repeats the modes given to
        // "on".
        EXPECT_EQ(linesOf(newPid).back()["args"], json({world.helperCore(), "1", "dm", false}));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplayAfterUpdate,
                         ::testing::Values(ReplayRow{"TunnelOn",
                                                     true,
                                                     {"access", "tunnelInit", "setToken", "setHive",
                                                      "setForce", "setRule", "iosOn"}},
                                           ReplayRow{"TunnelOff",
                                                     false,
                                                     {"access", "tunnelInit", "setToken", "setHive",
                                                      "setForce", "setRule"}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HelperUpdate, ReplayUsesDefaultsAndSkipsIncompleteGroups)
{
    world.setAuthorization(world.fakeAuthorization(true));
    auto config = world.pluginConfig(QStringLiteral("9"));
    config.timings.reconnect = 1500ms; // room for the supervisor to start the new helper
    make(std::move(config));
    auto supervisor = superviseHelper();
    // A token without its version, no node settings, no routing state, no rules.
    EXPECT_TRUE(channel
                    ->call(QStringLiteral("set_token"),
                           texts({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}}))
                    .isSuccess());
    call("access");
    ASSERT_TRUE(waitUntil([&]() { return countEvents(world.record(), "started") >= 2; }, 10s));
    qint64 newPid = 0;
    for (const auto &line : readRecord(world.record()))
        if (line.value("event", "") == "started")
            newPid = line["pid"];
    // The count must be reached before the lines are indexed below; the short wait after it then
    // shows that no fourth call follows. An incomplete token is accepted by the channel but never
    // replayed.
    ASSERT_TRUE(waitUntil([&]() { return linesOf(newPid).size() >= 3; }, 10s));
    EXPECT_FALSE(waitUntil([&]() { return linesOf(newPid).size() > 3; }, 300ms));
    const auto lines = linesOf(newPid);
    EXPECT_EQ(lines[0]["method"], "access");
    EXPECT_EQ(lines[1]["method"], "tunnelInit");
    // Device details that were never given are sent as empty texts, so "tunnelInit" is not skipped
    // as the token is.
    EXPECT_EQ(lines[1]["args"], json({world.helperCore(), "", "", "", "", ""}));
    EXPECT_EQ(lines[2]["method"], "setForce");
    // Without a routing state the replay sends "on".
    EXPECT_EQ(lines[2]["args"], json({world.helperCore(), "on"}));
}

TEST_F(HelperUpdate, ACurrentHelperIsKept)
{
    world.setAuthorization(world.fakeAuthorization(true));
    // "1.10" and "1.10.0" are the same version, so the helper must stay.
    make(world.pluginConfig(QStringLiteral("1.10")));
    auto helper = world.startHelper({QStringLiteral("--build"), QStringLiteral("1.10.0")});
    call("access");
    // hasUpdate() is 0 before any check as well, so the recorded "getVersion" is needed to show
    // that one took place.
    ASSERT_TRUE(waitUntil([&]() {
        return plugin->hasUpdate() == 0 && !helperCalls(world.record(), "getVersion").empty();
    }));
    EXPECT_FALSE(
        waitUntil([&]() { return !helperCalls(world.record(), "exitHelper").empty(); }, 300ms));
    // The authorisation command was ready to allow an installation, so a missing log means that
    // none was tried.
    EXPECT_FALSE(QFile::exists(world.authLog()));
}

TEST_F(HelperUpdate, NoVersionInTimeLeavesTheHelperAndChecksAgainNextAccess)
{
    world.setAuthorization(world.fakeAuthorization(true));
    make(world.pluginConfig(QStringLiteral("5")));
    // The helper records "getVersion" but never answers it, so only the check's own time limit can
    // turn 0 into 2.
    auto helper = world.startHelper({QStringLiteral("--silent"), QStringLiteral("getVersion")});
    call("access");
    EXPECT_EQ(plugin->hasUpdate(), 0);
    ASSERT_TRUE(waitUntil([&]() { return plugin->hasUpdate() == 2; }, 10s));
    call("access");
    // An unknown result does not stick: the second "access" asks for the version again.
    ASSERT_TRUE(waitUntil([&]() { return helperCalls(world.record(), "getVersion").size() == 2; }));
    EXPECT_FALSE(QFile::exists(world.authLog()));
}

TEST_F(HelperUpdate, ALateVersionIsStillHandled)
{
    make(world.pluginConfig(QStringLiteral("1")));
    auto helper = world.startHelper({QStringLiteral("--delay"), QStringLiteral("getVersion=900")});
    call("access");
    // The reply takes 900 ms, longer than the check waits, so 2 is seen first; the late version
    // then corrects it to 0.
    ASSERT_TRUE(waitUntil([&]() { return plugin->hasUpdate() == 2; }, 10s));
    ASSERT_TRUE(waitUntil([&]() { return plugin->hasUpdate() == 0; }, 10s));
}

TEST_F(HelperUpdate, AFailedReinstallReportsUnknown)
{
    // The command runs and writes its log, but declines.
    world.setAuthorization(world.fakeAuthorization(false));
    make(world.pluginConfig(QStringLiteral("3")));
    auto helper = world.startHelper({QStringLiteral("--build"), QStringLiteral("2")});
    call("access");
    ASSERT_TRUE(waitUntil([&]() { return QFile::exists(world.authLog()); }));
    ASSERT_TRUE(waitUntil([&]() { return plugin->hasUpdate() == 2; }, 10s));
    // The old helper is told to exit only after a successful reinstall. Here it keeps running and
    // the host keeps its connection to it.
    EXPECT_TRUE(helperCalls(world.record(), "exitHelper").empty());
    EXPECT_TRUE(plugin->hasHelperProxy());
}

TEST_F(HelperUpdate, AReplacedResultWithoutAProxyOnlyRecordsIt)
{
    make(world.pluginConfig());
    auto helper = world.startHelper();
    // Nothing has connected yet, so there is no helper to tell to exit and no state to replay; a
    // call in the record would mean that the result alone had opened a connection.
    plugin->applyHelperUpdateResult(1);
    EXPECT_EQ(plugin->hasUpdate(), 1);
    EXPECT_FALSE(waitUntil([&]() { return !helperMethods(world.record()).empty(); }, 600ms));
    EXPECT_FALSE(plugin->hasHelperProxy());
}

struct InstallRow {
    const char *name;
    // 0 leaves the authorisation command unset, which fails with another message than a command
    // that declines.
    int authorization; // 0 missing, 1 allows, 2 declines
    bool toolInBundle;
    const char *answer; // empty: success
};

class Installation : public HelperUpdate, public ::testing::WithParamInterface<InstallRow> {};

TEST_P(Installation, AMissingToolIsInstalledBeforeConnecting)
{
    // Without the tool file, the next call has to install it before it may connect.
    QFile::remove(world.setup().toolPath());
    if (GetParam().authorization == 1)
        world.setAuthorization(world.fakeAuthorization(true));
    else if (GetParam().authorization == 2)
        world.setAuthorization(world.fakeAuthorization(false));
    auto config = world.pluginConfig();
    if (!GetParam().toolInBundle)
        config.helper.bundledTool = world.path(QStringLiteral("no-such-tool"));
    make(std::move(config));
    // A helper is listening in every row, so when "setRule" is missing from the record, the failed
    // installation stopped the call and not an absent process.
    auto helper = world.startHelper();

    const auto answer = channel->call(QStringLiteral("set_rules"), texts({{"rules", "x"}}));
    const QString expected = QString::fromUtf8(GetParam().answer);
    if (expected.isEmpty()) {
        EXPECT_TRUE(answer.isSuccess());
        EXPECT_TRUE(QFileInfo(world.setup().toolPath()).isExecutable());
        EXPECT_EQ(helperCalls(world.record(), "setRule").size(), 1u);
        return;
    }
    ASSERT_TRUE(answer.isError());
    EXPECT_EQ(answer.code, QStringLiteral("xpc_connection_error"));
    // Only the start is compared, since the NoToolInTheBundle message goes on with the cause of
    // the failed installation.
    EXPECT_TRUE(answer.message.startsWith(expected)) << answer.message.toStdString();
    EXPECT_FALSE(QFile::exists(world.setup().toolPath()));
    EXPECT_TRUE(helperCalls(world.record(), "setRule").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Installation,
    ::testing::Values(InstallRow{"Allowed", 1, true, ""},
                      InstallRow{"Declined", 2, true,
                                 "Helper installation error. Unable to get a valid loading "
                                 "authorization reference to load Helper daemon"},
                      InstallRow{"NoAuthorizationCommand", 0, true,
                                 "Helper installation error. Unable to get a valid empty "
                                 "authorization reference to load Helper daemon"},
                      InstallRow{"NoToolInTheBundle", 1, false,
                                 "Helper installation error. Error while installing the Helper: "}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace helper_version_test
} // namespace corvalen::testing
