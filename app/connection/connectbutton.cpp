/*
 * Draws a round button with a glow that fades between colours and blurs, and limits clicks to the
 * circle. setGlow records the target values and runs an animation that moves the painted values
 * towards them, and paintEvent reads only the painted ones. circleRect() is the shared geometry:
 * painting, the child's placement and the hit test all derive from it.
 */
#include "app/connection/connectbutton.h"

#include <algorithm>

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>

namespace corvalen::app {

namespace {

// The glow's widest reach beyond the circle: the spread and the largest blur the home
// page asks for.
constexpr int kGlowReach = kConnectGlowSpread + 20;

// Blends each channel, alpha included, on its own: t = 0 gives a, t = 1 gives b.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(
        a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
        a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

} // namespace

ConnectButton::ConnectButton(int size, QWidget *child, QWidget *parent)
    : QAbstractButton(parent)
    , m_size(size)
    , m_child(child)
    , m_glowAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("connect_button"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    if (m_child)
        m_child->setParent(this);
    m_glowAnimation->setDuration(kConnectGlowAnimationMs);
    // The animation runs a plain fraction; setGlow's handler turns it into a colour and a blur.
    m_glowAnimation->setStartValue(0.0);
    m_glowAnimation->setEndValue(1.0);
}

void ConnectButton::setGlow(QColor color, qreal blur)
{
    // Compared with the target, not the painted state, so repeating a call during a fade does not
    // restart it. The + 1 is there because qFuzzyCompare is unreliable against zero, a usual blur.
    if (color == m_glowColor && qFuzzyCompare(blur + 1, m_glowBlur + 1))
        return;
    // Starting from what is painted now avoids a jump: a fade from 0 to 20 interrupted halfway
    // continues from 10.
    const QColor fromColor = m_paintColor;
    const qreal fromBlur = m_paintBlur;
    m_glowColor = color;
    m_glowBlur = blur;
    m_glowAnimation->stop();
    // Removes the previous call's handler; left connected, it would keep writing values based on
    // its old starting point.
    m_glowAnimation->disconnect(this);
    connect(m_glowAnimation, &QVariantAnimation::valueChanged, this,
            [this, fromColor, fromBlur](const QVariant &v) {
                const qreal t = v.toReal();
                m_paintColor = mix(fromColor, m_glowColor, t);
                m_paintBlur = fromBlur + (m_glowBlur - fromBlur) * t;
                update();
            });
    // While hidden there is nothing to fade, so the painted values take the target at once.
    if (isVisible()) {
        m_glowAnimation->start();
    } else {
        m_paintColor = m_glowColor;
        m_paintBlur = m_glowBlur;
        update();
    }
}

QRect ConnectButton::circleRect() const
{
    return QRect((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
}

// A size of 200 gives 260, leaving 30 on each side of the circle. A blur above 20 would be cut off
// at the widget's edge.
QSize ConnectButton::sizeHint() const
{
    return {m_size + 2 * kGlowReach, m_size + 2 * kGlowReach};
}

void ConnectButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = circleRect();
    const qreal radius = std::min<qreal>(kConnectButtonRadius, circle.width() / 2);
    if (m_paintColor.alpha() > 0) {
        // A shadow of the given spread whose edge fades over the blur radius.
        const qreal solid = radius + kConnectGlowSpread;
        // With size 200 and blur 20, solid is 110 and outer 130; full colour ends at (110 - 10) /
        // 130, about 0.77, which is 100 from the centre. The 0.5 minimum keeps a short fade at
        // blur 0.
        const qreal outer = solid + std::max<qreal>(m_paintBlur, 0.5);
        QRadialGradient g(circle.center(), outer);
        QColor edge = m_paintColor;
        edge.setAlpha(0);
        g.setColorAt(0, m_paintColor);
        g.setColorAt(std::clamp((solid - m_paintBlur / 2) / outer, 0.0, 1.0), m_paintColor);
        g.setColorAt(1, edge);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(circle.center(), outer, outer);
    }
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0x1FFFFFFF));
        p.drawRoundedRect(circle, radius, radius);
    }
}

void ConnectButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    if (m_child)
        m_child->setGeometry(circleRect());
}

void ConnectButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    Q_EMIT focusChanged(true);
}

void ConnectButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    Q_EMIT focusChanged(false);
}

// Presses on the glow or in the corners of the circle's rectangle do not count. Up to size 300 the
// shape is a full circle; above that it is a square with corners of radius 150.
bool ConnectButton::hitButton(const QPoint &pos) const
{
    QPainterPath path;
    const QRectF circle = circleRect();
    const qreal radius = std::min<qreal>(kConnectButtonRadius, circle.width() / 2);
    path.addRoundedRect(circle, radius, radius);
    return path.contains(pos);
}

} // namespace corvalen::app
