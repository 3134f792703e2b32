/*
 * Draws a push button wholly from its ButtonStyle. states() gathers focus, press, hover and
 * enablement into one flag set, and paintEvent() asks the style's functions for colours and
 * outline with that set, so nothing about the look is cached between paints. The size hints and
 * the painting share labelWidth() and padding(), and have to agree on the icon's size and its 8
 * pixel gap.
 */
#include "toolkit/ui/styledbutton.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "toolkit/ui/materialicons.h"

namespace corvalen::toolkit {

StyledButton::StyledButton(const QString &label, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

// The style's functions are called unchecked while painting, so none of them may be an empty
// std::function. Padding left unset falls back to padding()'s default.
void StyledButton::setButtonStyle(ButtonStyle style)
{
    m_style = std::move(style);
    setSizePolicy(m_style.fullWidth ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                  QSizePolicy::Fixed);
    updateGeometry();
    update();
}

void StyledButton::setLabelFont(int pixelSize, QFont::Weight weight)
{
    QFont f = font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    setFont(f);
    updateGeometry();
}

void StyledButton::setIconCodePoint(char32_t codePoint, int size)
{
    m_icon = codePoint;
    m_iconSize = size;
    updateGeometry();
    update();
}

// The flags add up: a focused button under the pointer yields Focused and Hovered together, and
// the style's functions decide which one wins.
ButtonStates StyledButton::states() const
{
    ButtonStates s;
    if (hasFocus())
        s |= ButtonState::Focused;
    if (isDown())
        s |= ButtonState::Pressed;
    if (m_hovered)
        s |= ButtonState::Hovered;
    if (!isEnabled())
        s |= ButtonState::Disabled;
    return s;
}

QMargins StyledButton::padding() const
{
    return m_style.padding.value_or(QMargins(16, 8, 16, 8));
}

QString StyledButton::shownText() const
{
    // Elide only a label that does not fit; one that fits is drawn whole, even when the
    // padding has to give way for it.
    if (m_maxLines > 1 || labelWidth() <= width())
        return text();
    // Measured against the full width, not the padded one, since the padding is given up before
    // any letter is.
    return QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, width());
}

int StyledButton::labelWidth() const
{
    // Advances are fractional; whole pixels would cut the last glyph and elide the label.
    return text().isEmpty() ? 0 : int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
}

QSize StyledButton::sizeHint() const
{
    const QMargins pad = padding();
    const QFontMetricsF fm(font());
    const int textWidth = labelWidth();
    // The gap of 8 counts only when a label follows the icon. With default padding, an icon of 24
    // and a label of 60, the width is 16 + 32 + 60 + 16 = 124.
    const int iconWidth = m_icon ? m_iconSize + (text().isEmpty() ? 0 : 8) : 0;
    int w = pad.left() + iconWidth + textWidth + pad.right();
    int h =
        pad.top() + std::max(m_icon ? m_iconSize : 0, int(std::ceil(fm.height()))) + pad.bottom();
    w = std::max(w, m_style.minimumSize.width());
    h = std::max(h, m_style.minimumSize.height());
    return {w, h};
}

QSize StyledButton::minimumSizeHint() const
{
    // A layout may take the padding, never the label: a single line is not squeezed.
    const int iconWidth = m_icon ? m_iconSize + (text().isEmpty() ? 0 : 8) : 0;
    // A label allowed several lines can wrap, so it sets no minimum width.
    const int label = m_maxLines <= 1 ? labelWidth() : 0;
    return {std::max(m_style.minimumSize.width(), label + iconWidth), sizeHint().height()};
}

void StyledButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ButtonStates s = states();
    const BorderSide side = m_style.side(s);
    // A pen is centred on its path, so half its width would fall outside the widget. An outline of
    // 2 moves the shape in by 1 on each side.
    const qreal inset = side.isVisible() ? side.width / 2 : 0;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const qreal radius = m_style.shape.radiusFor(box);
    QPainterPath path;
    if (m_style.shape.kind == BoxShape::Kind::Circle)
        path.addEllipse(box);
    else
        path.addRoundedRect(box, radius, radius);
    p.fillPath(path, m_style.fill(s));
    // The overlay lies over the fill but under the outline, icon and label, which keep their own
    // colours.
    if (const QColor o = m_style.overlay(s); o.alpha() > 0)
        p.fillPath(path, o);
    if (side.isVisible()) {
        p.setPen(QPen(side.color, side.width));
        p.drawPath(path);
    }
    const QColor fg = m_style.foreground(s);
    const QMargins pad = padding();
    QRect content = rect().marginsRemoved(pad);
    if (m_icon) {
        // Icon, gap and label are centred as one group. In 200 pixels, an icon of 24 and a label
        // of 60 make 92, so the icon starts 54 in from the left. The offset never goes below zero
        // when room is short.
        const int textWidth = std::min(labelWidth(), content.width());
        const int total = m_iconSize + (textWidth ? 8 + textWidth : 0);
        const int x = content.left() + std::max(0, (content.width() - total) / 2);
        paintMaterialIcon(
            p, QRectF(x, content.center().y() - m_iconSize / 2.0, m_iconSize, m_iconSize), m_icon,
            fg);
        // setLeft() keeps the right edge in place, so the width has to be set after it.
        content.setLeft(x + m_iconSize + 8);
        content.setWidth(textWidth);
    }
    if (!text().isEmpty()) {
        p.setPen(fg);
        p.setFont(font());
        const QString shown = shownText();
        QRect area = content;
        // Without an icon, a button 100 wide with 16 of padding on each side has 68 inside; a
        // label of 80 is then centred over all 100 instead of being cut.
        if (labelWidth() > content.width())
            area = QRect(rect().left(), content.top(), rect().width(), content.height());
        p.drawText(area, Qt::AlignCenter | (m_maxLines > 1 ? Qt::TextWordWrap : 0), shown);
    }
}

void StyledButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void StyledButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

void StyledButton::enterEvent(QEnterEvent *event)
{
    // Set before the repaint is asked for, so that states() already reports the hover.
    m_hovered = true;
    QAbstractButton::enterEvent(event);
    update();
}

void StyledButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    QAbstractButton::leaveEvent(event);
    update();
}

} // namespace corvalen::toolkit
