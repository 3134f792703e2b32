#include "app/connection/regionlistmodel.h"

#include <algorithm>

#include "app/foundation/assets.h"
#include "app/foundation/countrynames.h"
#include "app/foundation/localization.h"

namespace corvalen::app {

namespace {

constexpr int kRegionListFlagWidth = 30;

QString regionListPrefixOf(const QString &code)
{
    return code.section(QLatin1Char('_'), 0, 0).toLower();
}

QString regionListMaskedText(const QString &maskedName)
{
    TranslateOptions o;
    o.params = {{QStringLiteral("index"), maskedName}};
    return translate(QStringLiteral("node_region_masking_name"), o);
}

QSet<QString> &regionListMissingFlags()
{
    static QSet<QString> codes;
    return codes;
}

// Builds the rows of one list, a group's rows right after its header.
class RowBuilder {
public:
    RowBuilder(const RegionListInput &input, const RegionListPlan &plan)
        : m_in(input)
        , m_plan(plan)
    {
        if (m_in.nodes) {
            m_enabled = m_in.nodes->enabledNodes().value(m_in.type);
            m_disabled = m_in.nodes->disabledNodes().value(m_in.type);
            m_selection = m_in.nodes->nodeSelection();
        }
        m_ourType = m_selection && m_selection->type == m_in.type;
    }

    std::vector<RegionListRow> build()
    {
        m_rows.reserve(std::size_t(m_enabled.size()) * 2);
        userPart();
        if (m_in.admin)
            adminPart();
        return std::move(m_rows);
    }

private:
    bool selectedRegion(const QString &region) const
    {
        return m_ourType && m_selection->region == region;
    }
    bool selectedPrefix(const QString &prefix) const
    {
        return m_ourType && regionListPrefixOf(m_selection->region) == prefix;
    }
    QString groupTitle(const QString &prefix) const
    {
        return m_in.masking ? regionListMaskedText(m_plan.maskedNames.value(prefix))
                            : regionDisplayName(m_in.nodes, prefix, true);
    }

    int openGroup(const QString &flagRegion, QString title, bool expanded, quint8 depth)
    {
        RegionListRow &row = m_rows.emplace_back();
        row.kind = RegionListRow::Kind::Group;
        row.depth = depth;
        row.expanded = expanded;
        row.flagRegion = flagRegion;
        row.text = std::move(title);
        return int(m_rows.size()) - 1;
    }
    void closeGroup(int group) { m_rows[std::size_t(group)].end = int(m_rows.size()); }

    void regionRow(const QString &region, quint8 depth)
    {
        RegionListRow &row = m_rows.emplace_back();
        row.kind = RegionListRow::Kind::Region;
        row.depth = depth;
        row.flagRegion = region;
        row.region = region;
        row.text = m_in.masking ? regionListMaskedText(m_plan.maskedNames.value(region))
                                : regionDisplayName(m_in.nodes, region);
        row.chosen = selectedRegion(region);
        row.nodes = m_enabled.value(region);
        row.end = int(m_rows.size());
    }

    void nodeRow(const QString &region, const NodeRecord &node, quint8 depth)
    {
        RegionListRow &row = m_rows.emplace_back();
        row.kind = RegionListRow::Kind::Node;
        row.depth = depth;
        row.flagRegion = region;
        row.region = region;
        if (m_in.masking)
            row.text = regionListMaskedText(m_plan.maskedNames.value(region));
        else
            row.text = node.name.value_or(node.id.value_or(node.ip.value_or(QString())));
        if (node.provider && !node.provider->isEmpty())
            row.text += QStringLiteral(" (") + *node.provider + QLatin1Char(')');
        row.disabledLook = node.disable || node.status == QLatin1String("offline");
        if (row.disabledLook)
            row.text += QStringLiteral(" (disabled)");
        row.chosen = selectedRegion(region) && m_selection->selected.id == node.id;
        row.nodes = {node};
        row.end = int(m_rows.size());
    }

    void userPart()
    {
        for (const RegionGroup &group : m_plan.groups) {
            if (group.regions.size() == 1) {
                if (!m_enabled.value(group.regions.first()).isEmpty())
                    regionRow(group.regions.first(), 0);
                continue;
            }
            QStringList shown;
            for (const QString &region : group.regions)
                if (!m_enabled.value(region).isEmpty())
                    shown.append(region);
            if (shown.isEmpty())
                continue;
            const int header =
                openGroup(group.prefix, groupTitle(group.prefix), selectedPrefix(group.prefix), 0);
            for (const QString &region : shown)
                regionRow(region, 1);
            closeGroup(header);
        }
    }

    void nodeRows(const QString &region, quint8 depth)
    {
        for (const NodeRecord &node : m_enabled.value(region) + m_disabled.value(region))
            nodeRow(region, node, depth);
    }

    void adminPart()
    {
        const std::size_t first = m_rows.size();
        for (const RegionGroup &group : m_plan.groups) {
            if (group.regions.size() == 1) {
                const QString &region = group.regions.first();
                const int header = openGroup(region, regionDisplayName(m_in.nodes, region),
                                             selectedRegion(region), 0);
                nodeRows(region, 1);
                closeGroup(header);
                continue;
            }
            const int outer =
                openGroup(group.prefix, groupTitle(group.prefix), selectedPrefix(group.prefix), 0);
            for (const QString &region : group.regions) {
                const int inner = openGroup(region, regionDisplayName(m_in.nodes, region),
                                            selectedRegion(region), 1);
                nodeRows(region, 2);
                closeGroup(inner);
            }
            closeGroup(outer);
        }
        if (first < m_rows.size())
            m_rows[first].adminStart = true;
    }

    const RegionListInput &m_in;
    const RegionListPlan &m_plan;
    NodesByRegion m_enabled;
    NodesByRegion m_disabled;
    std::optional<NodeSelection> m_selection;
    bool m_ourType = false;
    std::vector<RegionListRow> m_rows;
};

} // namespace

RegionListPlan planRegionList(const QStringList &codes, const QHash<QString, int> &weights,
                              bool masking)
{
    // The order of regionLess, with each code's weight and lower-case form looked up once
    // rather than at every comparison.
    struct SortKey {
        QString code;
        QString lower;
        int weight;
        bool weighted;
    };
    std::vector<SortKey> keys;
    keys.reserve(std::size_t(codes.size()));
    QSet<QString> seen;
    seen.reserve(codes.size());
    for (const QString &code : codes) {
        if (seen.contains(code))
            continue;
        seen.insert(code);
        const auto weight = weights.constFind(code);
        const bool weighted = weight != weights.constEnd();
        keys.push_back({code, code.toLower(), weighted ? *weight : 0, weighted});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey &a, const SortKey &b) {
        if (a.weighted != b.weighted)
            return a.weighted;
        if (a.weighted && a.weight != b.weight)
            return a.weight < b.weight;
        return a.lower < b.lower;
    });
    RegionListPlan plan;
    QHash<QString, qsizetype> groupIndex;
    for (const SortKey &key : keys) {
        const QString prefix = key.lower.section(QLatin1Char('_'), 0, 0);
        auto found = groupIndex.constFind(prefix);
        if (found == groupIndex.cend()) {
            found = groupIndex.insert(prefix, plan.groups.size());
            plan.groups.append({prefix, {}});
        }
        plan.groups[*found].regions.append(key.code);
    }
    if (masking) {
        for (qsizetype g = 0; g < plan.groups.size(); ++g) {
            const QString number = QString::number(g + 1);
            const RegionGroup &group = plan.groups[g];
            plan.maskedNames.insert(group.prefix, number);
            for (qsizetype r = 0; r < group.regions.size(); ++r) {
                const QString &code = group.regions[r];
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
    QSet<QString> codes = regionListMissingFlags();
    if (nodes)
        codes.unite(nodes->aliasCodes());
    return codes;
}

void noteMissingFlag(const QString &region)
{
    QString code = regionListPrefixOf(region);
    if (code == QLatin1String("tw"))
        code = QStringLiteral("cn");
    regionListMissingFlags().insert(code);
}

QHash<QString, QHash<QString, QString>> &nodeListMaskedNames()
{
    return NodeModel::maskedRegionNames();
}

QString regionDisplayName(const NodeModel *nodes, const QString &region, bool prefixOnly)
{
    const QString prefix = regionListPrefixOf(region);
    const QString language = TranslationStore::shared().currentLanguage();
    const QHash<QString, QString> remote =
        nodes ? nodes->regionNames().value(language) : QHash<QString, QString>();
    if (!prefixOnly && !remote.value(region).isEmpty())
        return remote.value(region);
    if (!remote.value(prefix).isEmpty())
        return remote.value(prefix);
    TranslateOptions o;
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

std::vector<RegionListRow> buildRegionListRows(const RegionListInput &input,
                                               const RegionListPlan &plan)
{
    return RowBuilder(input, plan).build();
}

// ---- RegionListModel ----

RegionListModel::RegionListModel(QObject *parent)
    : QAbstractListModel(parent)
{}

void RegionListModel::setRows(std::vector<RegionListRow> rows, QSet<QString> aliasCodes,
                              bool masking)
{
    beginResetModel();
    m_all = std::move(rows);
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

int RegionListModel::rowCount(const QModelIndex &parent) const
{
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
    const int all = m_shown[std::size_t(row)];
    RegionListRow &group = m_all[std::size_t(all)];
    if (group.kind != RegionListRow::Kind::Group || group.expanded == expanded)
        return;
    if (expanded) {
        group.expanded = true;
        const std::vector<int> inside = shownInside(all);
        if (!inside.empty()) {
            beginInsertRows({}, row + 1, row + int(inside.size()));
            m_shown.insert(m_shown.begin() + row + 1, inside.begin(), inside.end());
            endInsertRows();
        }
    } else {
        const std::vector<int> inside = shownInside(all);
        group.expanded = false;
        if (!inside.empty()) {
            beginRemoveRows({}, row + 1, row + int(inside.size()));
            m_shown.erase(m_shown.begin() + row + 1,
                          m_shown.begin() + row + 1 + std::ptrdiff_t(inside.size()));
            endRemoveRows();
        }
    }
    const QModelIndex header = index(row);
    Q_EMIT dataChanged(header, header, {ExpandedRole});
}

QPixmap RegionListModel::flag(const QString &region) const
{
    const QString path = flagAssetPath(region, m_aliasCodes, m_masking);
    if (const auto found = m_flags.constFind(path); found != m_flags.cend())
        return *found;
    QPixmap flag = loadAssetPixmap(path);
    if (flag.isNull()) {
        // A flag that is not there joins the alias codes: from then on the brand's flag.
        noteMissingFlag(region);
        flag = loadAssetPixmap(flagAssetPath(region, {}, true));
    }
    if (!flag.isNull())
        flag = flag.scaledToWidth(kRegionListFlagWidth * 2, Qt::SmoothTransformation);
    m_flags.insert(path, flag);
    return flag;
}

} // namespace corvalen::app
