/*
 * Wraps items into rows with one routine, arrange, that both measures and places, so the height
 * reported for a width and the geometry set later come from the same row breaks. heightForWidth
 * runs it without moving anything, and setGeometry runs it on the real rectangle. Changes to the
 * items, spacing or alignment invalidate the layout so that Qt asks for its sizes again.
 */
#include "toolkit/ui/flowlayout.h"

#include <algorithm>
#include <cmath>

#include <QSpacerItem>
#include <QWidget>

namespace corvalen::toolkit {

namespace {

// A hidden widget takes no place; a spacer (which Qt counts as empty) does.
bool flowItemTakesPlace(const QLayoutItem *item)
{
    return !(item->widget() && item->isEmpty());
}

} // namespace

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent)
    , m_hSpace(horizontalSpacing)
    , m_vSpace(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items; takeAt returns nullptr once the list is empty, which ends the
    // loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::setRunAlignment(RunAlignment alignment)
{
    m_alignment = alignment;
    invalidate();
}

void FlowLayout::setHorizontalSpacing(int spacing)
{
    m_hSpace = spacing;
    invalidate();
}

void FlowLayout::setVerticalSpacing(int spacing)
{
    m_vSpace = spacing;
    invalidate();
}

void FlowLayout::addSpacer(int width, int height)
{
    addItem(new QSpacerItem(width, height, QSizePolicy::Fixed, QSizePolicy::Fixed));
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // Qt walks a layout by counting up until it gets nullptr, so an index out of range must not
    // assert.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // The zero height does no harm, since arrange reads only the width and the top of the
    // rectangle.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // Rows can wrap down to one item each, so the largest single item decides: minimums of 80x20
    // and 50x30 give 80x30 plus margins.
    QSize size;
    for (const QLayoutItem *item : m_items)
        if (flowItemTakesPlace(item))
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // One row of everything; the height follows heightForWidth once a width is known.
    int width = 0;
    int height = 0;
    int placed = 0;
    for (const QLayoutItem *item : m_items) {
        if (!flowItemTakesPlace(item))
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (placed++ ? m_hSpace : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int width = std::max(0, area.width());

    struct Placed {
        QLayoutItem *item;
        QSize size;
    };
    QList<Placed> run;
    int runWidth = 0;
    int y = area.y();
    bool firstRun = true;

    auto flush = [&]() {
        if (run.isEmpty())
            return;
        int runHeight = 0;
        for (const Placed &p : run)
            runHeight = std::max(runHeight, p.size.height());
        // Spacing goes before each row but the first, so none trails the last one.
        if (!firstRun)
            y += m_vSpace;
        firstRun = false;
        if (apply) {
            // With width 320 and three 80 wide items spaced by 10, runWidth is 260 and 60 is free.
            // SpaceEvenly makes the gap 60 / 4 = 15, so the items start at 15, 120 and 225 and 15
            // remains at the end.
            const qreal free = std::max(0, width - runWidth);
            const qreal gap =
                m_alignment == RunAlignment::SpaceEvenly ? free / qreal(run.size() + 1) : 0.0;
            const qreal lead = m_alignment == RunAlignment::Center ? free / 2 : gap;
            qreal x = area.x() + lead;
            for (const Placed &p : run) {
                // Only the placed position is rounded; x keeps its fraction, so rounding errors do
                // not add up along the row.
                p.item->setGeometry(QRect(QPoint(int(std::lround(x)), y), p.size));
                x += p.size.width() + m_hSpace + gap;
            }
        }
        y += runHeight;
        run.clear();
        runWidth = 0;
    };

    for (QLayoutItem *item : m_items) {
        if (!flowItemTakesPlace(item))
            continue;
        // The minimum is applied after the maximum and wins over it, but the cap to the row width
        // below wins over both.
        QSize size =
            item->sizeHint().boundedTo(item->maximumSize()).expandedTo(item->minimumSize());
        size.setWidth(std::min(size.width(), width));
        const int needed = run.isEmpty() ? size.width() : runWidth + m_hSpace + size.width();
        // An item that opens a row is never wrapped, so no empty row arises.
        if (!run.isEmpty() && needed > width)
            flush();
        // Worked out again because flush may just have emptied the row.
        runWidth = run.isEmpty() ? size.width() : runWidth + m_hSpace + size.width();
        run.append({item, size});
    }
    // The last row has no following item to close it.
    flush();
    return y - area.y() + m.top() + m.bottom();
}

} // namespace corvalen::toolkit
