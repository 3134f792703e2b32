#pragma once

#include <QAbstractItemDelegate>
#include <QListView>
#include <QWidget>

#include "app/connection/regionlistmodel.h"

namespace corvalen::app {

// Whether the signed-in user of `context`'s user model is an administrator: the lists then
// hold every node, after a divider.
bool regionListForAdmin(const QWidget *context);

// The rows of a region list in one item view, drawn by RegionRowDelegate. The keyboard
// works as in any Qt list: Up, Down, Home, End and the page keys move the current row,
// Return, Enter and Space act on it as a tap does. Assistive tools see a list of rows
// named by their text; its selection is the chosen rows, which neither keys nor clicks
// change, so that a tool's select (or toggle) of a row is heard as its choice. The current
// row shows a focus ring while the focus came from the keyboard (a click moves the focus
// without one).
class RegionRowsView final : public QListView {
    Q_OBJECT
public:
    explicit RegionRowsView(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RegionRowsView)

    bool focusRingShown() const { return m_focusRing && hasFocus(); }

Q_SIGNALS:
    // A tap on `row`, or Return, Enter or Space while it is current.
    void rowActivated(int row);

protected:
    QItemSelectionModel::SelectionFlags
    selectionCommand(const QModelIndex &index, const QEvent *event = nullptr) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_focusRing = false;
};

// Draws a region list's rows as the page always has: a flag and a text, the chosen row on
// a light accent fill in bold accent text, a group header in bold with its fold arrow, a
// row inside a group one fold to the right; the list's top and bottom margins and the
// administrator's divider are parts of the rows next to them. Colours and font come from
// `look` (the list's own widget), as they did for row widgets inside it.
class RegionRowDelegate final : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit RegionRowDelegate(QWidget *look, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RegionRowDelegate)

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QWidget *m_look;
};

// The region list of one node type: its rows built from the node model on request (the
// page rebuilds the list shown and marks the others, which rebuild when shown). A rebuild
// keeps the current row and the scroll position. Main thread only.
class RegionListView final : public QWidget {
    Q_OBJECT
public:
    RegionListView(QString type, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RegionListView)

    const QString &type() const { return m_type; }
    const RegionListPlan &plan() const { return m_plan; }
    RegionListModel *model() const { return m_model; }
    RegionRowsView *view() const { return m_view; }
    bool hasDivider() const { return m_model->hasDivider(); }
    // The plan again from the node model (and, with masking on, this type's masked names).
    void replan();
    // The plan and the rows again.
    void rebuild();
    // The rows are out of date: rebuilt when the list is next shown.
    void markStale();
    bool isStale() const { return m_stale; }
    // Acts on the shown row `row` as a tap does: a region or node is chosen, a group folds.
    void activate(int row);
    // What a tap on `row` hands to the region choice, from the node model as it is now: the
    // region's enabled nodes, or the row's node.
    QList<NodeRecord> choiceOf(const RegionListRow &row) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void tapRegion(const QString &region, const QList<NodeRecord> &nodes);
    void markChosen();
    void selectionChanged(const QItemSelection &selected);

    // What the plan was made from.
    struct PlanInputs {
        QSet<QString> codes;
        QHash<QString, int> weights;
        bool admin = false;
        bool masking = false;
    };

    QString m_type;
    RegionListPlan m_plan;
    PlanInputs m_planInputs;
    bool m_planned = false;
    RegionListModel *m_model = nullptr;
    RegionRowsView *m_view = nullptr;
    bool m_stale = true;
    bool m_marking = false;
};

} // namespace corvalen::app
