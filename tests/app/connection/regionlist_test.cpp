// A region list without the page: the order, groups and masked names of a tab's regions;
// its rows, built as they are shown; folding a group changes only what the view shows
// (checked as it goes by Qt's own model tester), the keyboard moves and acts as in any Qt
// list, and a screen reader meets a list of named rows with the chosen one selected.
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "app/connection/regionlistview.h"
#include "app/connection/state/nodemodel.h"
#include "toolkit/ui/modelscope.h"

using namespace corvalen::app;

namespace regionlist_test {

// Text, region and flagRegion all get the same string, so a header or node row built here carries
// its label as its region too. end, expanded, chosen and adminStart stay at their defaults until
// sampleRows fills them in.
RegionListRow rowOf(RegionListRow::Kind kind, const char *text, quint8 depth)
{
    RegionListRow row;
    row.kind = kind;
    row.depth = depth;
    row.text = QString::fromUtf8(text);
    row.region = row.text;
    row.flagRegion = row.text;
    return row;
}

// jp; United States (us, us_2); de; then the administrator's Hong Kong with two inner
// groups, the first of them open.
std::vector<RegionListRow> sampleRows(const char *chosen = nullptr)
{
    using Kind = RegionListRow::Kind;
    // The places in this list matter below: jp is 0, United States 1, us 2, us_2 3, de 4, Hong
    // Kong 5, hk_1 6, hk one 7, hk_2 8, hk two 9. A row added in the middle shifts the fixed
    // numbers that follow.
    std::vector<RegionListRow> rows{
        rowOf(Kind::Region, "jp", 0),  rowOf(Kind::Group, "United States", 0),
        rowOf(Kind::Region, "us", 1),  rowOf(Kind::Region, "us_2", 1),
        rowOf(Kind::Region, "de", 0),  rowOf(Kind::Group, "Hong Kong", 0),
        rowOf(Kind::Group, "hk_1", 1), rowOf(Kind::Node, "hk one", 2),
        rowOf(Kind::Group, "hk_2", 1), rowOf(Kind::Node, "hk two", 2),
    };
    // end is the place just past a row and all that lies inside it, so a row with nothing inside
    // ends at its own place plus one. The groups are then widened by hand.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].end = int(i) + 1;
    // United States holds places 2 and 3, so it ends at 4, where de stands.
    rows[1].end = 4;
    // Hong Kong runs to the end of the list: places 6 to 9 are inside it, including both inner
    // groups and their nodes.
    rows[5].end = 10;
    rows[5].adminStart = true;
    rows[6].end = 8;
    // Open while Hong Kong around it is closed: hk one stays hidden at first, and appears together
    // with hk_1 and hk_2 as soon as Hong Kong opens.
    rows[6].expanded = true;
    rows[8].end = 10;
    // Without a name no row is chosen; with one, the row whose text equals it exactly is, even if
    // it lies in a closed group.
    for (RegionListRow &row : rows)
        row.chosen = chosen && row.text == QLatin1String(chosen);
    return rows;
}

// Reads through rowCount and data as a view would, so rows inside closed groups are absent, unlike
// in allRows.
QStringList shownTexts(const RegionListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row).data(Qt::DisplayRole).toString();
    return out;
}

QStringList texts(const std::vector<const char *> &list)
{
    QStringList out;
    for (const char *text : list)
        out << QString::fromUtf8(text);
    return out;
}

// Gives a place among the shown rows, not among all rows, and -1 when the text is not shown, for
// instance inside a closed group. Callers that go on to use the number have to check it first.
int shownRowNamed(const RegionListModel &model, const QString &text)
{
    return int(shownTexts(model).indexOf(text));
}

// ---- folding ----

struct FoldRow {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its table.
    const char *name;
    // Each name is looked up when its turn comes, so a group inside another can be named only
    // after the outer one is open. Naming a group twice opens and closes it again.
    std::vector<const char *> toggles; // group headers folded in turn, by their text
    std::vector<const char *> shown;
};

class RegionListFolds : public ::testing::TestWithParam<FoldRow> {};

TEST_P(RegionListFolds, ShowTheOpenGroupsRowsOnly)
{
    RegionListModel model;
    // Attached before the first setRows, so that filling the model is checked as well as folding
    // it. In Fatal mode a broken model rule ends the whole test program instead of failing one
    // expectation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(sampleRows(), {}, false);
    for (const char *toggle : GetParam().toggles) {
        // Looked up anew for each toggle, because an earlier fold moves the rows below it.
        const int row = shownRowNamed(model, QString::fromUtf8(toggle));
        ASSERT_GE(row, 0) << toggle;
        model.setExpanded(row, !model.rowAt(row).expanded);
        // The header keeps its place when it folds, as only rows beneath it come or go, so the
        // same number can be read again here.
        EXPECT_EQ(model.index(row).data(RegionListModel::ExpandedRole).toBool(),
                  model.rowAt(row).expanded);
    }
    EXPECT_EQ(shownTexts(model), texts(GetParam().shown));
    // Every shown row maps back to its place among all rows.
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(model.shownRowOf(int(&model.rowAt(row) - model.allRows().data())), row);
}

// The longest case, anInnerFoldOutlivesItsGroup, opens Hong Kong, closes hk_1, opens hk_2, then
// closes and reopens Hong Kong. hk_1 comes back closed and hk_2 open, so hk two is shown and hk
// one is not.
INSTANTIATE_TEST_SUITE_P(
    Table, RegionListFolds,
    ::testing::Values(
        FoldRow{"closedGroupsHideTheirRows", {}, {"jp", "United States", "de", "Hong Kong"}},
        FoldRow{"openingShowsOneFold",
                {"United States"},
                {"jp", "United States", "us", "us_2", "de", "Hong Kong"}},
        FoldRow{"anInnerGroupKeepsItsFold",
                {"Hong Kong"},
                {"jp", "United States", "de", "Hong Kong", "hk_1", "hk one", "hk_2"}},
        FoldRow{"closingHidesTheNestedRowsToo",
                {"Hong Kong", "Hong Kong"},
                {"jp", "United States", "de", "Hong Kong"}},
        FoldRow{"anInnerFoldOutlivesItsGroup",
                {"Hong Kong", "hk_1", "hk_2", "Hong Kong", "Hong Kong"},
                {"jp", "United States", "de", "Hong Kong", "hk_1", "hk_2", "hk two"}},
        FoldRow{"theLastGroupOpens",
                {"United States", "Hong Kong", "hk_2"},
                {"jp", "United States", "us", "us_2", "de", "Hong Kong", "hk_1", "hk one", "hk_2",
                 "hk two"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Three rows that cannot fold: place 0 is the region jp, -1 lies before the list and rowCount() is
// one past its end. Each call has to return without a change the model tester would object to.
TEST(RegionListModel, AFoldOfARowThatIsNoGroupChangesNothing)
{
    RegionListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(sampleRows(), {}, false);
    const QStringList before = shownTexts(model);
    model.setExpanded(0, true);
    model.setExpanded(-1, true);
    model.setExpanded(model.rowCount(), true);
    EXPECT_EQ(shownTexts(model), before);
}

// ---- the plan of a tab ----

struct PlanRow {
    const char *name;
    QStringList codes;
    // A region missing here is unweighted and sorts after those with a weight; among the weighted
    // ones the lower number comes first.
    QHash<QString, int> weights;
    QStringList order;    // regions, flattened group by group
    QStringList prefixes; // groups in order
    // Only the names given here are compared, so a case may list just the ones that show its
    // point.
    QHash<QString, QString> masked;
};

class RegionListPlanTest : public ::testing::TestWithParam<PlanRow> {};

TEST_P(RegionListPlanTest, SortsGroupsAndMasks)
{
    const PlanRow &row = GetParam();
    const RegionListPlan plan = planRegionList(row.codes, row.weights, true);
    QStringList order;
    QStringList prefixes;
    for (const RegionGroup &group : plan.groups) {
        prefixes << group.prefix;
        // Appending group by group yields the order on screen, which can differ from plain sorted
        // order when a group's members are not neighbours.
        order << group.regions;
    }
    EXPECT_EQ(order, row.order);
    EXPECT_EQ(prefixes, row.prefixes);
    for (auto it = row.masked.cbegin(); it != row.masked.cend(); ++it)
        EXPECT_EQ(plan.maskedNames.value(it.key()), it.value()) << it.key().toStdString();
    // The last argument turns masking on. The same codes planned without it must yield no masked
    // names at all.
    EXPECT_TRUE(planRegionList(row.codes, row.weights, false).maskedNames.isEmpty());
}

// A masked name starts with the group's place, counted from 1. A code equal to its prefix gets
// that number alone, others add their place in the group: us is third, so us_2 is "3 - 2". The
// prefix is lower case, so "US" is "2 - 1" while "us" is "2". A prefix that is no region itself is
// named as well, as hk is "1". In groupOrderByFirstAppearance the weighted jp_a comes first, and
// the unweighted JP_b joins it ahead of at and De.
INSTANTIATE_TEST_SUITE_P(
    Table, RegionListPlanTest,
    ::testing::Values(
        PlanRow{"weightsThenCodes",
                {QStringLiteral("us"), QStringLiteral("de"), QStringLiteral("jp"),
                 QStringLiteral("hk")},
                {{QStringLiteral("us"), 10}, {QStringLiteral("jp"), 5}, {QStringLiteral("hk"), 5}},
                {QStringLiteral("hk"), QStringLiteral("jp"), QStringLiteral("us"),
                 QStringLiteral("de")},
                {QStringLiteral("hk"), QStringLiteral("jp"), QStringLiteral("us"),
                 QStringLiteral("de")},
                {{QStringLiteral("hk"), QStringLiteral("1")},
                 {QStringLiteral("de"), QStringLiteral("4")}}},
        PlanRow{"thirdGroupMasked",
                {QStringLiteral("us_3"), QStringLiteral("jp"), QStringLiteral("us"),
                 QStringLiteral("sg"), QStringLiteral("us_2")},
                {{QStringLiteral("jp"), 1},
                 {QStringLiteral("sg"), 2},
                 {QStringLiteral("us"), 3},
                 {QStringLiteral("us_2"), 3},
                 {QStringLiteral("us_3"), 3}},
                {QStringLiteral("jp"), QStringLiteral("sg"), QStringLiteral("us"),
                 QStringLiteral("us_2"), QStringLiteral("us_3")},
                {QStringLiteral("jp"), QStringLiteral("sg"), QStringLiteral("us")},
                {{QStringLiteral("us"), QStringLiteral("3")},
                 {QStringLiteral("us_2"), QStringLiteral("3 - 2")},
                 {QStringLiteral("us_3"), QStringLiteral("3 - 3")}}},
        PlanRow{
            "prefixWithoutItsOwnRegion",
            {QStringLiteral("hk_2"), QStringLiteral("hk_1"), QStringLiteral("de")},
            {{QStringLiteral("hk_1"), 4}, {QStringLiteral("hk_2"), 4}, {QStringLiteral("de"), 9}},
            {QStringLiteral("hk_1"), QStringLiteral("hk_2"), QStringLiteral("de")},
            {QStringLiteral("hk"), QStringLiteral("de")},
            {{QStringLiteral("hk"), QStringLiteral("1")},
             {QStringLiteral("hk_1"), QStringLiteral("1 - 1")},
             {QStringLiteral("hk_2"), QStringLiteral("1 - 2")},
             {QStringLiteral("de"), QStringLiteral("2")}}},
        // A heavier region of a group pulls the group forward only to its first member.
        PlanRow{"groupOrderByFirstAppearance",
                {QStringLiteral("JP_b"), QStringLiteral("at"), QStringLiteral("jp_a"),
                 QStringLiteral("De")},
                {{QStringLiteral("jp_a"), 1}},
                {QStringLiteral("jp_a"), QStringLiteral("JP_b"), QStringLiteral("at"),
                 QStringLiteral("De")},
                {QStringLiteral("jp"), QStringLiteral("at"), QStringLiteral("de")},
                {{QStringLiteral("JP_b"), QStringLiteral("1 - 2")},
                 {QStringLiteral("De"), QStringLiteral("3 - 1")}}},
        // A region with enabled and disabled nodes comes from both maps: it is planned once.
        PlanRow{"aCodeGivenTwiceIsPlannedOnce",
                {QStringLiteral("us"), QStringLiteral("de"), QStringLiteral("us")},
                {},
                {QStringLiteral("de"), QStringLiteral("us")},
                {QStringLiteral("de"), QStringLiteral("us")},
                {{QStringLiteral("us"), QStringLiteral("2")}}},
        PlanRow{"aCopyAfterAnotherCaseIsDroppedToo",
                {QStringLiteral("US"), QStringLiteral("us"), QStringLiteral("US"),
                 QStringLiteral("de")},
                {},
                {QStringLiteral("de"), QStringLiteral("US"), QStringLiteral("us")},
                {QStringLiteral("de"), QStringLiteral("us")},
                {{QStringLiteral("US"), QStringLiteral("2 - 1")},
                 {QStringLiteral("us"), QStringLiteral("2")}}},
        // "us-x" sorts between "us" and "us_2" but is a group of its own.
        PlanRow{"aGroupsRegionsNeedNotFollowEachOther",
                {QStringLiteral("us_2"), QStringLiteral("us-x"), QStringLiteral("us")},
                {},
                {QStringLiteral("us"), QStringLiteral("us_2"), QStringLiteral("us-x")},
                {QStringLiteral("us"), QStringLiteral("us-x")},
                {{QStringLiteral("us_2"), QStringLiteral("1 - 2")},
                 {QStringLiteral("us-x"), QStringLiteral("2")}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Two unweighted regions, or two of equal weight, compare by their lower-case codes: the
// order is strict and weak whichever way a pair is asked.
TEST(RegionOrder, IsAStrictWeakOrder)
{
    // us and jp share a weight while de, at and us_2 have none, so the pairs below cover equal
    // weights, two missing weights, and a weight against a missing one.
    const QHash<QString, int> weights{{QStringLiteral("us"), 3}, {QStringLiteral("jp"), 3}};
    const QStringList codes{QStringLiteral("de"), QStringLiteral("at"), QStringLiteral("us_2"),
                            QStringLiteral("us"), QStringLiteral("jp")};
    for (const QString &a : codes) {
        // A region never sorts before itself. std::sort and its kin rely on this, and a comparison
        // that answers true here makes their behaviour undefined.
        EXPECT_FALSE(regionLess(a, a, weights)) << a.toStdString();
        for (const QString &b : codes)
            if (a != b) {
                // For two different codes exactly one direction must be true. Both true would
                // contradict each other, and both false would make the two codes equivalent and
                // leave their order open.
                EXPECT_NE(regionLess(a, b, weights), regionLess(b, a, weights))
                    << a.toStdString() << " " << b.toStdString();
            }
    }
}

// ---- building ----

// Nodes of type "free": jp (one), us / us_2 / us_3 (two, one, one disabled), de (one).
nlohmann::ordered_json sampleNodes()
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Flags and numbers are passed as strings, "true" or "false" for disable and "1" for the port.
    const auto add = [&list](const char *id, const char *region, bool disabled) {
        list.push_back({{"type", "free"},
                        {"id", id},
                        {"name", std::string(id) + " node"},
                        {"host", "n.example"},
                        {"ip", "127.0.0.1"},
                        {"port", "1"},
                        {"region", region},
                        {"status", "online"},
                        {"disable", disabled ? "true" : "false"}});
    };
    add("jp-1", "jp", false);
    // us-1 is added before us-2, which puts them at places 0 and 1 of their region. The cases on
    // what a tap chooses depend on that order.
    add("us-1", "us", false);
    add("us-2", "us", false);
    add("us2-1", "us_2", false);
    // The only disabled node, and the only one in its region, so us_3 is missing from the enabled
    // nodes and reaches the plan only for an administrator.
    add("us3-1", "us_3", true);
    add("de-1", "de", false);
    return list;
}

struct BuildRow {
    const char *name;
    bool admin;
    const char *chosenRegion; // the selection's region ("": none)
    int builtAtFirst;         // rows built before any group opens
};

class RegionListBuilds : public ::testing::TestWithParam<BuildRow> {};

// What a row is, whatever was built when.
QStringList described(const std::vector<RegionListRow> &rows)
{
    // Whether a row is expanded is left out on purpose of the comparison: the model's rows and
    // those of a full build may differ in folding and still have to describe the same list.
    QStringList out;
    for (const RegionListRow &row : rows)
        out << QStringLiteral("%1 %2 %3 end %4%5%6")
                   .arg(int(row.kind))
                   .arg(row.depth)
                   .arg(row.text)
                   .arg(row.end)
                   .arg(row.chosen ? QStringLiteral(" chosen") : QString())
                   .arg(row.adminStart ? QStringLiteral(" admin") : QString());
    return out;
}

// A closed group's rows are built when it opens, and are those a build of every row gives.
TEST_P(RegionListBuilds, AClosedGroupIsBuiltWhenItOpens)
{
    NodeModel nodes;
    nodes.setNodesForTesting(sampleNodes());
    // Tests the first character, so an empty string leaves the node model without a selection.
    if (*GetParam().chosenRegion) {
        NodeSelection selection;
        selection.type = QStringLiteral("free");
        selection.region = QString::fromUtf8(GetParam().chosenRegion);
        // Takes the region's first enabled node, which is us2-1 for us_2. value() gives a default
        // instead of failing when the type or region is not there.
        selection.selected =
            nodes.enabledNodes().value(QStringLiteral("free")).value(selection.region).value(0);
        nodes.setNodeSelection(selection);
    }
    // Regions with enabled nodes come first, and an administrator's list adds those with disabled
    // ones. A region in both maps would be given twice, which planRegionList reduces to one.
    QStringList codes = nodes.enabledNodes().value(QStringLiteral("free")).keys();
    if (GetParam().admin)
        codes += nodes.disabledNodes().value(QStringLiteral("free")).keys();
    // Without weights the codes sort alphabetically, giving de, jp and then the us group, and
    // unmasked names keep the row texts readable.
    const RegionListPlan plan = planRegionList(codes, {}, false);
    const RegionListInput input{QStringLiteral("free"), &nodes, GetParam().admin, false};
    // The yardstick for the rest of the test: all rows built in one go, including those inside
    // closed groups.
    const std::vector<RegionListRow> every = buildRegionListRows(input, plan);

    RegionListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    RegionListBuild built = buildRegionList(input, plan);
    // The model takes over the rows and also the fill that came with them, which supplies the rows
    // of a closed group later. The two belong to the same build and have to be handed over
    // together.
    model.setRows(std::move(built.rows), {}, false, std::move(built.fill));
    EXPECT_EQ(int(model.allRows().size()), GetParam().builtAtFirst);
    // everyRow has to describe the complete list while allRows still holds only what was built at
    // first, as the line above has just counted.
    EXPECT_EQ(described(model.everyRow()), described(every));

    // Every group opened, from the last shown up (so that rows above keep their place).
    for (int pass = 0; pass < 4; ++pass) {
        for (int row = model.rowCount() - 1; row >= 0; --row) {
            if (model.rowAt(row).kind == RegionListRow::Kind::Group && !model.rowAt(row).expanded)
                model.setExpanded(row, true);
        }
    }
    // The groups were filled from the bottom up, yet the result must match a build from the top,
    // ends included. An end not moved along when rows were inserted above or inside would show
    // here.
    EXPECT_EQ(described(model.allRows()), described(every));
    // With all groups open nothing is hidden, so the shown rows are as many as the full build has.
    EXPECT_EQ(model.rowCount(), int(every.size()));
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(model.shownRowOf(int(&model.rowAt(row) - model.allRows().data())), row);
    if (GetParam().admin) {
        EXPECT_GE(model.adminStartRow(), 0);
    }
}

// The 12 of the last case are the user's de, jp, us header, us and us_2, then the administrator's
// de and jp headers, the us header with its three region headers, and the one node of us_2.
INSTANTIATE_TEST_SUITE_P(
    Table, RegionListBuilds,
    ::testing::Values(
        // de, jp, the us group (closed).
        BuildRow{"aUsersClosedGroupWaits", false, "", 3},
        // The us group open, with us and us_2.
        BuildRow{"theChosenGroupIsBuiltAtOnce", false, "us_2", 5},
        // The user's 3 and the administrator's de, jp and us headers.
        BuildRow{"anAdministratorsNodesWait", true, "", 6},
        // The user's 5; de, jp; us open with its three region headers, us_2 open with its node.
        BuildRow{"theChosenNodeIsBuiltAtOnce", true, "us_2", 12}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- what a tap chooses ----

struct ChoiceRow {
    const char *name;
    RegionListRow::Kind kind;
    const char *region;
    const char *nodeId; // nullptr: a region row
    // Only a hint, as the id decides. The row for us-1 says place 1, where us-2 now stands, and
    // still yields us-1. The id us-9 yields nothing although place 0 is taken. For us_3 the count
    // starts at the disabled node, as none is enabled.
    int node;           // where the row was built among the enabled then disabled nodes
    std::vector<const char *> chosen;
};

class RegionListChoices : public ::testing::TestWithParam<ChoiceRow> {};

// The row keeps no nodes: a tap hands over the node model's, found by the row's region and
// node.
TEST_P(RegionListChoices, ATapHandsTheModelsNodes)
{
    QWidget window;
    // The scope is a child of the window and gets its nodes before the list is created under the
    // same window, so the list finds this NodeModel. The window deletes both at the end.
    auto *scope = new corvalen::toolkit::ModelScope(&window);
    scope->provide<NodeModel>([](QObject *owner) { return new NodeModel(owner); });
    scope->lookup<NodeModel>()->setNodesForTesting(sampleNodes());
    auto *list = new RegionListView(QStringLiteral("free"), &window);

    RegionListRow row;
    row.kind = GetParam().kind;
    row.region = QString::fromUtf8(GetParam().region);
    if (GetParam().nodeId)
        row.nodeId = QString::fromUtf8(GetParam().nodeId);
    row.node = GetParam().node;
    QStringList ids;
    // A node's id is optional; one without it would show up as an empty string and fail the
    // comparison instead of stopping the test.
    for (const NodeRecord &node : list->choiceOf(row))
        ids << node.id.value_or(QString());
    EXPECT_EQ(ids, texts(GetParam().chosen));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegionListChoices,
    ::testing::Values(
        ChoiceRow{"aRegionHandsItsEnabledNodes",
                  RegionListRow::Kind::Region,
                  "us",
                  nullptr,
                  -1,
                  {"us-1", "us-2"}},
        ChoiceRow{
            "aRegionWithoutNodesHandsNone", RegionListRow::Kind::Region, "fr", nullptr, -1, {}},
        ChoiceRow{"aNodeHandsItself", RegionListRow::Kind::Node, "us", "us-2", 1, {"us-2"}},
        ChoiceRow{
            "aDisabledNodeHandsItself", RegionListRow::Kind::Node, "us_3", "us3-1", 0, {"us3-1"}},
        ChoiceRow{
            "aNodeThatMovedIsFoundByItsId", RegionListRow::Kind::Node, "us", "us-1", 1, {"us-1"}},
        ChoiceRow{"aNodeThatWentHandsNone", RegionListRow::Kind::Node, "us", "us-9", 0, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the view ----

class RegionListViewTest : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, so no test sends keys to a window
    // that never became active.
    void SetUp() override
    {
        m_list = std::make_unique<RegionListView>(QStringLiteral("free"));
        m_list->resize(420, 600);
        m_list->show();
        m_list->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_list.get()));
        // Shown, the list built itself from the node model (none here): the rows come after.
        m_list->model()->setRows(sampleRows("jp"), {}, false);
        // Each test then gives the focus itself. A widget that already has it gets no new focus
        // event, and the reason passed to setFocus would have no effect.
        m_list->view()->clearFocus();
    }

    // An empty string when there is no current row.
    QString current() const
    {
        return m_list->view()->currentIndex().data(Qt::DisplayRole).toString();
    }

    std::unique_ptr<RegionListView> m_list;
};

struct KeysRow {
    const char *name;
    std::vector<Qt::Key> keys;
    const char *current;
    // The number of rows shown after the last key: 4 with the outer groups closed, 6 with United
    // States open, 7 with Hong Kong open.
    int shown;
};

// TestWithParam would bring in a second Test base next to the fixture's, so the parameter comes
// through the bare interface instead.
class RegionListKeys : public RegionListViewTest, public ::testing::WithParamInterface<KeysRow> {};

TEST_P(RegionListKeys, MoveTheCurrentRowAndFoldGroups)
{
    m_list->view()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(m_list->view()->hasFocus());
    EXPECT_EQ(current(), QStringLiteral("jp")) << "the focus lands on the chosen row, the first";
    for (Qt::Key key : GetParam().keys)
        QTest::keyClick(m_list->view(), key);
    EXPECT_EQ(current(), QString::fromUtf8(GetParam().current));
    EXPECT_EQ(m_list->model()->rowCount(), GetParam().shown);
    EXPECT_TRUE(m_list->view()->focusRingShown());
}

// In downEntersTheOpenGroup, End reaches Hong Kong and Return adds hk_1, hk one and hk_2 to the 4
// rows, making 7. Two steps down then pass hk_1, which is already open, and land on hk one.
INSTANTIATE_TEST_SUITE_P(
    Table, RegionListKeys,
    ::testing::Values(
        KeysRow{"downMoves", {Qt::Key_Down, Qt::Key_Down}, "de", 4},
        KeysRow{"upStopsAtTheTop", {Qt::Key_Down, Qt::Key_Up, Qt::Key_Up}, "jp", 4},
        KeysRow{"endGoesToTheLast", {Qt::Key_End}, "Hong Kong", 4},
        KeysRow{"returnOpensAGroup", {Qt::Key_Down, Qt::Key_Return, Qt::Key_Down}, "us", 6},
        KeysRow{"enterOpensAGroup", {Qt::Key_Down, Qt::Key_Enter}, "United States", 6},
        KeysRow{
            "spaceClosesItAgain", {Qt::Key_Down, Qt::Key_Space, Qt::Key_Space}, "United States", 4},
        KeysRow{"downEntersTheOpenGroup",
                {Qt::Key_End, Qt::Key_Return, Qt::Key_Down, Qt::Key_Down},
                "hk one",
                7}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RegionListViewTest, TabEntersTheListAtTheChosenRow)
{
    // With de chosen the right row is the third, so landing on the first or the last row would be
    // noticed.
    m_list->model()->setRows(sampleRows("de"), {}, false);
    m_list->view()->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(current(), QStringLiteral("de"));
    QTest::keyClick(m_list->view(), Qt::Key_Up);
    EXPECT_EQ(current(), QStringLiteral("United States"));
}

TEST_F(RegionListViewTest, AClickGivesTheFocusWithoutARing)
{
    // A group header: the click folds it (a region's would start a choice).
    const QRect group = m_list->view()->visualRect(m_list->model()->index(1));
    // visualRect counts in the viewport's coordinates, and the viewport is the widget that
    // receives the mouse, so the click goes there and not to the view.
    QTest::mouseClick(m_list->view()->viewport(), Qt::LeftButton, {}, group.center());
    EXPECT_EQ(m_list->model()->rowCount(), 6);
    EXPECT_TRUE(m_list->view()->hasFocus());
    EXPECT_FALSE(m_list->view()->focusRingShown());
    QTest::keyClick(m_list->view(), Qt::Key_Up);
    EXPECT_TRUE(m_list->view()->focusRingShown()) << "a key brings the ring back";
}

TEST_F(RegionListViewTest, AScreenReaderMeetsAListOfNamedRows)
{
    m_list->view()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_list->view(), Qt::Key_Down);
    QTest::keyClick(m_list->view(), Qt::Key_Return);
    // Read once the rows stand: without a tool listening (none runs offscreen), Qt's tree
    // does not follow later changes.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_list->view());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    // Asserted before the loop, which relies on the order of the rows: the 4 from the start plus
    // us and us_2.
    ASSERT_EQ(list->childCount(), 6);
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *item = list->child(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        names << item->text(QAccessible::Name);
        // Selected and focused are told apart by having them on different rows: jp at 0 is chosen,
        // while the Down key left the current row on United States at 1.
        EXPECT_EQ(bool(item->state().selected), i == 0) << "only the chosen jp is selected";
        EXPECT_EQ(bool(item->state().focused), i == 1) << "the current row is the focused item";
    }
    EXPECT_EQ(names, texts({"jp", "United States", "us", "us_2", "de", "Hong Kong"}));
}

// A tool's toggle (or select) of an item acts as a tap: here a group header folds. The
// selection is the chosen row again after it.
TEST_F(RegionListViewTest, AToolsSelectActsAsATap)
{
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_list->view());
    ASSERT_NE(list, nullptr);
    QAccessibleInterface *group = list->child(1);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->text(QAccessible::Name), QStringLiteral("United States"));
    ASSERT_NE(group->actionInterface(), nullptr);
    // Checked first, so that a missing action is reported as such and not as a group that failed
    // to open.
    ASSERT_TRUE(group->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::toggleAction()));
    group->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(m_list->model()->rowCount(), 6);
    const QModelIndexList selected = m_list->view()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().data(Qt::DisplayRole).toString(), QStringLiteral("jp"));
    // The chosen row itself: toggled off, it stays what is chosen.
    list->child(0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(m_list->view()->selectionModel()->selectedIndexes().size(), 1);
    // A toggle on a region row folds nothing, so United States stays open with its two regions.
    EXPECT_EQ(m_list->model()->rowCount(), 6);
}

// Neither a click nor the keys select: what is selected is what is chosen.
TEST_F(RegionListViewTest, KeysAndClicksLeaveTheSelectionAlone)
{
    m_list->view()->setFocus(Qt::TabFocusReason);
    // The keys go from jp to United States, de, Hong Kong, back to jp and on to United States.
    // None of them opens a group, so index 1 is still that header and only the click below brings
    // the count to 6.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_End, Qt::Key_Home, Qt::Key_Down})
        QTest::keyClick(m_list->view(), key);
    QTest::mouseClick(m_list->view()->viewport(), Qt::LeftButton, {},
                      m_list->view()->visualRect(m_list->model()->index(1)).center());
    ASSERT_EQ(m_list->model()->rowCount(), 6) << "the click reached the group";
    const QModelIndexList selected = m_list->view()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 0);
}

TEST_F(RegionListViewTest, TheChosenRowStaysSelectedThroughFolds)
{
    m_list->model()->setRows(sampleRows("us_2"), {}, false);
    EXPECT_TRUE(m_list->view()->selectionModel()->selectedIndexes().isEmpty())
        << "us_2 is inside a closed group";
    // activate takes a shown row and acts on it as a tap does, here opening United States so that
    // the chosen us_2 comes into view and can be selected.
    m_list->activate(1);
    const QModelIndexList selected = m_list->view()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().data(Qt::DisplayRole).toString(), QStringLiteral("us_2"));
    m_list->activate(1);
    m_list->activate(1);
    // Closing the group takes the selected row out of view, and opening it must select the row
    // again, exactly once.
    ASSERT_EQ(m_list->view()->selectionModel()->selectedIndexes().size(), 1);
}

} // namespace regionlist_test
