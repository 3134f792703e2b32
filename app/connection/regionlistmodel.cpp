/*
 * Turns region codes into a grouped list and serves it to a view. planRegionList() sorts, groups
 * and numbers the codes; buildRegionList() lays the plan out as one flat vector of rows;
 * RegionListModel shows the part that open groups let through. Each row's end is an absolute index
 * into that full vector, so code that inserts rows has to shift it. Closed groups start out
 * pending, and setExpanded() has them built through the fill function that came with the rows.
 * Flags that cannot be loaded go into one set, which flagAliasCodes() adds to the model's own
 * codes.
 */
#include "app/connection/regionlistmodel.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>

#include <QPointer>

#include "app/foundation/assets.h"
#include "app/foundation/countrynames.h"
#include "app/foundation/localization.h"

namespace corvalen::app {

namespace {

constexpr int kRegionListFlagWidth = 30;

// The code's first "_"-part (QString::section's answer, without its list of parts).
QString regionListPrefixOf(const QString &code)
{
    // Without an underscore indexOf() gives -1, and left(-1) returns the whole string: "US_east"
    // gives "us" and "jp" stays "jp".
    return code.left(code.indexOf(QLatin1Char('_'))).toLower();
}

// regionDisplayName with the remote names of the language looked up once.
QString displayNameIn(const QHash<QString, QString> &remote, const QString &language,
                      const QString &region, bool prefixOnly)
{
    // For "us_west" the order is: remote name of "us_west", remote name of "us", translation of
    // "us_west", translation of "us", then the code itself. With prefixOnly the two steps for the
    // full code are left out.
    const QString prefix = regionListPrefixOf(region);
    if (!prefixOnly) {
        if (const QString name = remote.value(region); !name.isEmpty())
            return name;
    }
    if (const QString name = remote.value(prefix); !name.isEmpty())
        return name;
    TranslateOptions o;
    // An empty default makes a missing translation come back empty, which the tests below take as
    // a sign to go on to the next source.
    o.defaultText = QString();
    if (!prefixOnly) {
        const QString own = translate(region, o);
        if (!own.isEmpty())
            return own;
    }
    const QString group = translate(prefix, o);
    if (!group.isEmpty())
        return group;
    // A group's country code that nothing else names: the country list's name for it.
    if (prefixOnly) {
        if (const QString country = countryNameOf(prefix, language); !country.isEmpty())
            return country;
    }
    return prefixOnly ? prefix : region;
}

QString regionListMaskedText(const QString &maskedName)
{
    TranslateOptions o;
    o.params = {{QStringLiteral("index"), maskedName}};
    return translate(QStringLiteral("node_region_masking_name"), o);
}

QSet<QString> &regionListMissingFlags()
{
    // One set for the whole process, shared by the list and the selector. It has no lock and no
    // change signal: whoever adds to it must rebuild what depends on it.
    static QSet<QString> codes;
    return codes;
}

// Builds the rows of one list, a group's rows right after its header. Kept by the model
// while its rows are, to build a closed group's rows when it opens. It reads the node maps
// while it builds and lets them go after: when the node model replaces them, the old ones
// are freed there, not in the next rebuild of the page.
class RowBuilder {
public:
    // Selection, language and remote names are read here once and stay as they are for later
    // fill() calls; only the node maps are read again.
    RowBuilder(const RegionListInput &input, RegionListPlan plan, bool defer)
        : m_type(input.type)
        , m_admin(input.admin)
        , m_masking(input.masking)
        , m_defer(defer)
        , m_plan(std::move(plan))
        , m_nodes(input.nodes)
    {
        if (input.nodes)
            m_selection = input.nodes->nodeSelection();
        // A selection of another type marks nothing in this list, even if its region also appears
        // here.
        m_ourType = m_selection && m_selection->type == m_type;
        m_language = TranslationStore::shared().currentLanguage();
        if (input.nodes)
            m_remote = input.nodes->regionNames().value(m_language);
    }

    std::vector<RegionListRow> build()
    {
        m_base = 0;
        m_rows.clear();
        readNodes();
        userPart();
        if (m_admin)
            adminPart();
        dropNodes();
        // Leaves m_rows in a moved-from state, which is why build() and fill() both clear it
        // before they start.
        return std::move(m_rows);
    }

    // A group built later reads the nodes as they are then (a change since has a rebuild
    // coming).
    std::vector<RegionListRow> fill(const RegionListRow &group, int first)
    {
        // Row ends are positions in the full list, so counting starts where the rows will be
        // inserted. With the group at 4, first is 5, and three plain rows get the ends 6, 7 and 8.
        m_base = first;
        m_rows.clear();
        readNodes();
        fillInside(group.inside, group.planGroup, group.planRegion, quint8(group.depth + 1));
        dropNodes();
        return std::move(m_rows);
    }

private:
    void readNodes()
    {
        // When the node model has gone the maps stay empty: groups of regions and of nodes get no
        // rows, while headers that come from the plan alone still appear.
        if (!m_nodes)
            return;
        m_enabled = m_nodes->enabledNodes().value(m_type);
        m_disabled = m_nodes->disabledNodes().value(m_type);
    }
    void dropNodes()
    {
        m_enabled = {};
        m_disabled = {};
    }

    bool selectedRegion(const QString &region) const
    {
        // m_ourType must be tested first; it is true only when m_selection holds a value, so the
        // access after it is valid.
        return m_ourType && m_selection->region == region;
    }
    bool selectedPrefix(const QString &prefix) const
    {
        // The plan keeps its prefixes in lower case, as regionListPrefixOf() returns them, so a
        // plain comparison is enough.
        return m_ourType && regionListPrefixOf(m_selection->region) == prefix;
    }
    QString groupTitle(const QString &prefix)
    {
        return m_masking ? regionListMaskedText(m_plan.maskedNames.value(prefix))
                         : nameOf(prefix, true);
    }
    // regionDisplayName, with what a group's prefix is called looked up once a build.
    QString nameOf(const QString &region, bool prefixOnly = false)
    {
        if (!prefixOnly) {
            if (const auto remote = m_remote.constFind(region);
                remote != m_remote.cend() && !remote->isEmpty())
                return *remote;
        }
        const QString prefix = regionListPrefixOf(region);
        auto names = m_prefixNames.find(prefix);
        // The answers for a prefix are kept even when they are empty, so a prefix without a name
        // is not looked up again for each of its regions. They last as long as the builder, later
        // fills included.
        if (names == m_prefixNames.end()) {
            PrefixNames found;
            found.remote = m_remote.value(prefix);
            TranslateOptions o;
            o.defaultText = QString();
            found.translated = translate(prefix, o);
            // A group's country code that nothing else names: the country list's name for it.
            if (found.remote.isEmpty() && found.translated.isEmpty())
                found.country = countryNameOf(prefix, m_language);
            names = m_prefixNames.insert(prefix, found);
        }
        if (!names->remote.isEmpty())
            return names->remote;
        // The prefix's remote name has already been tried, so it wins over the region's own
        // translation, as in displayNameIn(). Changing the order in one of the two would make list
        // and selector show different names.
        if (!prefixOnly) {
            TranslateOptions o;
            o.defaultText = QString();
            if (const QString own = translate(region, o); !own.isEmpty())
                return own;
            return names->translated.isEmpty() ? region : names->translated;
        }
        if (!names->translated.isEmpty())
            return names->translated;
        return names->country.isEmpty() ? prefix : names->country;
    }

    // One past the last row built so far, counted in the full list.
    int end() const { return m_base + int(m_rows.size()); }

    // A group header and, when it is open or nothing waits, the rows inside it.
    void group(RegionListRow::Inside inside, int planGroup, int planRegion,
               const QString &flagRegion, QString title, bool expanded, quint8 depth)
    {
        // The header is remembered by index: filling the group appends to m_rows, which may move
        // its storage and leave a reference dangling. For the same reason `row` lives only in the
        // inner block.
        const std::size_t header = m_rows.size();
        {
            RegionListRow &row = m_rows.emplace_back();
            row.kind = RegionListRow::Kind::Group;
            row.depth = depth;
            row.expanded = expanded;
            row.flagRegion = flagRegion;
            row.text = std::move(title);
            row.inside = inside;
            row.planGroup = planGroup;
            row.planRegion = planRegion;
            // Only a closed group can wait. An open one must have its rows now, since the model
            // shows them at once.
            row.pending = m_defer && !expanded;
        }
        if (!m_rows[header].pending)
            fillInside(inside, planGroup, planRegion, quint8(depth + 1));
        // Set after the inside, so it covers nested rows too: a header at 3 with two rows after it
        // ends at 6, while a pending one ends at 4.
        m_rows[header].end = end();
    }

    // Adds the rows directly inside a group. For Nodes, planRegion must be a valid index into the
    // group's regions; the other two kinds do not use it and their headers carry -1.
    void fillInside(RegionListRow::Inside inside, int planGroup, int planRegion, quint8 depth)
    {
        const RegionGroup &g = m_plan.groups.at(planGroup);
        switch (inside) {
        case RegionListRow::Inside::Regions:
            // Regions without an enabled node are left out. The plan still holds them, so masked
            // numbers do not shift when a region drops out.
            for (const QString &region : g.regions) {
                const auto nodes = m_enabled.constFind(region);
                if (nodes != m_enabled.cend() && !nodes->isEmpty())
                    regionRow(region, depth);
            }
            break;
        case RegionListRow::Inside::RegionGroups:
            // Each region becomes a header of its own through group(), which may leave its nodes
            // pending in turn. Only the selected region starts open.
            for (int r = 0; r < int(g.regions.size()); ++r) {
                const QString &region = g.regions.at(r);
                group(RegionListRow::Inside::Nodes, planGroup, r, region, nameOf(region),
                      selectedRegion(region), depth);
            }
            break;
        case RegionListRow::Inside::Nodes:
            nodeRows(g.regions.at(planRegion), depth);
            break;
        }
    }

    void regionRow(const QString &region, quint8 depth)
    {
        RegionListRow &row = m_rows.emplace_back();
        row.kind = RegionListRow::Kind::Region;
        row.depth = depth;
        row.flagRegion = region;
        row.region = region;
        row.text =
            m_masking ? regionListMaskedText(m_plan.maskedNames.value(region)) : nameOf(region);
        row.chosen = selectedRegion(region);
        row.end = end();
    }

    // The row of `node`, at `index` among the region's enabled then disabled nodes.
    void nodeRow(const QString &region, const NodeRecord &node, int index, quint8 depth)
    {
        RegionListRow &row = m_rows.emplace_back();
        row.kind = RegionListRow::Kind::Node;
        row.depth = depth;
        row.flagRegion = region;
        row.region = region;
        // A masked row takes its region's masked name, so nodes of one region differ only in what
        // is appended below. Otherwise the first of name, id and address that is present is used;
        // a present but empty name counts.
        if (m_masking)
            row.text = regionListMaskedText(m_plan.maskedNames.value(region));
        else
            row.text = node.name.value_or(node.id.value_or(node.ip.value_or(QString())));
        if (node.provider && !node.provider->isEmpty())
            row.text += QStringLiteral(" (") + *node.provider + QLatin1Char(')');
        row.disabledLook = node.disable || node.status == QLatin1String("offline");
        if (row.disabledLook)
            row.text += QStringLiteral(" (disabled)");
        // The id alone is not enough: the selection must also be of this list's type and in this
        // region.
        row.chosen = selectedRegion(region) && m_selection->selected.id == node.id;
        row.nodeId = node.id;
        row.node = index;
        row.end = end();
    }

    // The part for everybody: groups without an enabled node are skipped whole. What decides
    // between a plain row and a header is the number of planned regions, so a group of two with
    // one enabled region still gets its header.
    void userPart()
    {
        for (int g = 0; g < int(m_plan.groups.size()); ++g) {
            const RegionGroup &planned = m_plan.groups.at(g);
            const bool any = std::any_of(planned.regions.cbegin(), planned.regions.cend(),
                                         [this](const QString &r) {
                                             const auto nodes = m_enabled.constFind(r);
                                             return nodes != m_enabled.cend() && !nodes->isEmpty();
                                         });
            if (!any)
                continue;
            if (planned.regions.size() == 1)
                regionRow(planned.regions.first(), 0);
            else
                group(RegionListRow::Inside::Regions, g, -1, planned.prefix,
                      groupTitle(planned.prefix), selectedPrefix(planned.prefix), 0);
        }
    }

    // Numbers run on from enabled to disabled: with three enabled and two disabled nodes the rows
    // carry 0 to 2, then 3 and 4. Whoever looks a node up by that number has to join the lists in
    // the same order.
    void nodeRows(const QString &region, quint8 depth)
    {
        const QList<NodeRecord> enabled = m_enabled.value(region);
        const QList<NodeRecord> disabled = m_disabled.value(region);
        for (int i = 0; i < int(enabled.size()); ++i)
            nodeRow(region, enabled.at(i), i, depth);
        for (int i = 0; i < int(disabled.size()); ++i)
            nodeRow(region, disabled.at(i), int(enabled.size()) + i, depth);
    }

    // The administrators' part follows the user part and lists the groups of the plan whether or
    // not they have enabled nodes. A group of one region opens straight to its nodes; larger ones
    // have a level of region headers between.
    void adminPart()
    {
        const std::size_t first = m_rows.size();
        for (int g = 0; g < int(m_plan.groups.size()); ++g) {
            const RegionGroup &planned = m_plan.groups.at(g);
            if (planned.regions.size() == 1) {
                const QString &region = planned.regions.first();
                group(RegionListRow::Inside::Nodes, g, 0, region, nameOf(region),
                      selectedRegion(region), 0);
            } else {
                group(RegionListRow::Inside::RegionGroups, g, -1, planned.prefix,
                      groupTitle(planned.prefix), selectedPrefix(planned.prefix), 0);
            }
        }
        // Marks where this part begins. With an empty plan no row was added, and there is nothing
        // to mark.
        if (first < m_rows.size())
            m_rows[first].adminStart = true;
    }

    QString m_type;
    bool m_admin = false;
    bool m_masking = false;
    bool m_defer = false;
    // The builder's own copy: planGroup and planRegion in the rows are indexes into it, so it must
    // not change between build() and fill().
    RegionListPlan m_plan;
    // Guarded, because the fill function may be kept longer than the node model lives.
    QPointer<const NodeModel> m_nodes;
    NodesByRegion m_enabled;
    NodesByRegion m_disabled;
    std::optional<NodeSelection> m_selection;
    bool m_ourType = false;
    QString m_language;
    QHash<QString, QString> m_remote;
    struct PrefixNames {
        QString remote;
        QString translated;
        QString country;
    };
    QHash<QString, PrefixNames> m_prefixNames;
    // Position in the full list of the first row in m_rows: 0 in build(), the row after the header
    // in fill().
    int m_base = 0;
    std::vector<RegionListRow> m_rows;
};

} // namespace

// Sorts the codes, drops copies, then gathers them by prefix. Example: us_east, de and us_west,
// with a weight for de only, give the group de with de, then the group us with us_east and
// us_west.
RegionListPlan planRegionList(const QStringList &codes, const QHash<QString, int> &weights,
                              bool masking)
{
    // The order of regionLess, with each code's weight and lower-case form looked up once
    // rather than at every comparison, and compared in place: the keys sorted are small.
    struct SortKey {
        QString code;
        QString lower;
        // Weighted first, lightest first: the weight, or past every weight.
        qint64 rank;
        std::u16string_view view;
        qsizetype index;
    };
    std::vector<SortKey> keys;
    keys.reserve(std::size_t(codes.size()));
    for (const QString &code : codes) {
        const auto weight = weights.constFind(code);
        SortKey &key = keys.emplace_back();
        key.code = code;
        key.lower = code.toLower();
        // The largest 64-bit value lies beyond any int weight, so codes without a weight come
        // after all weighted ones and are ordered by their text.
        key.rank =
            weight != weights.constEnd() ? qint64(*weight) : std::numeric_limits<qint64>::max();
        key.index = qsizetype(keys.size()) - 1;
    }
    std::vector<const SortKey *> order;
    order.reserve(keys.size());
    // A second pass, once `keys` has stopped growing: the views point into its strings and `order`
    // points to its elements, so neither may move afterwards.
    for (SortKey &key : keys) {
        key.view = std::u16string_view(reinterpret_cast<const char16_t *>(key.lower.utf16()),
                                       std::size_t(key.lower.size()));
        order.push_back(&key);
    }
    // Ties keep the order of `codes`.
    std::sort(order.begin(), order.end(), [](const SortKey *a, const SortKey *b) {
        if (a->rank != b->rank)
            return a->rank < b->rank;
        if (const int c = a->view.compare(b->view); c != 0)
            return c < 0;
        // The index makes the order total, which std::sort needs here because it does not keep
        // equal elements in place.
        return a->index < b->index;
    });
    // A code given twice is planned once, where it came first. Sorted, its copies sit among
    // the codes of the same lower-case form, after the first: a set of every code would
    // cost more than the plan.
    std::vector<const SortKey *> kept;
    kept.reserve(order.size());
    std::size_t run = 0; // where the kept codes of the current lower-case form begin
    for (const SortKey *key : order) {
        // Copies of a code share its weight and lower-case form, so the current run is all that
        // has to be searched. "US", "us", "US" form one run: the first two differ in case and are
        // kept, the third is dropped.
        if (!kept.empty() && key->view != kept[run]->view)
            run = kept.size();
        const bool again = std::any_of(kept.begin() + std::ptrdiff_t(run), kept.end(),
                                       [key](const SortKey *k) { return k->code == key->code; });
        if (!again)
            kept.push_back(key);
    }
    RegionListPlan plan;
    QHash<QString, qsizetype> groupIndex;
    qsizetype last = -1;
    for (const SortKey *key : kept) {
        const QStringView prefix =
            QStringView(key->lower).left(key->lower.indexOf(QLatin1Char('_')));
        // Sorted codes of a prefix mostly follow each other: the group of the code before.
        if (last < 0 || plan.groups[last].prefix != prefix) {
            // Weights can split a prefix: with us_east at 1, jp at 2 and us_west at 3, the last
            // code does not match the group before it, and the hash leads back to the first group.
            // A group's place is therefore that of its first code.
            const QString owned = prefix.toString();
            auto found = groupIndex.constFind(owned);
            if (found == groupIndex.cend()) {
                found = groupIndex.insert(owned, plan.groups.size());
                plan.groups.append({owned, {}});
            }
            // An index is kept rather than a pointer, because appending a group may move the
            // others.
            last = *found;
        }
        plan.groups[last].regions.append(key->code);
    }
    if (masking) {
        for (qsizetype g = 0; g < plan.groups.size(); ++g) {
            const QString number = QString::number(g + 1);
            const RegionGroup &group = plan.groups[g];
            plan.maskedNames.insert(group.prefix, number);
            for (qsizetype r = 0; r < group.regions.size(); ++r) {
                const QString &code = group.regions[r];
                // In the second group, jp is "2" and jp_tokyo after it is "2 - 2": a code equal to
                // the prefix takes the bare number but still uses up a place. The comparison is by
                // exact case, so "JP" would be "2 - 1".
                if (code == group.prefix)
                    plan.maskedNames.insert(code, number);
                else
                    plan.maskedNames.insert(code, number + QStringLiteral(" - ") +
                                                      QString::number(r + 1));
            }
        }
    }
    return plan;
}

QSet<QString> flagAliasCodes(const NodeModel *nodes)
{
    // Works on a copy, so the node model's codes do not end up in the shared set.
    QSet<QString> codes = regionListMissingFlags();
    if (nodes)
        codes.unite(nodes->aliasCodes());
    return codes;
}

void noteMissingFlag(const QString &region)
{
    QString code = regionListPrefixOf(region);
    // A region with the prefix tw is recorded under cn: "tw_1" adds "cn", and "tw" itself does not
    // enter the set.
    if (code == QLatin1String("tw"))
        code = QStringLiteral("cn");
    regionListMissingFlags().insert(code);
}

QHash<QString, QHash<QString, QString>> &nodeListMaskedNames()
{
    // Returns a reference to the node model's own table, so a change made through it is seen by
    // all its readers.
    return NodeModel::maskedRegionNames();
}

QString regionDisplayName(const NodeModel *nodes, const QString &region, bool prefixOnly)
{
    const QString language = TranslationStore::shared().currentLanguage();
    return displayNameIn(nodes ? nodes->regionNames().value(language) : QHash<QString, QString>(),
                         language, region, prefixOnly);
}

RegionListBuild buildRegionList(const RegionListInput &input, const RegionListPlan &plan)
{
    // The fill function shares ownership of the builder, which lives until the last copy of that
    // function goes. The function fits only rows of this build, since their plan indexes refer to
    // the plan inside the builder.
    auto builder = std::make_shared<RowBuilder>(input, plan, true);
    RegionListBuild out;
    out.rows = builder->build();
    out.fill = [builder](const RegionListRow &group, int first) {
        return builder->fill(group, first);
    };
    return out;
}

std::vector<RegionListRow> buildRegionListRows(const RegionListInput &input,
                                               const RegionListPlan &plan)
{
    // With defer off the closed groups are filled as well, so no row is left pending.
    return RowBuilder(input, plan, false).build();
}

// Puts a pending group's rows into the full list. `inside` must have been built for position group
// + 1, because its ends are already absolute. They go in after the shift below; otherwise they
// would be moved twice.
void fillRegionListGroup(std::vector<RegionListRow> &rows, int group,
                         std::vector<RegionListRow> inside)
{
    const int added = int(inside.size());
    // The groups that hold `group` (and it) end past it; so does every row after it.
    for (RegionListRow &row : rows)
        if (row.end > group)
            row.end += added;
    rows[std::size_t(group)].pending = false;
    rows.insert(rows.begin() + group + 1, std::make_move_iterator(inside.begin()),
                std::make_move_iterator(inside.end()));
}

// ---- RegionListModel ----

RegionListModel::RegionListModel(QObject *parent)
    : QAbstractListModel(parent)
{}

// Replaces the whole content; rows and fill must come from the same build. A view drops its
// indexes on the reset, so selection and scrolling are for the caller to restore.
void RegionListModel::setRows(std::vector<RegionListRow> rows, QSet<QString> aliasCodes,
                              bool masking, RegionListFill fill)
{
    beginResetModel();
    m_all = std::move(rows);
    m_fill = std::move(fill);
    // The cache is keyed by path, but a picture stored under it may be the replacement for a
    // missing flag. It is kept while alias codes and masking are unchanged, which spares loading
    // on ordinary rebuilds.
    if (aliasCodes != m_aliasCodes || masking != m_masking)
        m_flags.clear();
    m_aliasCodes = std::move(aliasCodes);
    m_masking = masking;
    m_adminStart = -1;
    for (std::size_t i = 0; i < m_all.size() && m_adminStart < 0; ++i)
        if (m_all[i].adminStart)
            m_adminStart = int(i);
    rebuildShown();
    endResetModel();
}

// m_shown lists positions in m_all in rising order, which shownRowOf() relies on. With a closed
// group at 0 that ends at 4, it begins 0, 4.
void RegionListModel::rebuildShown()
{
    m_shown.clear();
    m_shown.reserve(m_all.size());
    for (int i = 0; i < int(m_all.size());) {
        m_shown.push_back(i);
        const RegionListRow &row = m_all[std::size_t(i)];
        // A closed group's rows are skipped whole.
        i = row.kind == RegionListRow::Kind::Group && !row.expanded ? row.end : i + 1;
    }
}

// Lists what the group shows when open, whatever its own state is, so setExpanded() can use it
// both for opening and for closing. Closed groups inside give their header only.
std::vector<int> RegionListModel::shownInside(int group) const
{
    std::vector<int> out;
    const int end = m_all[std::size_t(group)].end;
    for (int i = group + 1; i < end;) {
        out.push_back(i);
        const RegionListRow &row = m_all[std::size_t(i)];
        i = row.kind == RegionListRow::Kind::Group && !row.expanded ? row.end : i + 1;
    }
    return out;
}

std::vector<RegionListRow> RegionListModel::everyRow() const
{
    std::vector<RegionListRow> rows = m_all;
    // The size is read anew at each step because filling makes the list longer. The inserted rows
    // are visited as well, so pending groups inside pending groups are filled too. All this
    // happens on a copy; the model's own rows stay pending.
    for (int i = 0; i < int(rows.size()); ++i) {
        if (rows[std::size_t(i)].pending && m_fill)
            fillRegionListGroup(rows, i, m_fill(rows[std::size_t(i)], i + 1));
    }
    return rows;
}

int RegionListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: groups and their rows are siblings, and depth is only a role for the delegate.
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant RegionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_shown.size()))
        return {};
    const RegionListRow &row = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.text;
    case KindRole:
        return int(row.kind);
    case DepthRole:
        return int(row.depth);
    case ChosenRole:
        return row.chosen;
    case DisabledLookRole:
        return row.disabledLook;
    case ExpandedRole:
        return row.expanded;
    case FlagRole:
        // May load and scale a picture on first use; later requests for the same path come from
        // the cache.
        return flag(row.flagRegion);
    case RegionRole:
        return row.region;
    default:
        return {};
    }
}

Qt::ItemFlags RegionListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Gives -1 for a row that lies inside a closed group. The binary search needs m_shown in rising
// order.
int RegionListModel::shownRowOf(int all) const
{
    const auto it = std::lower_bound(m_shown.begin(), m_shown.end(), all);
    return it != m_shown.end() && *it == all ? int(it - m_shown.begin()) : -1;
}

int RegionListModel::adminStartRow() const
{
    return m_adminStart < 0 ? -1 : shownRowOf(m_adminStart);
}

void RegionListModel::setExpanded(int row, bool expanded)
{
    if (row < 0 || row >= int(m_shown.size()))
        return;
    // From the row in the view to the position in the full list; the two differ as soon as a
    // closed group above already has its rows.
    const int all = m_shown[std::size_t(row)];
    RegionListRow &group = m_all[std::size_t(all)];
    if (group.kind != RegionListRow::Kind::Group || group.expanded == expanded)
        return;
    if (expanded) {
        if (group.pending && m_fill) {
            // Rows not shown move, nothing a view sees: no signal until the insert below.
            const std::size_t before = m_all.size();
            // May move the storage of m_all, so `group` must not be used after this; the header is
            // fetched again below.
            fillRegionListGroup(m_all, all, m_fill(group, all + 1));
            const int added = int(m_all.size() - before);
            // Keeps the shown rows pointing at the same content: with the group at 2 and three
            // rows added, 0, 2, 3 becomes 0, 2, 6. Opening then inserts 3, 4 and 5.
            for (int &shown : m_shown)
                if (shown > all)
                    shown += added;
            if (m_adminStart > all)
                m_adminStart += added;
        }
        RegionListRow &opened = m_all[std::size_t(all)];
        opened.expanded = true;
        const std::vector<int> inside = shownInside(all);
        if (!inside.empty()) {
            beginInsertRows({}, row + 1, row + int(inside.size()));
            m_shown.insert(m_shown.begin() + row + 1, inside.begin(), inside.end());
            endInsertRows();
        }
    } else {
        // The rows stay in m_all and the group is no longer pending, so opening it again builds
        // nothing, and groups inside keep their open or closed state.
        const std::vector<int> inside = shownInside(all);
        group.expanded = false;
        if (!inside.empty()) {
            beginRemoveRows({}, row + 1, row + int(inside.size()));
            m_shown.erase(m_shown.begin() + row + 1,
                          m_shown.begin() + row + 1 + std::ptrdiff_t(inside.size()));
            endRemoveRows();
        }
    }
    // Rows were inserted or removed only below the header, so its row number still holds. It is
    // notified even if nothing was inside, because its own look changes.
    const QModelIndex header = index(row);
    Q_EMIT dataChanged(header, header, {ExpandedRole});
}

QPixmap RegionListModel::flag(const QString &region) const
{
    const QString path = flagAssetPath(region, m_aliasCodes, m_masking);
    // Keyed by path, so regions that share a flag share one picture.
    if (const auto found = m_flags.constFind(path); found != m_flags.cend())
        return *found;
    QPixmap flag = loadAssetPixmap(path);
    if (flag.isNull()) {
        // A flag that is not there joins the alias codes: from then on the brand's flag.
        noteMissingFlag(region);
        // Asks for the path with masking on and no alias codes. m_aliasCodes stays as it is until
        // the next setRows(), so the replacement is stored below under the path first asked for.
        flag = loadAssetPixmap(flagAssetPath(region, {}, true));
    }
    if (!flag.isNull())
        flag = flag.scaledToWidth(kRegionListFlagWidth * 2, Qt::SmoothTransformation);
    // A picture that could not be loaded is stored too, as a null pixmap, so it is not tried again
    // at each paint.
    m_flags.insert(path, flag);
    return flag;
}

} // namespace corvalen::app
