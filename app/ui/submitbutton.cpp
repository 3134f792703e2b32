/*
 * Draws a submit button whose width follows an animation controller, and swaps its label for a
 * spinner once it is narrow. Each value of the controller goes through follow(), which turns it
 * into m_width; the size limits, the label-or-spinner choice and the size hint all derive from
 * that one number. Painting picks its colours anew each time from the brand, the focus, the
 * pressed state and the optional decoration.
 */
#include "app/ui/submitbutton.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "app/foundation/brandtheme.h"
#include "app/ui/apptheme.h"
#include "toolkit/ui/animationcontroller.h"
#include "toolkit/ui/progressindicator.h"

namespace corvalen::app {

namespace {
// Outline of the unfocused button for the first brand; the second brand draws none there.
const QColor kProductAccent = QColor::fromRgba(0xFF0EBA6C);
}

// Values past the shrink end, or below 0, are clamped. At 0.075, half of 0.15, t is 0.5 and the
// width 400 - 350 * 0.5 = 225; from 0.15 on it stays 50.
double submitButtonWidth(double controllerValue)
{
    const double t = std::clamp(controllerValue / kSubmitShrinkEnd, 0.0, 1.0);
    return kSubmitFullWidth + (kSubmitBusyWidth - kSubmitFullWidth) * t;
}

SubmitButton::SubmitButton(QString label, std::function<void()> onPressed,
                           toolkit::AnimationController *controller, QWidget *parent)
    : QAbstractButton(parent)
    , m_controller(controller)
    , m_onPressed(std::move(onPressed))
    , m_spinner(new toolkit::CircularProgress(1, Qt::white, this))
{
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_spinner->hide();
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (m_onPressed)
            m_onPressed();
    });
    // Without a controller the button simply stays at its full width.
    if (m_controller)
        connect(m_controller, &toolkit::AnimationController::valueChanged, this,
                &SubmitButton::follow);
    // Takes over the controller's present value, since valueChanged reports only later changes and
    // the run may already have begun.
    follow(m_controller ? m_controller->value() : 0.0);
}

void SubmitButton::setFontSize(int size)
{
    m_fontSize = size;
    update();
}

void SubmitButton::setDecoration(std::optional<SubmitDecoration> decoration)
{
    m_decoration = decoration;
    update();
}

void SubmitButton::setTextColor(std::optional<QColor> color)
{
    m_textColor = color;
    update();
}

bool SubmitButton::showsSpinner() const
{
    return !showsLabel();
}

QSize SubmitButton::sizeHint() const
{
    return {int(m_width), 50};
}

// Single place where m_width changes. The label gives way to the spinner at width 75, which is
// reached at a controller value of about 0.139, shortly before the shrinking ends.
void SubmitButton::follow(double controllerValue)
{
    m_width = submitButtonWidth(controllerValue);
    // As wide as the animation says where there is room; a narrower column (a page with
    // insets of its own) narrows the full button rather than cutting it.
    const int wide = int(m_width + 0.5);
    // The minimum never exceeds 50, so a tight layout can squeeze the button, while the maximum
    // keeps it from growing past the animated width. At rest the range is 50 to 400.
    setMinimumSize(std::min(wide, int(kSubmitBusyWidth)), 50);
    setMaximumSize(wide, 50);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    placeSpinner();
    m_spinner->setVisible(showsSpinner());
    updateGeometry();
    update();
}

// The spinner is in no layout, so it must be centred by hand after each resize as well as from
// follow().
void SubmitButton::placeSpinner()
{
    const int spin = 24;
    m_spinner->setGeometry((width() - spin) / 2, (height() - spin) / 2, spin, spin);
}

void SubmitButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    placeSpinner();
}

void SubmitButton::paintEvent(QPaintEvent *)
{
    const auto brand = brandTheme();
    const bool second = brand->isSecondBrand();
    const QColor accent = QColor::fromRgba(brand->accent());
    const bool filledFocus = hasFocus() && m_filledWhenFocused;
    // `focused` is the white, outlined look of a focused secondary action.
    const bool focused = hasFocus() && !m_filledWhenFocused;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = focused ? QColor(Qt::white) : accent;
    QColor border = focused ? accent : (second ? QColor(Qt::transparent) : kProductAccent);
    qreal borderWidth = focused ? 1.7 : (second ? 0 : 1);
    if (filledFocus) {
        border = second ? QColor(Qt::black) : QColor(Qt::white);
        borderWidth = 1.7;
    }
    qreal radius = second ? 8 : 25;
    // A decoration replaces the focus fill and outline chosen above too; focus then shows only in
    // the text and spinner colours.
    if (m_decoration) {
        fill = m_decoration->fill;
        border = m_decoration->border;
        borderWidth = m_decoration->borderWidth;
        radius = m_decoration->radius;
    }
    // A pen straddles its path, so the box shrinks by half the border to keep the line inside the
    // widget: 0.85 for a border of 1.7.
    const qreal inset = borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Caps the radius at half the box. With height 50 and border 1 the box is 49 high, so a radius
    // of 25 becomes 24.5.
    radius = std::min({radius, box.width() / 2, box.height() / 2});
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    p.fillPath(path, fill);
    if (isDown()) {
        QColor press = accent;
        press.setAlphaF(0.1f);
        p.fillPath(path, press);
    }
    if (borderWidth > 0 && border.alpha() > 0) {
        p.setPen(QPen(border, borderWidth));
        p.drawPath(path);
    }
    // On the accent fill the brand's own text colour only where it reads (white on the
    // product green is 2.6:1).
    const QColor onFill =
        m_decoration ? (second ? QColor(Qt::black) : QColor(Qt::white)) : textOnAccent(*brand);
    // Set on every paint because the colour depends on focus, and before the return below because
    // that is the case in which the spinner is visible.
    m_spinner->setColor(focused ? accent : onFill);
    if (!showsLabel())
        return;
    p.setFont(appFont(m_fontSize, true));
    // The focused secondary look has a white default fill, so black wins there even over a colour
    // from setTextColor().
    p.setPen(focused ? QColor(Qt::black) : m_textColor.value_or(onFill));
    const QRect textBox = rect().adjusted(8, 0, -8, 0);
    // At most two lines, clipped.
    p.setClipRect(textBox);
    p.drawText(textBox, Qt::AlignCenter | Qt::TextWordWrap, text());
}

void SubmitButton::setFilledWhenFocused(bool filled)
{
    m_filledWhenFocused = filled;
    update();
}

void SubmitButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void SubmitButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

} // namespace corvalen::app
