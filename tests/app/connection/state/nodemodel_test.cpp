// NodeModel against the demo service: the node list split by type, region and state, its
// cache and throttle, the alias flags, the region names by language, and the selection's
// store, restore and clearing.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/connection/state/nodemodel.h"
#include "app/foundation/remoteconfig.h"
#include "tests/app/connection/connection_env.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/nodes.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace nodemodel_test {

// Every test gets its own demo service and its own flag directory, so withheld regions or recorded
// requests do not carry over.
class NodeModelTest : public ConnectionEnv {
protected:
    void SetUp() override
    {
        ConnectionEnv::SetUp();
        ASSERT_NE(m_demo.listen(0), 0);
        // Directs the client to the demo service, whose port is known only after listen() has
        // succeeded.
        useHost(m_demo.baseUrl());
        // Japan and Singapore have flags; Germany's file is not an image; the rest none.
        ASSERT_TRUE(m_flags.isValid());
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\">"
                               "<rect width=\"4\" height=\"3\" fill=\"#c00\"/></svg>";
        writeFile(QStringLiteral("jp.svg"), svg);
        writeFile(QStringLiteral("sg.svg"), svg);
        // The file exists but cannot be read as an image. It shows that a flag counts by its
        // content, since de must still end up among the alias codes.
        writeFile(QStringLiteral("de.svg"), "not an image");
        corvalen::platform::Settings::instance().setForTesting("flags_dir",
                                                               m_flags.path().toStdString());
        corvalen::platform::Settings::instance().setForTesting("assets_root",
                                                               m_flags.path().toStdString());
        // Sets the country that the list requests send. The expected lists depend on it, because
        // the free nodes of the chosen country are left out.
        countryState().setCountry(QStringLiteral("us"));
    }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        // A fatal failure to open the file ends only this helper, not the test that called it.
        QFile file(QDir(m_flags.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Fetch times have millisecond steps: let the clock pass the last one.
    static void passClockBeyond(const QDateTime &time)
    {
        // Fetch times are compared as "later than", so two fetches within the same millisecond
        // would look like none. Waiting until 2 ms have passed makes a new fetch visible.
        ASSERT_TRUE(waitUntil([&] { return QDateTime::currentDateTime() > time.addMSecs(2); }));
    }

    // Two layers are folded into one: the task may give no result, and the key may hold nothing.
    // Both come back as nullopt.
    std::optional<Json> stored(const QString &key)
    {
        return runTask(readSecureJson(key)).value_or(std::nullopt);
    }

    corvalen::demo::DemoService m_demo;
    QTemporaryDir m_flags;
};

TEST_F(NodeModelTest, TheNodeListIsSplitByTypeRegionAndState)
{
    NodeModel model;
    QSignalSpy changed(&model, &NodeModel::changed);
    ASSERT_TRUE(runTask(model.loadNodeList()));

    EXPECT_GE(changed.count(), 1);
    // The free nodes of the chosen country (us) are left out, and so are the signup and the
    // disabled nodes for a request without a user.
    EXPECT_EQ(model.rawNodes().size(), 13u);
    EXPECT_FALSE(
        model.enabledNodes().value(QStringLiteral("free")).contains(QStringLiteral("us_sjc")));
    // The whole type is missing from the map, not present with an empty content.
    EXPECT_FALSE(model.enabledNodes().contains(QStringLiteral("free_signup")));
    EXPECT_EQ(model.enabledNodes()
                  .value(QStringLiteral("regular"))
                  .value(QStringLiteral("us_sjc"))
                  .size(),
              2);
    EXPECT_EQ(model.enabledNodes().value(QStringLiteral("vip")).value(QStringLiteral("jp")).size(),
              2);
    // The region de of this type has only an offline node, so it appears among the disabled nodes
    // and leaves no entry among the enabled ones.
    EXPECT_FALSE(
        model.enabledNodes().value(QStringLiteral("regular")).contains(QStringLiteral("de")));
    ASSERT_EQ(
        model.disabledNodes().value(QStringLiteral("regular")).value(QStringLiteral("de")).size(),
        1)
        << "an offline node is disabled";
    // Offline nodes count for the region codes, which is why de is in this set although it has no
    // enabled regular node.
    EXPECT_EQ(
        model.regionCodes(),
        (QSet<QString>{QStringLiteral("us_sjc"), QStringLiteral("us_nyc"), QStringLiteral("jp"),
                       QStringLiteral("sg"), QStringLiteral("de"), QStringLiteral("gb")}));
    // These are the codes without a usable flag. us_sjc and us_nyc are both reduced to us, gb has
    // no file and de has a broken one, while jp and sg have flags and are left out.
    EXPECT_EQ(model.aliasCodes(),
              (QSet<QString>{QStringLiteral("us"), QStringLiteral("de"), QStringLiteral("gb")}));

    const auto cached = stored(QStringLiteral("nodes"));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(*cached, model.rawNodes()) << "the list is cached as received";
    // The region names follow without being waited for.
    EXPECT_TRUE(waitUntil([&] { return model.regionNames().contains(QStringLiteral("en")); }));
    EXPECT_EQ(model.regionNames()[QStringLiteral("en")].value(QStringLiteral("jp")),
              QStringLiteral("Japan"));
}

TEST_F(NodeModelTest, ALoadWithinTheMaximumAgeFetchesNothing)
{
    NodeModel model;
    ASSERT_TRUE(runTask(model.loadNodeList()));
    // The fetch time serves as proof in this test: if it is unchanged, no request was completed.
    const auto first = m_client->fetchTime(QStringLiteral("node_list"));
    ASSERT_TRUE(first.has_value());
    passClockBeyond(*first);
    // The list is only moments old, far below the 60 s allowed, so the task completes without
    // asking the service.
    ASSERT_TRUE(runTask(model.loadNodeList(false, {}, false, std::chrono::seconds(60))));
    EXPECT_EQ(m_client->fetchTime(QStringLiteral("node_list")), first);
    ASSERT_TRUE(runTask(model.loadNodeList()));
    EXPECT_GT(m_client->fetchTime(QStringLiteral("node_list")), first)
        << "without a maximum age it is due";

    // A new country makes the list due again.
    countryState().setCountry(QStringLiteral("jp"));
    EXPECT_FALSE(m_client->fetchTime(QStringLiteral("node_list")).has_value());
}

TEST_F(NodeModelTest, BeforeAnyHostAnsweredTheCachedListServes)
{
    {
        // This model only fills the cache and is gone before the second one is made, so nothing
        // can be handed over in memory.
        NodeModel model;
        ASSERT_TRUE(runTask(model.loadNodeList()));
    }
    // Puts the client back into the state before any host has answered. The current host and the
    // list of hub hosts are both replaced, so there is no reachable address left to fall back on.
    m_client->hostState().hostReady = false;
    m_client->setCurrentHost(QStringLiteral("http://127.0.0.1:1"));
    m_client->hostState().hubHosts = {QStringLiteral("http://127.0.0.1:1")};
    NodeModel offline;
    // The load still completes, although no host can be reached: the stored list takes the place
    // of the answer.
    ASSERT_TRUE(runTask(offline.loadNodeList(false, std::chrono::milliseconds(3000))));
    EXPECT_EQ(offline.rawNodes().size(), 13u);
    EXPECT_EQ(offline.enabledNodes().value(QStringLiteral("vip")).size(), 4);
}

TEST_F(NodeModelTest, RegionNamesAreKeptPerLanguageAndThrottled)
{
    NodeModel model;
    ASSERT_TRUE(runTask(model.loadRegions(QStringLiteral("en"))));
    // The second language must be added beside the first one. The store shows it too, as
    // "remoteRegions" is keyed by language first and then by region.
    ASSERT_TRUE(runTask(model.loadRegions(QStringLiteral("zh_hans"))));
    EXPECT_EQ(model.regionNames()[QStringLiteral("zh_hans")].value(QStringLiteral("jp")),
              QStringLiteral("日本"));
    const auto remote = stored(QStringLiteral("remoteRegions"));
    ASSERT_TRUE(remote.has_value());
    EXPECT_EQ((*remote)["en"]["gb"], "United Kingdom");
    EXPECT_EQ((*remote)["zh_hans"]["gb"], "英国");

    // The fetch time is kept separately for each language, with the language as second key.
    // Loading zh_hans therefore does not make en look fresh.
    const auto fetched = m_client->fetchTime(QStringLiteral("node_regions"), QStringLiteral("en"));
    ASSERT_TRUE(fetched.has_value());
    passClockBeyond(*fetched);
    ASSERT_TRUE(runTask(model.loadRegions(QStringLiteral("en"))));
    EXPECT_EQ(m_client->fetchTime(QStringLiteral("node_regions"), QStringLiteral("en")), fetched)
        << "without a server stamp only a forced load fetches";
    // The last argument forces the load. The same call without it, just above, fetched nothing.
    ASSERT_TRUE(runTask(model.loadRegions(QStringLiteral("en"), {}, true)));
    EXPECT_GT(m_client->fetchTime(QStringLiteral("node_regions"), QStringLiteral("en")), fetched);
}

TEST_F(NodeModelTest, ASelectionIsStoredRestoredAndCleared)
{
    // Declared outside the block, because it is compared after the first model has been destroyed.
    NodeRecord chosen;
    {
        NodeModel model;
        // The model restores its selection from the store on its own after construction, so the
        // tests wait for that to end before they select or read anything.
        ASSERT_TRUE(runTask(model.whenRestored()));
        ASSERT_TRUE(runTask(model.loadNodeList()));
        // Takes the second node of the region. Had the selection fallen back to the first one, the
        // restored id would differ.
        chosen = model.enabledNodes()[QStringLiteral("vip")][QStringLiteral("jp")].at(1);
        const auto selected =
            runTask(model.selectNode(QStringLiteral("vip"), QStringLiteral("jp"), chosen));
        ASSERT_EQ(selected, std::optional<bool>(true));
        // Selecting a node also has to reach the host, as a "set_hive" call that carries the
        // node's own address.
        EXPECT_EQ(host->last(QStringLiteral("set_hive"))->arguments.value(QStringLiteral("hive")),
                  *chosen.host);
    }
    // A new model can know the node only from the store, so this proves that the selection was
    // written.
    NodeModel restored;
    ASSERT_TRUE(runTask(restored.whenRestored()));
    ASSERT_TRUE(restored.selectedNode().has_value());
    EXPECT_EQ(restored.selectedNode()->id, chosen.id);
    EXPECT_EQ(restored.nodeSelection()->region, QStringLiteral("jp"));

    // A fresh list that still holds the node keeps the selection.
    ASSERT_TRUE(runTask(restored.loadNodeList()));
    ASSERT_TRUE(restored.selectedNode().has_value());

    ASSERT_TRUE(runTask(restored.clearNodeSelection()));
    EXPECT_FALSE(restored.selectedNode().has_value());
    // Clearing has to remove the stored entry as well, or the next start would bring the selection
    // back.
    EXPECT_FALSE(stored(QStringLiteral("node")).has_value());
}

struct MaskedRow {
    const char *name;
    const char *stored; // the text kept under "maskedNoded"; none: nothing kept
    QHash<QString, QHash<QString, QString>> expected;
};

class MaskedNamesRestore : public NodeModelTest, public ::testing::WithParamInterface<MaskedRow> {};

// The masked region names the node list page wrote come back at the next start, so the home
// selector names the chosen region as before.
TEST_P(MaskedNamesRestore, AreReadBackAtStart)
{
    const MaskedRow &row = GetParam();
    // The map is shared by all models. An old entry is planted so that the empty rows prove
    // something: it must be replaced, not merely left alone.
    NodeModel::maskedRegionNames() = {
        {QStringLiteral("stale"), {{QStringLiteral("xx"), QStringLiteral("9")}}}};
    if (row.stored) {
        ASSERT_TRUE(
            runTask(writeSecure(QStringLiteral("maskedNoded"), QString::fromLatin1(row.stored)))
                .value_or(false));
    }
    NodeModel model;
    ASSERT_TRUE(runTask(model.whenRestored()));
    EXPECT_EQ(NodeModel::maskedRegionNames(), row.expected);
    // Emptied again because the map outlives the model and would reach the next test.
    NodeModel::maskedRegionNames().clear();
}

// The number 2 is turned into the text "2". A type whose value is no map stays in the result with
// an empty map, while a text that is no JSON at all leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, MaskedNamesRestore,
    ::testing::Values(
        MaskedRow{"TextsAndNumbers",
                  R"({"vip": {"jp": "1", "us": 2, "hk": "3 - 4"}, "free": {"sg": "1"}})",
                  {{QStringLiteral("vip"),
                    {{QStringLiteral("jp"), QStringLiteral("1")},
                     {QStringLiteral("us"), QStringLiteral("2")},
                     {QStringLiteral("hk"), QStringLiteral("3 - 4")}}},
                   {QStringLiteral("free"), {{QStringLiteral("sg"), QStringLiteral("1")}}}}},
        MaskedRow{"AnEntryThatIsNoMapIsEmpty",
                  R"({"vip": "x", "free": {"sg": "1"}})",
                  {{QStringLiteral("vip"), {}},
                   {QStringLiteral("free"), {{QStringLiteral("sg"), QStringLiteral("1")}}}}},
        MaskedRow{"UnreadableIsEmpty", "not json", {}},
        MaskedRow{"NothingKeptIsEmpty", nullptr, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NodeModelTest, ASelectionWhoseRegionIsGoneIsCleared)
{
    NodeModel model;
    ASSERT_TRUE(runTask(model.whenRestored()));
    NodeRecord gone;
    // Built by hand, because the demo service has no node in fr. Only the fields that place the
    // node are filled.
    gone.id = QStringLiteral("vip-fr-1");
    gone.type = QStringLiteral("vip");
    gone.region = QStringLiteral("fr");
    model.setNodeSelection(NodeSelection{QStringLiteral("vip"), QStringLiteral("fr"), gone});
    // The fresh list has no region fr, so the load itself drops the selection. Compare the restore
    // test, where the node is still listed and the selection stays.
    ASSERT_TRUE(runTask(model.loadNodeList()));
    EXPECT_FALSE(model.selectedNode().has_value());
}

} // namespace nodemodel_test

namespace nodemodel_test {

using corvalen::demo::DemoNodes;

TEST_F(NodeModelTest, TheRequestCarriesTheChosenCountryAndTheNodeType)
{
    NodeModel model;
    ASSERT_TRUE(runTask(model.loadNodeList()));
    // The demo service keeps the content of every node list request, so the test reads what was
    // really sent and not what the model meant to send.
    const auto &requests = DemoNodes::of(m_demo).requests;
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value(QStringLiteral("country_code")).toString(), QStringLiteral("us"));
    EXPECT_EQ(requests[0].value(QStringLiteral("node_type")).toString(), QStringLiteral("dnode"));
    // An absent value and an empty text look the same here, and both mean that the request names
    // no user.
    EXPECT_EQ(requests[0].value(QStringLiteral("token")).toString(), QString())
        << "no screen tree, no user";
    EXPECT_EQ(requests[0].value(QStringLiteral("utype")).toString(), QString());
}

// `chosen` and `detected` are the two codes the state holds, and `sent` is the one that the
// request has to carry.
struct HiddenCountryRow {
    const char *name;
    const char *hidden; // nullptr: the configuration has no such value
    const char *chosen;
    const char *detected;
    const char *sent;
};

class NodeCountryHidden : public NodeModelTest,
                          public ::testing::WithParamInterface<HiddenCountryRow> {};

TEST_P(NodeCountryHidden, DecidesWhichCountryTheRequestSends)
{
    const HiddenCountryRow &row = GetParam();
    Json config = Json::object();
    if (row.hidden)
        config["country_setting_hidden"] = row.hidden;
    // Set before the load, since the request decides by the configuration whether the chosen
    // country may be used.
    RemoteConfig::shared().setRemoteConfig(Json{{"config", config}}, QStringLiteral("en"));
    countryState().setCountry(QString::fromLatin1(row.chosen));
    countryState().setDetectedCountry(QString::fromLatin1(row.detected));
    NodeModel model;
    ASSERT_TRUE(runTask(model.loadNodeList()));
    const auto &requests = DemoNodes::of(m_demo).requests;
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last().value(QStringLiteral("country_code")).toString(),
              QString::fromLatin1(row.sent));
}

// If the setting hides the chosen country, the detected one is sent. "all" in either case and
// "true" hide every country, while a list is split at "|" and compared without regard to case:
// "SG|JP" hides jp and sends gb, "SG|HK" does not. With nothing detected, the chosen code is sent
// after all.
INSTANTIATE_TEST_SUITE_P(
    Rows, NodeCountryHidden,
    ::testing::Values(HiddenCountryRow{"NoValue", nullptr, "jp", "gb", "jp"},
                      HiddenCountryRow{"All", "all", "jp", "gb", "gb"},
                      HiddenCountryRow{"SwitchOn", "true", "jp", "gb", "gb"},
                      HiddenCountryRow{"ListsTheChosen", "SG|JP", "jp", "gb", "gb"},
                      HiddenCountryRow{"ListsAnother", "SG|HK", "jp", "gb", "jp"},
                      HiddenCountryRow{"NothingDetected", "ALL", "jp", "", "jp"},
                      HiddenCountryRow{"DetectedIsChosen", "ALL", "jp", "jp", "jp"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NodeModelTest, ModeOneJoinsTheListsOfTheNodeMap)
{
    // The version must be set before refreshApiMode(), which makes the client take up the new
    // mode.
    RemoteConfig::shared().setConfiguredApiVersion(QStringLiteral("1"));
    m_client->refreshApiMode();
    NodeModel model;
    ASSERT_TRUE(runTask(model.loadNodeList()));
    const auto &requests = DemoNodes::of(m_demo).requests;
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value(QStringLiteral("path")).toString(),
              QStringLiteral("/light/dispatch/v2"));
    // The map's "count" is no list and is skipped; the lists follow in map order.
    ASSERT_EQ(model.rawNodes().size(), 13u);
    // The ends of the joined list show the order: the free nodes come first and the vip nodes
    // last. The 13 nodes are as many as in the other mode.
    EXPECT_EQ(model.rawNodes().front()["mode"], "free");
    EXPECT_EQ(model.rawNodes().back()["mode"], "vip");
    EXPECT_EQ(model.enabledNodes().value(QStringLiteral("vip")).value(QStringLiteral("jp")).size(),
              2);
}

TEST_F(NodeModelTest, RegionNamesAreForcedOnlyWhenTheRegionSetChanges)
{
    NodeModel model;
    ASSERT_TRUE(runTask(model.loadNodeList()));
    // The first load starts the names on its own, and the test must see that fetch finished.
    // Otherwise its late end would look like a second, forced one.
    ASSERT_TRUE(waitUntil([&] {
        return !m_client->isFetchInProgress(QStringLiteral("node_regions")) &&
               m_client->fetchTime(QStringLiteral("node_regions")).has_value();
    }));
    const auto named = m_client->fetchTime(QStringLiteral("node_regions"));
    passClockBeyond(*named);

    ASSERT_TRUE(runTask(model.loadNodeList()));
    // A fetch that has just begun would not have changed the time yet, so both are checked:
    // nothing is running, and the time is the old one.
    EXPECT_FALSE(m_client->isFetchInProgress(QStringLiteral("node_regions")))
        << "the same regions: not forced";
    EXPECT_EQ(m_client->fetchTime(QStringLiteral("node_regions")), named);

    // Taking gb out changes the set of regions, and a smaller set is a change just as a new region
    // would be.
    DemoNodes::of(m_demo).withheldRegions = {QStringLiteral("gb")};
    ASSERT_TRUE(runTask(model.loadNodeList()));
    EXPECT_FALSE(model.regionCodes().contains(QStringLiteral("gb")));
    // The names are fetched behind the load, so the newer time may appear only after
    // loadNodeList() has ended.
    EXPECT_TRUE(waitUntil([&] {
        return m_client->fetchTime(QStringLiteral("node_regions")) > named;
    })) << "a changed region set forces the names";
}

TEST_F(NodeModelTest, ACountryChangeDuringTheFetchGivesOneForcedReload)
{
    auto &nodes = DemoNodes::of(m_demo);
    // Runs while the service handles the request, so the country changes between the sending and
    // the answer.
    nodes.onRequest = [&nodes](const QJsonObject &) {
        // Only the first request triggers the change. The reload that follows meets a steady
        // country, and the count can settle at two.
        if (nodes.requests.size() == 1)
            countryState().setCountry(QStringLiteral("jp"));
    };
    NodeModel model;
    ASSERT_TRUE(runTask(model.loadNodeList()));
    // Both requests are made before the load returns, so the caller never has to start the second
    // one.
    ASSERT_EQ(nodes.requests.size(), 2);
    EXPECT_EQ(nodes.requests[0].value(QStringLiteral("country_code")).toString(),
              QStringLiteral("us"));
    EXPECT_EQ(nodes.requests[1].value(QStringLiteral("country_code")).toString(),
              QStringLiteral("jp"));
    // The free nodes of the chosen country are left out. If jp is missing, the list was fetched
    // for jp, because the answer for us would have held it.
    EXPECT_FALSE(model.enabledNodes().value(QStringLiteral("free")).contains(QStringLiteral("jp")))
        << "the list is the second fetch's";
    EXPECT_TRUE(model.enabledNodes().value(QStringLiteral("free")).contains(QStringLiteral("sg")));
}

TEST_F(NodeModelTest, RegionExtrasGiveTheWeights)
{
    NodeModel model;
    ASSERT_TRUE(runTask(model.loadRegionMisc()));
    // hk has a weight although it is not in the node list. sg and de stand for the two faulty
    // cases, a weight that is missing or no number.
    const QHash<QString, int> expected{
        {QStringLiteral("us_sjc"), 10}, {QStringLiteral("us_nyc"), 10}, {QStringLiteral("jp"), 5},
        {QStringLiteral("hk"), 5},      {QStringLiteral("sg"), 0},      {QStringLiteral("de"), 0},
        {QStringLiteral("gb"), 20}};
    EXPECT_EQ(model.regionWeights(), expected) << "no weight and a weight that is no number give 0";
    // The local variable has the same name as the fixture's method, so `this->` is needed to reach
    // the method.
    const auto stored = this->stored(QStringLiteral("regionData"));
    ASSERT_TRUE(stored.has_value());
    // The store keeps the text "5" as it was received. The conversion to a number happens only in
    // regionWeights().
    EXPECT_EQ((*stored)["jp"]["weight"], "5");
    EXPECT_EQ((*stored)["jp"]["group"], "jp") << "stored whole";

    // Without a server stamp the extras are fetched once per language.
    const auto fetched = m_client->fetchTime(QStringLiteral("node_regions_misc"));
    ASSERT_TRUE(fetched.has_value());
    ASSERT_TRUE(runTask(model.loadRegionMisc()));
    EXPECT_EQ(m_client->fetchTime(QStringLiteral("node_regions_misc")), fetched);
}

struct RegionOrderRow {
    const char *name;
    QStringList codes;
    QHash<QString, int> weights;
    QStringList sorted;
};

// Needs no connection or demo service, since regionLess() works on its arguments alone.
class RegionOrder : public ::testing::TestWithParam<RegionOrderRow> {};

TEST_P(RegionOrder, IsAStrictOrderByWeightThenCode)
{
    const RegionOrderRow &row = GetParam();
    QStringList codes = row.codes;
    // std::sort requires a strict weak ordering, and its behaviour is undefined without one. The
    // loop below checks the part that is broken most easily: no code may come before itself.
    std::sort(codes.begin(), codes.end(),
              [&row](const QString &a, const QString &b) { return regionLess(a, b, row.weights); });
    EXPECT_EQ(codes, row.sorted);
    for (const QString &code : row.codes)
        EXPECT_FALSE(regionLess(code, code, row.weights)) << "irreflexive";
}

// In the first row hk and jp share weight 5 and are ordered by code, then comes us with 10, and de
// without a weight goes last. In the third row b with -3 precedes a with 0, and c follows: an
// explicit 0 still ranks ahead of no weight. In the second row a plain character comparison would
// put SG before de.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegionOrder,
    ::testing::Values(
        RegionOrderRow{
            "WeightsFirst",
            {QStringLiteral("us"), QStringLiteral("de"), QStringLiteral("jp"),
             QStringLiteral("hk")},
            {{QStringLiteral("us"), 10}, {QStringLiteral("jp"), 5}, {QStringLiteral("hk"), 5}},
            {QStringLiteral("hk"), QStringLiteral("jp"), QStringLiteral("us"),
             QStringLiteral("de")}},
        RegionOrderRow{"UnweightedByLowerCaseCode",
                       {QStringLiteral("SG"), QStringLiteral("de"), QStringLiteral("Br"),
                        QStringLiteral("gb")},
                       {},
                       {QStringLiteral("Br"), QStringLiteral("de"), QStringLiteral("gb"),
                        QStringLiteral("SG")}},
        RegionOrderRow{"NegativeAndZero",
                       {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                       {{QStringLiteral("a"), 0}, {QStringLiteral("b"), -3}},
                       {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace nodemodel_test
