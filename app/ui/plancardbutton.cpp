/*
 * Draws a button made of an icon, a label and a value with a smaller tail, and asks its layout for
 * the room these need. New content or a new style is stored and a repaint requested; paintEvent
 * then combines the button's state with the style for fill and outline, and takes the icon and
 * text rectangles from place(). Measuring and drawing share fonts(), so a size changed there
 * reaches both. The gaps of 8 and 2 pixels and the fallback padding are written out in both
 * sizeHint and place() and must stay equal, or the content no longer fits the size asked for.
 */
#include "app/ui/plancardbutton.h"

#include <algorithm>

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/foundation/localization.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

namespace {

// The value's red (a plan run out).
constexpr QRgb kPlanCardButtonRed = 0xFFF44336;

} // namespace

PlanCardButton::PlanCardButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Never below what its content needs; as high as its cell where that is higher (the
    // home header's cells are one height).
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void PlanCardButton::setContent(Content content)
{
    // The comparison covers every field of Content, so equal content costs no repaint, no layout
    // pass and no new accessible name.
    if (content == m_content)
        return;
    // Measured before the assignment, because sizeHint reads m_content and the old size cannot be
    // had afterwards.
    const QSize before = sizeHint();
    m_content = std::move(content);
    // What assistive tools read, as the accessible name rather than the button's text: a
    // new text asks every layout above for a new geometry, and a countdown's text changes
    // every second.
    setAccessibleName(
        QString(m_content.label + QLatin1Char(' ') + m_content.value + m_content.valueTail)
            .simplified());
    // A countdown's next second mostly fits the room of the last one.
    if (sizeHint() != before)
        updateGeometry();
    // Needed even at an unchanged size, since a new colour, icon or digit of equal width still has
    // to be drawn.
    update();
}

void PlanCardButton::setButtonStyle(toolkit::ButtonStyle style)
{
    m_style = std::move(style);
    // The style's padding and minimum size feed sizeHint, so the layout must ask again.
    updateGeometry();
    update();
}

// The flags add up: a focused button held down gives Focused and Pressed together, and the style
// is handed the whole set.
toolkit::ButtonStates PlanCardButton::states() const
{
    toolkit::ButtonStates s;
    if (hasFocus())
        s |= toolkit::ButtonState::Focused;
    if (isDown())
        s |= toolkit::ButtonState::Pressed;
    if (!isEnabled())
        s |= toolkit::ButtonState::Disabled;
    return s;
}

QColor PlanCardButton::shownTextColor() const
{
    // Focus overrides the content's own colour; the icon is painted in this colour too.
    return hasFocus() ? QColor(Qt::black) : m_content.textColor;
}

QColor PlanCardButton::shownValueColor() const
{
    // Red wins over focus, so a focused card with valueRed has a black label and icon but keeps
    // its red value.
    return m_content.valueRed ? QColor::fromRgba(kPlanCardButtonRed) : shownTextColor();
}

PlanCardButton::Fonts PlanCardButton::fonts() const
{
    // All three start from the widget's font, so a family set on the widget carries through and
    // only size and weight differ.
    Fonts f{font(), font(), {}};
    f.label.setPixelSize(m_content.labelSize);
    f.value.setPixelSize(m_content.valueSize);
    f.value.setBold(true);
    // Copied after setBold, which makes the tail bold as well.
    f.tail = f.value;
    // A pixel size must be above zero: a value size of 12 gives a tail of 10, and a value size of
    // 2 gives 1 instead of 0.
    f.tail.setPixelSize(std::max(1, m_content.valueSize - 2));
    return f;
}

QSize PlanCardButton::sizeHint() const
{
    const Fonts f = fonts();
    const QFont &labelFont = f.label;
    const QFont &valueFont = f.value;
    const QFont &tailFont = f.tail;
    // The value and its tail share a row, so their widths add up before being compared with the
    // label. A label of 40, a value of 30 and a tail of 20 give 50, unless minTextWidth is larger.
    const int textWidth =
        std::max({QFontMetrics(labelFont).horizontalAdvance(m_content.label),
                  QFontMetrics(valueFont).horizontalAdvance(m_content.value) +
                      QFontMetrics(tailFont).horizontalAdvance(m_content.valueTail),
                  m_content.minTextWidth});
    // Both rows count even when the value is empty, so a card asks for the same height with or
    // without one.
    const int textHeight = QFontMetrics(labelFont).height() + QFontMetrics(valueFont).height();
    const QMargins pad = m_style.padding.value_or(QMargins(10, 5, 10, 5));
    int w = 0;
    int h = 0;
    // With a 24 pixel icon and text of 50 by 30, the icon above gives 50 by 56 and the icon beside
    // gives 82 by 30, before padding.
    if (m_content.iconAbove) {
        w = std::max(m_content.iconSize, textWidth);
        h = m_content.iconSize + 2 + textHeight;
    } else {
        w = m_content.iconSize + 8 + textWidth;
        h = std::max(m_content.iconSize, textHeight);
    }
    // The style's minimum is compared with the padded size, so it bounds the whole button and not
    // just its content.
    return QSize(std::max(w + pad.left() + pad.right(), m_style.minimumSize.width()),
                 std::max(h + pad.top() + pad.bottom(), m_style.minimumSize.height()));
}

void PlanCardButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void PlanCardButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

// Works from the widget's real rectangle, which may be larger or smaller than sizeHint, and
// returns widget coordinates.
PlanCardButton::Placement PlanCardButton::place() const
{
    const Fonts f = fonts();
    const QFont &labelFont = f.label;
    const QFont &valueFont = f.value;
    const QFont &tailFont = f.tail;
    const QFontMetrics lm(labelFont);
    const QFontMetrics vm(valueFont);
    const int valueWidth = vm.horizontalAdvance(m_content.value) +
                           QFontMetrics(tailFont).horizontalAdvance(m_content.valueTail);
    const int textWidth =
        std::max({lm.horizontalAdvance(m_content.label), valueWidth, m_content.minTextWidth});
    // A card without a value centres its label alone: an empty second line pushed it up.
    const bool hasValue = !m_content.value.isEmpty() || !m_content.valueTail.isEmpty();
    const int textHeight = lm.height() + (hasValue ? vm.height() : 0);
    const QMargins pad = m_style.padding.value_or(QMargins(10, 5, 10, 5));
    const QRect content = rect().marginsRemoved(pad);
    Placement at;
    if (m_content.iconAbove) {
        // Centres icon, gap and text as one block: a content height of 80 with a 24 pixel icon and
        // 30 of text leaves 12 above. When the block is too high it starts at the top edge instead
        // of above it.
        const int top = content.top() +
                        std::max(0, (content.height() - m_content.iconSize - 2 - textHeight) / 2);
        at.icon = QRectF(content.center().x() - m_content.iconSize / 2.0, top, m_content.iconSize,
                         m_content.iconSize);
        at.textBox =
            QRect(content.left(), top + m_content.iconSize + 2, content.width(), textHeight);
    } else {
        // Capping the total keeps a narrow card's icon at the left edge. An icon of 24 and text of
        // 50 need 82: in a width of 200 they start 59 in, in a width of 70 they start at 0 and the
        // text gets less room.
        const int total = std::min(content.width(), m_content.iconSize + 8 + textWidth);
        const int x = content.left() + std::max(0, (content.width() - total) / 2);
        at.icon = QRectF(x, content.center().y() - m_content.iconSize / 2.0, m_content.iconSize,
                         m_content.iconSize);
        // All the room to the right: a box exactly as wide as the text would elide it
        // at the rounding of its width.
        const int left = x + m_content.iconSize + 8;
        // QRect::right() is left + width - 1, hence the + 1 here and in paintEvent.
        at.textBox = QRect(left, content.center().y() - textHeight / 2,
                           std::max(0, content.right() - left + 1), textHeight);
    }
    return at;
}

QString PlanCardButton::shownLabel() const
{
    return QFontMetrics(fonts().label)
        .elidedText(m_content.label, Qt::ElideRight, place().textBox.width());
}

void PlanCardButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const toolkit::ButtonStates s = states();
    const toolkit::BorderSide side = m_style.side(s);
    // A pen is centred on its path, so moving in by half its width keeps the whole outline inside
    // the widget; a width of 2 moves it in by 1.
    const qreal inset = side.isVisible() ? side.width / 2 : 0;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const qreal radius = m_style.shape.radiusFor(box);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    // Fill, then overlay, then outline: each is painted over the one before, so the overlay tints
    // the fill and leaves the outline's colour alone.
    p.fillPath(path, m_style.fill(s));
    if (const QColor o = m_style.overlay(s); o.alpha() > 0)
        p.fillPath(path, o);
    if (side.isVisible()) {
        p.setPen(QPen(side.color, side.width));
        p.drawPath(path);
    }

    const Fonts f = fonts();
    const QFont &labelFont = f.label;
    const QFont &valueFont = f.value;
    const QFont &tailFont = f.tail;
    const QFontMetrics lm(labelFont);
    const QFontMetrics vm(valueFont);
    const QFontMetrics tm(tailFont);
    const int valueWidth =
        vm.horizontalAdvance(m_content.value) + tm.horizontalAdvance(m_content.valueTail);
    const QColor text = shownTextColor();
    const Placement at = place();
    const QRect textBox = at.textBox;
    toolkit::paintMaterialIcon(p, at.icon, m_content.icon, text);
    const Qt::Alignment align = m_content.iconAbove ? Qt::AlignHCenter : Qt::AlignLeft;
    p.setPen(text);
    p.setFont(labelFont);
    p.drawText(QRect(textBox.left(), textBox.top(), textBox.width(), lm.height()),
               align | Qt::AlignVCenter, shownLabel());
    const QRect valueRow(textBox.left(), textBox.top() + lm.height(), textBox.width(), vm.height());
    int vx = valueRow.left();
    // Value and tail are centred as one run, which is why the start is computed here and both are
    // drawn left-aligned.
    if (m_content.iconAbove)
        vx += std::max(0, (valueRow.width() - valueWidth) / 2);
    p.setPen(shownValueColor());
    p.setFont(valueFont);
    // The value has first claim on the row: it is elided only when it is too wide by itself, and
    // the tail gets what is left.
    const QString value = vm.elidedText(m_content.value, Qt::ElideRight, valueRow.width());
    p.drawText(QRect(vx, valueRow.top(), valueRow.right() - vx + 1, vm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, value);
    if (!m_content.valueTail.isEmpty()) {
        p.setFont(tailFont);
        // Measured from the elided text, so the tail follows what was really drawn.
        const int tx = vx + vm.horizontalAdvance(value);
        p.drawText(QRect(tx, valueRow.top(), std::max(0, valueRow.right() - tx + 1), vm.height()),
                   Qt::AlignLeft | Qt::AlignBottom, m_content.valueTail);
    }
}

} // namespace corvalen::app
