#include "toolkit/ui/progressindicator.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace corvalen::toolkit {

namespace {
// 30 frames a second: as smooth to the eye as 60 at half the repaints of a busy page.
constexpr int kTickMs = 33;
constexpr int kDegreesPerTick = 12;
} // namespace

CircularProgress::CircularProgress(qreal strokeWidth, QColor color, QWidget *parent)
    : QWidget(parent), m_stroke(strokeWidth), m_color(color), m_timer(new QTimer(this))
{
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this]() {
        m_angle = (m_angle + kDegreesPerTick) % 360;
        update();
    });
    setAttribute(Qt::WA_TranslucentBackground);
}

void CircularProgress::setColor(QColor color)
{
    m_color = color;
    update();
}

void CircularProgress::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height()) - m_stroke;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(QPen(m_color, m_stroke, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(box, -m_angle * 16, 270 * 16);
}

void CircularProgress::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void CircularProgress::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

ProgressBar::ProgressBar(QWidget *parent) : QWidget(parent) {}

void ProgressBar::setValue(qreal value)
{
    m_value = std::clamp(value, 0.0, 1.0);
    update();
}

void ProgressBar::setText(const QString &text)
{
    m_text = text;
    update();
}

void ProgressBar::setColors(QColor fill, QColor track, QColor text)
{
    m_fill = fill;
    m_track = track;
    m_textColor = text;
    update();
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.setClipPath(clip);
    p.fillRect(rect(), m_track);
    p.fillRect(QRectF(0, 0, width() * m_value, height()), m_fill);
    p.setClipping(false);
    p.setPen(m_textColor);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace corvalen::toolkit
