#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "app/connection/state/nodemodel.h"

namespace corvalen::app {

// Regions that share a prefix (the code's first "_"-part in lower case), in sorted order.
struct RegionGroup {
    QString prefix;
    QStringList regions;
};

// A tab's regions sorted (regionLess; ties keep the order of `codes`) and grouped, groups in the
// order their prefix first appears.
struct RegionListPlan {
    QList<RegionGroup> groups;
    // Region code or group prefix -> masked name ("3", "3 - 2"); filled only with masking on.
    QHash<QString, QString> maskedNames;
};
RegionListPlan planRegionList(const QStringList &codes, const QHash<QString, int> &weights,
                              bool masking);

// The masked region names by node type that the last node list build produced; the home
// selector reads them. The page writes the whole map to the secure entry "maskedNoded".
QHash<QString, QHash<QString, QString>> &nodeListMaskedNames();

// The flag codes drawn with the brand's alias flag: the node model's, and those whose flag
// image failed to load since.
QSet<QString> flagAliasCodes(const NodeModel *nodes);
void noteMissingFlag(const QString &region);

// The display name of a region (or, with `prefixOnly`, of a group): the remote name in the
// current language, else the translation, else the code.
QString regionDisplayName(const NodeModel *nodes, const QString &region, bool prefixOnly = false);

// One row of a region list: a region (a tap chooses it), a node of the administrator's
// part (a tap chooses that node) or a group header (a tap folds it). Rows are kept in
// reading order, a group's rows right after its header.
struct RegionListRow {
    enum class Kind : quint8 { Region, Node, Group };
    Kind kind = Kind::Region;
    // Folds of indent: a group's rows sit one fold right of its header.
    quint8 depth = 0;
    bool chosen = false;
    // A disabled or offline node: drawn in a colour of its own.
    bool disabledLook = false;
    bool expanded = false;
    // The first row of the administrator's part: the divider is drawn above it.
    bool adminStart = false;
    // A closed group whose rows are not built yet: they are when it first opens.
    bool pending = false;
    // Groups: what is inside (regions, a group per region, or nodes) and where in the plan
    // it comes from (the group, and the region of it; -1: the whole group).
    enum class Inside : quint8 { Regions, RegionGroups, Nodes };
    Inside inside = Inside::Regions;
    int planGroup = -1;
    int planRegion = -1;
    // Groups: one past the last row inside, as an index into all rows.
    int end = 0;
    QString flagRegion;
    QString text;
    // What a tap chooses: the region, and for a node row the node (its id, and its place
    // among the region's enabled then disabled nodes). The nodes themselves are the node
    // model's: a row holding them would keep every list it was built from alive.
    QString region;
    std::optional<QString> nodeId;
    int node = -1;
};

// What a region list is built from: the node model's maps of one type and the page's
// state at the time.
struct RegionListInput {
    QString type;
    const NodeModel *nodes = nullptr;
    bool admin = false;
    bool masking = false;
};

// The rows inside the pending group `group`, numbered from `first` (where the first of them
// goes in all rows).
using RegionListFill =
    std::function<std::vector<RegionListRow>(const RegionListRow &group, int first)>;

// The rows of a tab's region list in the order and folds the page shows them: regions
// with enabled nodes, grouped by prefix; for administrators every node after them. A
// group is open when it holds the selection. A closed group's rows are left to `fill`, so
// that the work is that of the rows shown, not of every node.
struct RegionListBuild {
    std::vector<RegionListRow> rows;
    RegionListFill fill;
};
RegionListBuild buildRegionList(const RegionListInput &input, const RegionListPlan &plan);

// Every row, those of closed groups too.
std::vector<RegionListRow> buildRegionListRows(const RegionListInput &input,
                                               const RegionListPlan &plan);

// Puts `inside`, the rows of the pending group at `group`, into `rows` after it: the groups
// around and after it end that many rows later.
void fillRegionListGroup(std::vector<RegionListRow> &rows, int group,
                         std::vector<RegionListRow> inside);

// The rows of one region list for a view: every row is kept, the model shows those whose
// groups are open. Opening or closing a group inserts or removes its shown rows, nothing
// else. Main thread only.
class RegionListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        DepthRole,
        ChosenRole,
        DisabledLookRole,
        ExpandedRole,
        // The row's flag, scaled for the list (read on demand, kept while the model lives).
        FlagRole,
        RegionRole,
    };

    explicit RegionListModel(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RegionListModel)

    // Replaces every row (a model reset). `aliasCodes` and `masking` choose the flags;
    // `fill` builds the rows of a pending group when it opens.
    void setRows(std::vector<RegionListRow> rows, QSet<QString> aliasCodes, bool masking,
                 RegionListFill fill = {});
    // Whether the administrator's divider is drawn (also with no row under it).
    void setDivider(bool divider) { m_divider = divider; }
    bool hasDivider() const { return m_divider; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The shown row `row`.
    const RegionListRow &rowAt(int row) const
    {
        return m_all[std::size_t(m_shown[std::size_t(row)])];
    }
    // The rows built so far: those of a pending group are not among them.
    const std::vector<RegionListRow> &allRows() const { return m_all; }
    // Every row, those of pending groups built for the answer (and not kept).
    std::vector<RegionListRow> everyRow() const;
    // The shown position of the row `all` of allRows(), or -1 while its group is closed.
    int shownRowOf(int all) const;
    // The shown position of the first row the administrator's part holds (-1: none shown).
    int adminStartRow() const;
    void setExpanded(int row, bool expanded);
    QPixmap flag(const QString &region) const;

private:
    void rebuildShown();
    // Shown rows inside the group at all-rows index `group`, in order.
    std::vector<int> shownInside(int group) const;

    std::vector<RegionListRow> m_all;
    RegionListFill m_fill;
    std::vector<int> m_shown;
    QSet<QString> m_aliasCodes;
    bool m_masking = false;
    bool m_divider = false;
    int m_adminStart = -1;
    mutable QHash<QString, QPixmap> m_flags;
};

} // namespace corvalen::app
