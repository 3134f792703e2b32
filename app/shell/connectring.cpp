/*
 * Draws a ring of turning dashes and a small gauge icon with QPainter. A looping animation writes
 * the ring's angle and asks for a repaint, and the paint handler passes that angle to the free
 * drawing function. A visibility gate starts and pauses the animation, so the wish to animate and
 * the actual turning are kept apart. Changing the direction discards the paused position, whereas
 * leaving the screen keeps it.
 */
#include "app/shell/connectring.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace corvalen::app {

namespace {
constexpr qreal kPi = std::numbers::pi;

// QPainter::drawArc takes sixteenths of a degree: pi/2 becomes 90 degrees, or 1440.
qreal toDegrees16(qreal radians)
{
    return radians * 180.0 / kPi * 16.0;
}
} // namespace

void paintProgressRing(QPainter &painter, const QSizeF &size, const QColor &color,
                       qreal strokeWidth, qreal angle, int dashCount)
{
    if (dashCount <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(size.width() / 2, size.height() / 2);
    const qreal radius = std::min(size.width() / 2, size.height() / 2);
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Each dash gets a slot of 2*pi/count and fills less than half of it. With 12 dashes the slot
    // is 0.524 and the dash 0.262 - 0.12 = 0.142 radians. The length is positive only up to 17
    // dashes.
    const qreal sweep = kPi / dashCount - dashCount / 100.0;
    for (int i = 0; i < dashCount; ++i) {
        const qreal start = 2 * kPi * i / dashCount + angle;
        // Qt counts angles counter-clockwise; the ring's run clockwise, as on screen.
        painter.drawArc(circle, int(-toDegrees16(start)), int(-toDegrees16(sweep)));
    }
    painter.restore();
}

ConnectRing::ConnectRing(QColor color, int diameter, qreal ringWidth, QWidget *child,
                         QMargins childPadding, int dashCount, bool animating, bool reverse,
                         QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_ringWidth(ringWidth)
    , m_dashCount(dashCount)
    , m_animating(animating)
    , m_reverse(reverse)
    , m_angle(-kPi * (reverse ? -1 : 1))
    , m_diameter(diameter)
    , m_controller(new QVariantAnimation(this))
    , m_gate(
          this, [this]() { startTurning(); },
          [this]() {
              // Only a running animation can be paused; the Paused state left here is what tells
              // startTurning() to resume instead of restarting.
              if (m_controller->state() == QAbstractAnimation::Running)
                  m_controller->pause();
          })
{
    // Half the stroke lies outside the circle; the widget makes room for it so that the
    // dashes are not cut at its edges.
    const int bleed = int(std::ceil(ringWidth / 2));
    // For a ring width of 5 the bleed is 3, so a diameter of 100 gives a widget of 106 by 106.
    setFixedSize(diameter + 2 * bleed, diameter + 2 * bleed);
    if (child) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(childPadding + QMargins(bleed, bleed, bleed, bleed));
        layout->addWidget(child, 0, Qt::AlignCenter);
    }
    m_controller->setDuration(kConnectRingPeriodMs);
    m_controller->setLoopCount(-1);
    connect(m_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_angle = v.toDouble();
        // The qualified name is needed because the four-argument update() of this class hides the
        // one that schedules a repaint.
        QWidget::update();
    });
    // Set only after the controller has its duration, loop count and connection, because the
    // gate's callback may start it.
    m_gate.setWanted(m_animating);
}

void ConnectRing::startTurning()
{
    // Back on screen it goes on from where it stopped.
    if (m_controller->state() == QAbstractAnimation::Paused)
        m_controller->resume();
    else
        restart();
}

void ConnectRing::restart()
{
    // The animation is stopped first since start() does nothing on a running one. Both ends of the
    // range, -pi and pi, draw the same picture, so the loop has no visible jump.
    const qreal d = m_reverse ? -1 : 1;
    m_controller->stop();
    m_controller->setStartValue(-kPi * d);
    m_controller->setEndValue(kPi * d);
    m_controller->start();
}

void ConnectRing::update(QColor color, int dashCount, bool animating, bool reverse)
{
    m_color = color;
    m_dashCount = dashCount;
    // Compared before the members are overwritten. A change of colour or dash count alone leaves
    // the animation undisturbed and only repaints.
    const bool changed = animating != m_animating || reverse != m_reverse;
    m_animating = animating;
    m_reverse = reverse;
    if (changed) {
        if (!m_animating) {
            m_gate.setWanted(false);
        } else {
            // A new direction starts a new turn, now or when the ring is next on screen.
            m_controller->stop();
            // A gate that is already running will not call back, so the turn is restarted here.
            // Otherwise startTurning() later finds the controller stopped, not paused, and takes
            // the restart path.
            if (m_gate.running())
                restart();
            else
                m_gate.setWanted(true);
        }
    }
    QWidget::update();
}

bool ConnectRing::isAnimating() const
{
    return m_animating;
}

bool ConnectRing::isTurning() const
{
    return m_controller->state() == QAbstractAnimation::Running;
}

void ConnectRing::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Recovers the bleed added by the constructor, (106 - 100) / 2 = 3, so that the circle keeps
    // its nominal diameter.
    const qreal bleed = (width() - m_diameter) / 2.0;
    p.translate(bleed, bleed);
    paintProgressRing(p, QSizeF(m_diameter, m_diameter), m_color, m_ringWidth, m_angle,
                      m_dashCount);
}

void paintGauge(QPainter &painter, const QSizeF &size)
{
    const qreal w = size.width();
    const qreal top = size.height() / 2 - w / 2;
    const QRectF s(0, top, w, w);
    const qreal sw = w / 4.5;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the path inward by half the stroke, so the outer edge of the arcs touches the square.
    // At a width of 24 the stroke is 5.33 and the inset 2.67.
    const QRectF arc = s.adjusted(sw / 2, sw / 2, -sw / 2, -sw / 2);
    struct Arc {
        QRgb color;
        qreal start;
        qreal sweep;
    };
    // Angles are radians, clockwise from three o'clock. The arcs join, red from 3.5 to 5.4, amber
    // from 2.5, green from 0.9 and blue from -0.18, leaving a gap at the upper right. Blue comes
    // last and covers its 0.02 overlap with green.
    for (const Arc &a : {Arc{0xFFF44336, 3.5, 1.9}, Arc{0xFFFFC107, 2.5, 1.0},
                         Arc{0xFF4CAF50, 0.9, 1.6}, Arc{0xFF2196F3, -0.18, 1.1}}) {
        painter.setPen(QPen(QColor::fromRgba(a.color), sw, Qt::SolidLine, Qt::FlatCap));
        painter.drawArc(arc, int(-toDegrees16(a.start)), int(-toDegrees16(a.sweep)));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xFF2196F3));
    const QPointF c = s.center();
    // The needle is a bar from the centre to the right, as thick as the arcs: at 24 by 24 it spans
    // x from 12 to 22.67.
    painter.drawRect(
        QRectF(QPointF(c.x(), c.y() - sw / 2), QPointF(s.right() + sw / 2 - 4, c.y() + sw / 2)));
    painter.restore();
}

GaugeIcon::GaugeIcon(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(24, 24);
}

void GaugeIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintGauge(p, size());
}

} // namespace corvalen::app
