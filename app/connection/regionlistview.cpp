/*
 * Draws one tab's region list and turns clicks, keys and assistive selections into region choices.
 * RegionListView::rebuild() plans the regions, builds the rows and hands them to the model. The
 * delegate paints the shown rows, and the rows view reports an activated row back to activate(),
 * which folds a group or starts a region selection. The view's selection mirrors the rows'
 * `chosen` flags, so mouse and key input leave it alone. A list marked stale is rebuilt the next
 * time it is shown.
 */
#include "app/connection/regionlistview.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/connection/regionselection.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/apptheme.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/keyboardnavigation.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

constexpr int kRowHeight = 48;
// The label starts after this width even when a row has no flag, so the texts stay in one column.
constexpr int kFlagWidth = 30;
constexpr int kFoldIndent = 16;
constexpr int kRegionIndent = 28;
constexpr int kGroupIndent = 16;
constexpr int kListTop = 4;
constexpr int kListBottom = 16;
// The administrator's divider: a 1 px line with this much room above and below.
constexpr int kDividerGap = 8;
// 8 + 1 + 8 = 17 px.
constexpr int kDividerRoom = 2 * kDividerGap + 1;
const QColor kDividerColor = QColor(0xBD, 0xBD, 0xBD);

// Where a shown row draws inside its cell: the cell less the margins and dividers it carries.
struct RowBox {
    QRect content;
    // The divider line's place, in the cell's coordinates (-1: none).
    int dividerAbove = -1;
    int dividerBelow = -1;
};

// Both paint() and sizeHint() take their geometry from here, which is what leaves exactly
// kRowHeight for the content. The first row adds 4 px above and the last 16 px below. A row 0 that
// starts the administrator's part gets its divider at 4 + 8 = 12 and its content at 4 + 17 = 21,
// so its cell is 69 px high if other rows follow.
RowBox rowBox(const RegionListModel &model, int row, const QRect &cell)
{
    const RegionListRow &r = model.rowAt(row);
    int top = row == 0 ? kListTop : 0;
    int bottom = 0;
    RowBox box;
    if (r.adminStart) {
        box.dividerAbove = cell.top() + top + kDividerGap;
        top += kDividerRoom;
    }
    if (row == model.rowCount() - 1) {
        // A negative adminStartRow() means no shown row carries the divider, so the last row takes
        // it below its content. The + 1 in the next statement is there because QRect::bottom() is
        // top + height - 1. For a last row that is not also the first, the cell is 48 + 17 + 16 =
        // 81 px high and the line falls at 81 - 16 - 17 + 8 = 56, which is 8 px under the content.
        if (model.hasDivider() && model.adminStartRow() < 0) {
            // Administrators see the divider also when nothing follows it.
            box.dividerBelow = cell.bottom() + 1 - kListBottom - kDividerRoom + kDividerGap;
            bottom += kDividerRoom;
        }
        bottom += kListBottom;
    }
    // Only the left edge moves with the depth, so indented rows still end at the right edge of the
    // list.
    box.content = cell.adjusted(kFoldIndent * r.depth, top, 0, -bottom);
    return box;
}

void drawFlag(QPainter &p, const QPixmap &flag, qreal x, int height)
{
    if (flag.isNull())
        return;
    // The pixmap holds twice the drawn size: one of 60 x 40 pixels is drawn 30 x 20, and in a 48
    // px row its top is at (48 - 20) / 2 = 14.
    const QSizeF size = QSizeF(flag.size()) / 2;
    p.drawPixmap(QRectF(x, (height - size.height()) / 2, size.width(), size.height()), flag,
                 QRectF(flag.rect()));
}

// Paints from (0, 0), because the delegate has already moved the painter to the content's corner.
// `look` supplies the font and the normal text colour.
void paintRegionRow(QPainter &p, const QSize &size, const RegionListRow &row, const QPixmap &flag,
                    const QWidget *look)
{
    const QRect rect(QPoint(0, 0), size);
    const auto brand = brandTheme();
    const QColor accent = accentText(*brand);
    if (row.chosen) {
        QColor fill = accent;
        fill.setAlpha(40);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect).adjusted(8, 2, -8, -2), 8, 8);
    }
    drawFlag(p, flag, kRegionIndent, size.height());
    QColor text = look->palette().color(QPalette::WindowText);
    // The disabled look wins over the accent colour; a chosen disabled node is told apart by the
    // darker red, the bold text and the fill behind it.
    if (row.disabledLook)
        text = row.chosen ? QColor::fromRgba(0xFFB71C1C) : QColor::fromRgba(0xFFE57373);
    else if (row.chosen)
        text = accent;
    QFont f = look->font();
    f.setPixelSize(14);
    f.setBold(row.chosen);
    p.setFont(f);
    p.setPen(text);
    // The text starts at 28 + 30 + 12 = 70 and its width is the row's less 86, which leaves 16 px
    // free at the right.
    const QRectF label(kRegionIndent + kFlagWidth + 12, 0,
                       size.width() - kRegionIndent - kFlagWidth - 28, size.height());
    p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(row.text, Qt::ElideRight, int(label.width())));
}

void paintGroupHeader(QPainter &p, const QSize &size, const RegionListRow &row, const QPixmap &flag,
                      const QWidget *look)
{
    const QColor text = look->palette().color(QPalette::WindowText);
    drawFlag(p, flag, kGroupIndent, size.height());
    QFont f = look->font();
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.setPen(text);
    // The text starts at 16 + 30 + 12 = 58 and ends 42 px before the right edge; the chevron's
    // points begin 34 px before it, so a long name is elided before it reaches them.
    const QRectF label(kGroupIndent + kFlagWidth + 12, 0, size.width() - 100, size.height());
    p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(row.text, Qt::ElideRight, int(label.width())));
    // A fold chevron: up while open.
    const qreal cx = size.width() - 28;
    const qreal cy = size.height() / 2.0;
    const qreal dy = row.expanded ? -3 : 3;
    p.setPen(QPen(text, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(
        QPolygonF({QPointF(cx - 6, cy - dy), QPointF(cx, cy + dy), QPointF(cx + 6, cy - dy)}));
}

bool regionListMasking()
{
    return RemoteConfig::shared().regionMaskingOn();
}

// The arguments are taken by value so that they live in the coroutine's frame while selectRegion()
// is awaited; references to the caller's row could be gone by then. If the widget is destroyed
// before the body runs, nothing is selected.
QCoro::Task<void> regionListSelect(QString type, QString region, QList<NodeRecord> nodes,
                                   QPointer<QWidget> context)
{
    if (!context)
        co_return;
    const QWidget *where = context.data();
    co_await selectRegion(type, region, std::move(nodes), where);
}

// What identifies a row across rebuilds.
QString rowKey(const RegionListRow &row, bool adminPart)
{
    // Text, `chosen` and `expanded` are left out, since they may change while the row stays the
    // same one. The part letter separates a region's row from one of the same kind and depth in
    // the administrator's part: a region at depth 1 with the flag region "de_1" gives "0|1|de_1|u"
    // in the users' part.
    QString key = QString::number(int(row.kind)) + QLatin1Char('|') + QString::number(row.depth) +
                  QLatin1Char('|') + row.flagRegion + QLatin1Char('|') + (adminPart ? u'a' : u'u');
    if (row.node >= 0)
        key += QLatin1Char('|') + row.nodeId.value_or(QString());
    return key;
}

} // namespace

bool regionListForAdmin(const QWidget *context)
{
    // Without a user model the answer is false, so the administrator's part is left out.
    const UserModel *users = toolkit::readModel<UserModel>(context);
    return users && userHasRole(*users, QStringLiteral("admin"));
}

// ---- RegionRowsView ----

RegionRowsView::RegionRowsView(QWidget *parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("region_list_rows"));
    // The current row carries the ring (the delegate), where the arrow keys move it.
    toolkit::setDrawsOwnFocus(this);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scroll bar values are pixels in this mode; rebuild() saves and restores such a value.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Heights differ: the first and last rows and the one with the divider are taller than the
    // rest.
    setUniformItemSizes(false);
    setLayoutMode(QListView::SinglePass);
    setResizeMode(QListView::Adjust);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the hand cursor set in
    // mouseMoveEvent() would not follow the pointer.
    setMouseTracking(true);
    // The page shows through, as it did behind row widgets; the focus is the row's ring.
    setStyleSheet(
        QStringLiteral("QListView, QListView:focus { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    connect(this, &QAbstractItemView::clicked, this,
            [this](const QModelIndex &index) { Q_EMIT rowActivated(index.row()); });
}

QItemSelectionModel::SelectionFlags RegionRowsView::selectionCommand(const QModelIndex &,
                                                                     const QEvent *) const
{
    // Clicks and arrow keys still move the current row, but the selection stays with markChosen().
    // If input changed it, RegionListView::selectionChanged() would take that for an assistive
    // tool's pick and activate the row on top of the click.
    return QItemSelectionModel::NoUpdate;
}

void RegionRowsView::keyPressEvent(QKeyEvent *event)
{
    m_focusRing = true;
    // Enter on the numeric keypad carries KeypadModifier, so that one is ignored; with Ctrl, Shift
    // or Alt held the key goes on to QListView.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        if (plain && currentIndex().isValid()) {
            event->accept();
            viewport()->update();
            Q_EMIT rowActivated(currentIndex().row());
            // The base class must not see a handled key, or it would act on it as well.
            return;
        }
        break;
    default:
        break;
    }
    viewport()->update();
    QListView::keyPressEvent(event);
}

void RegionRowsView::mousePressEvent(QMouseEvent *event)
{
    // A list that already has the focus gets no focusInEvent() from a click, so the ring is
    // switched off here too.
    m_focusRing = false;
    QListView::mousePressEvent(event);
}

void RegionRowsView::mouseMoveEvent(QMouseEvent *event)
{
    const bool onRow = indexAt(event->position().toPoint()).isValid();
    // The cursor is touched only when the pointer enters or leaves the rows, not on every move.
    if (onRow != (viewport()->cursor().shape() == Qt::PointingHandCursor)) {
        if (onRow)
            viewport()->setCursor(Qt::PointingHandCursor);
        else
            viewport()->unsetCursor();
    }
    QListView::mouseMoveEvent(event);
}

void RegionRowsView::focusInEvent(QFocusEvent *event)
{
    m_focusRing = event->reason() != Qt::MouseFocusReason;
    // From the keyboard, the list is entered at the chosen row (Qt's own choice: the first).
    if (m_focusRing && !currentIndex().isValid() && selectionModel()) {
        // This has to come before the base call, which picks a current row itself when there is
        // none. NoUpdate moves the current row without changing the selection.
        const QModelIndexList chosen = selectionModel()->selectedIndexes();
        if (!chosen.isEmpty())
            selectionModel()->setCurrentIndex(chosen.first(), QItemSelectionModel::NoUpdate);
    }
    QListView::focusInEvent(event);
}

void RegionRowsView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    const auto *rows = qobject_cast<const RegionListModel *>(model());
    // With no rows there is no cell for the delegate to draw the divider in, so the view draws it
    // at 4 + 8 = 12, the height it has above a first row.
    if (rows && rows->rowCount() == 0 && rows->hasDivider()) {
        QPainter p(viewport());
        p.fillRect(QRect(0, kListTop + kDividerGap, viewport()->width(), 1), kDividerColor);
    }
}

// ---- RegionRowDelegate ----

RegionRowDelegate::RegionRowDelegate(QWidget *look, QObject *parent)
    : QAbstractItemDelegate(parent)
    , m_look(look)
{}

void RegionRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    const auto *model = qobject_cast<const RegionListModel *>(index.model());
    if (!model)
        return;
    const RegionListRow &row = model->rowAt(index.row());
    const RowBox box = rowBox(*model, index.row(), option.rect);
    painter->save();
    // The dividers use the cell's coordinates and its full width, so they are drawn before the
    // clip and the translation to the content. A row scrolled past the top can give a negative
    // position as well; its line is out of sight then, and skipping it loses nothing.
    if (box.dividerAbove >= 0)
        painter->fillRect(QRect(option.rect.left(), box.dividerAbove, option.rect.width(), 1),
                          kDividerColor);
    if (box.dividerBelow >= 0)
        painter->fillRect(QRect(option.rect.left(), box.dividerBelow, option.rect.width(), 1),
                          kDividerColor);
    // Drawn as a row widget at the content's place would draw itself.
    painter->setClipRect(box.content, Qt::IntersectClip);
    painter->translate(box.content.topLeft());
    // A widget's own painter's hints: the view's smooth pixmap scaling would blur the flags.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->setRenderHint(QPainter::Antialiasing);
    const QPixmap flag = model->flag(row.flagRegion);
    if (row.kind == RegionListRow::Kind::Group)
        paintGroupHeader(*painter, box.content.size(), row, flag, m_look);
    else
        paintRegionRow(*painter, box.content.size(), row, flag, m_look);
    const auto *view = qobject_cast<const RegionRowsView *>(option.widget);
    // The style state marks the current row of a focused view; the view adds whether the keyboard
    // was used last, so a click leaves no ring.
    if ((option.state & QStyle::State_HasFocus) && view && view->focusRingShown())
        // Just inside the row.
        paintRowFocusRing(
            *painter, QRectF(QPointF(0, 0), QSizeF(box.content.size())).adjusted(5, 1, -5, -1), 10);
    painter->restore();
}

QSize RegionRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const RegionListModel *>(index.model());
    if (!model)
        return {0, kRowHeight};
    // Only the heights matter here. The result is 48 plus whatever rowBox() takes off above and
    // below: 48 + 16 = 64 for a last row that carries nothing else.
    const QRect cell(0, 0, 0, kRowHeight);
    const RowBox box = rowBox(*model, index.row(), cell);
    // The cell is the content plus what it carries above and below.
    return {0,
            kRowHeight + (box.content.top() - cell.top()) + (cell.bottom() - box.content.bottom())};
}

// ---- RegionListView ----

RegionListView::RegionListView(QString type, QWidget *parent)
    : QWidget(parent)
    , m_type(std::move(type))
{
    setObjectName(QStringLiteral("region_list_") + m_type);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_model = new RegionListModel(this);
    m_view = new RegionRowsView(this);
    // setModel() comes before the connections below: it creates the selection model they use, and
    // it makes the view's own reset connection first. Slots run in the order they were connected,
    // so markChosen() runs after a reset has cleared the selection.
    m_view->setModel(m_model);
    m_view->setItemDelegate(new RegionRowDelegate(this, m_view));
    connect(m_view, &RegionRowsView::rowActivated, this, &RegionListView::activate);
    // The chosen rows are the view's selection: assistive tools hear them as selected.
    connect(m_model, &QAbstractItemModel::modelReset, this, &RegionListView::markChosen);
    // Opening a group can bring chosen rows into view that were not in the selection while it was
    // closed.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &RegionListView::markChosen);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &) {
                selectionChanged(selected);
            });
    outer->addWidget(m_view);
}

// Brings m_plan up to date with the node model, the masking and the administrator's role, and
// reuses it when none of its inputs changed. Without a node model the maps are empty, and so is
// the plan.
void RegionListView::replan()
{
    const NodeModel *nodes = toolkit::readModel<NodeModel>(this);
    const bool masking = regionListMasking();
    const bool admin = regionListForAdmin(this);
    NodesByRegion enabled;
    NodesByRegion disabled;
    QHash<QString, int> weights;
    if (nodes) {
        enabled = nodes->enabledNodes().value(m_type);
        if (admin)
            disabled = nodes->disabledNodes().value(m_type);
        weights = nodes->regionWeights();
    }
    // The plan is of the region codes and their weights alone: most notifications leave
    // them as they were (nodes changed within the same regions, or nothing at all). Looked
    // up in the codes planned, not gathered into a set of their own: that is what costs.
    const auto planned = [this](const NodesByRegion &map) {
        for (auto it = map.keyBegin(); it != map.keyEnd(); ++it)
            if (!m_planInputs.codes.contains(*it))
                return false;
        return true;
    };
    // Counts the regions of both maps together, a shared one once: enabled {de_1, us_1} and
    // disabled {us_1, fr_1} make 3. If that equals the number of planned codes and every key is
    // among them, the two sets are the same; the key check alone would miss a region that has
    // gone.
    qsizetype distinct = enabled.size();
    for (auto it = disabled.keyBegin(); it != disabled.keyEnd(); ++it)
        if (!enabled.contains(*it))
            ++distinct;
    const bool same =
        m_planned && masking == m_planInputs.masking && admin == m_planInputs.admin &&
        distinct == m_planInputs.codes.size() && planned(enabled) && planned(disabled) &&
        (weights.isSharedWith(m_planInputs.weights) || weights == m_planInputs.weights);
    if (!same) {
        QStringList codes = enabled.keys();
        // A region with both enabled and disabled nodes is in this list twice; the set built from
        // it below keeps it once, matching `distinct`.
        codes += disabled.keys();
        m_plan = planRegionList(codes, weights, masking);
        m_planInputs.codes = QSet<QString>(codes.cbegin(), codes.cend());
    }
    // Stored even when the plan is reused, so that the next call can share data with the model's
    // hash and skip the full comparison. It has to follow planRegionList(), which still reads
    // `weights`.
    m_planInputs.weights = std::move(weights);
    m_planInputs.masking = masking;
    m_planInputs.admin = admin;
    m_planned = true;
    if (masking)
        nodeListMaskedNames().insert(m_type, m_plan.maskedNames);
}

// Replaces all rows while keeping the current row and the scroll position where it can. The plan
// is refreshed first, since the rows are built from it.
void RegionListView::rebuild()
{
    replan();
    const NodeModel *nodes = toolkit::readModel<NodeModel>(this);
    const bool admin = regionListForAdmin(this);
    const bool masking = regionListMasking();
    RegionListBuild built = buildRegionList({m_type, nodes, admin, masking}, m_plan);

    // The key is taken before setRows(), because the reset invalidates the current index.
    QString currentKey;
    if (const QModelIndex current = m_view->currentIndex(); current.isValid()) {
        const int adminRow = m_model->adminStartRow();
        currentKey =
            rowKey(m_model->rowAt(current.row()), adminRow >= 0 && current.row() >= adminRow);
    }
    const int scroll = m_view->verticalScrollBar()->value();
    // Set before the rows, as the divider changes the last row's height and setDivider() itself
    // tells the view nothing.
    m_model->setDivider(admin);
    m_model->setRows(std::move(built.rows), flagAliasCodes(nodes), masking, std::move(built.fill));
    // Lays the rows out now, so the scroll bar has its new range before the old value is put back.
    m_view->doItemsLayout();
    if (!currentKey.isEmpty()) {
        const std::vector<RegionListRow> &all = m_model->allRows();
        bool adminPart = false;
        for (int i = 0; i < int(all.size()); ++i) {
            // Stays true from the first administrator row on, the same test the old row's key was
            // made with.
            adminPart = adminPart || all[std::size_t(i)].adminStart;
            if (rowKey(all[std::size_t(i)], adminPart) != currentKey)
                continue;
            // A row whose group is now closed has no shown position, and the rows of a pending
            // group are not in allRows() at all; in both cases no row becomes current.
            if (const int shown = m_model->shownRowOf(i); shown >= 0)
                m_view->selectionModel()->setCurrentIndex(m_model->index(shown),
                                                          QItemSelectionModel::NoUpdate);
            break;
        }
    }
    // Done last because setCurrentIndex() may scroll to the row. The scroll bar clamps the value
    // if the list has become shorter.
    m_view->verticalScrollBar()->setValue(scroll);
    m_stale = false;
}

void RegionListView::markStale()
{
    // Only showEvent() reads this flag, so a list already on screen keeps its rows until it is
    // shown again or rebuild() is called.
    m_stale = true;
}

void RegionListView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        rebuild();
}

void RegionListView::markChosen()
{
    QItemSelection chosen;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->rowAt(row).chosen)
            chosen.select(m_model->index(row), m_model->index(row));
    // select() emits selectionChanged at once; the flag keeps the slot from treating these rows as
    // a pick. More than one row may be selected here, since the view's single selection mode
    // limits user input and not the selection model.
    m_marking = true;
    m_view->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    m_marking = false;
}

void RegionListView::selectionChanged(const QItemSelection &selected)
{
    if (m_marking)
        return;
    // Only an assistive tool selects: the row it picked is chosen as a tap would, and the
    // selection shows the chosen rows again.
    const QModelIndexList picked = selected.indexes();
    markChosen();
    if (!picked.isEmpty())
        activate(picked.first().row());
}

void RegionListView::activate(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const RegionListRow &r = m_model->rowAt(row);
    if (r.kind == RegionListRow::Kind::Group) {
        // `r` refers into the model's rows, and opening a pending group adds rows to them, so `r`
        // must not be read after this call.
        m_model->setExpanded(row, !r.expanded);
        return;
    }
    tapRegion(r.region, choiceOf(r));
}

// The nodes a tap on `row` stands for: all enabled nodes of the region for a region row, the one
// node for a node row, and none if that node is no longer there.
QList<NodeRecord> RegionListView::choiceOf(const RegionListRow &row) const
{
    const NodeModel *nodes = toolkit::readModel<NodeModel>(this);
    if (!nodes)
        return {};
    const QList<NodeRecord> enabled = nodes->enabledNodes().value(m_type).value(row.region);
    if (row.kind != RegionListRow::Kind::Node)
        return enabled;
    const QList<NodeRecord> disabled = nodes->disabledNodes().value(m_type).value(row.region);
    // Numbers the enabled nodes first, then the disabled ones, as RegionListRow::node does: with 3
    // enabled and 2 disabled nodes, 3 is the first disabled one. The references point into the two
    // local lists and hold only within this function.
    const auto at = [&](int i) -> const NodeRecord & {
        return i < int(enabled.size()) ? enabled.at(i) : disabled.at(i - int(enabled.size()));
    };
    const int count = int(enabled.size() + disabled.size());
    // Where the row was built, unless the nodes have moved since (a rebuild is on its way).
    if (row.node >= 0 && row.node < count && at(row.node).id == row.nodeId)
        return {at(row.node)};
    // The place no longer fits, so the node is looked for by its id; a node that was enabled or
    // disabled in the meantime is still found.
    for (int i = 0; i < count; ++i)
        if (row.nodeId && at(i).id == row.nodeId)
            return {at(i)};
    return {};
}

void RegionListView::tapRegion(const QString &region, const QList<NodeRecord> &nodes)
{
    // The selection runs on its own, so the event below is logged without waiting for its outcome.
    // The QPointer lets the coroutine notice that this widget has been destroyed.
    toolkit::spawn(regionListSelect(m_type, region, nodes, QPointer<QWidget>(this)));
    logEvent(QStringLiteral("node_select"),
             {{QStringLiteral("type"), m_type}, {QStringLiteral("region"), region}});
}

} // namespace corvalen::app
