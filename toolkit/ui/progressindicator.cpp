#include "toolkit/ui/progressindicator.h"

#include <algorithm>
#include <cmath>

#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <QtMath>

namespace corvalen::toolkit {

namespace {
// One turn a second in 20 steps: each frame's cost is mostly Qt's walk to the widget, not
// its pixels, so the frame rate decides what a waiting page costs (at 30 a second the
// payment page took 1.3-1.6 % of a core, the goal being 1 %).
constexpr int kTickMs = 50;
constexpr int kDegreesPerTick = 18;
constexpr int kFrames = 360 / kDegreesPerTick;
static_assert(360 % kDegreesPerTick == 0, "the turn ends where it started");
// The arc's cached frames, shared by every indicator of one look (at most a few looks
// exist at once; a 60 px indicator's 20 frames take about 290 kB).
constexpr int kMaxCachedLooks = 8;

struct ArcLook {
    QSize size;
    qreal stroke;
    QRgb color;
    qreal dpr;
    bool operator==(const ArcLook &o) const
    {
        return size == o.size && stroke == o.stroke && color == o.color && dpr == o.dpr;
    }
};

size_t qHash(const ArcLook &look, size_t seed = 0)
{
    return qHashMulti(seed, look.size.width(), look.size.height(), look.stroke, look.color,
                      look.dpr);
}

QRectF arcBox(QSize size, qreal stroke)
{
    const qreal side = std::min(size.width(), size.height()) - stroke;
    return {(size.width() - side) / 2, (size.height() - side) / 2, side, side};
}

void drawArcFrame(QPainter &p, QSize size, qreal stroke, QColor color, int angle)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(arcBox(size, stroke), -angle * 16, 270 * 16);
}

const QList<QPixmap> &arcFrames(const ArcLook &look)
{
    static QHash<ArcLook, QList<QPixmap>> cache;
    auto it = cache.find(look);
    if (it != cache.end())
        return *it;
    if (cache.size() >= kMaxCachedLooks)
        cache.clear();
    QList<QPixmap> frames;
    frames.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        QPixmap frame(look.size * look.dpr);
        frame.setDevicePixelRatio(look.dpr);
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        drawArcFrame(p, look.size, look.stroke, QColor::fromRgba(look.color), i * kDegreesPerTick);
        frames.append(frame);
    }
    return *cache.insert(look, frames);
}

// What a turn from `from` to `to` degrees changes: the sector the arc's head moves into
// and the one its tail leaves, each with the stroke and a pixel of antialiasing.
QRect changedByTurn(QSize size, qreal stroke, int from, int to)
{
    const QRectF box = arcBox(size, stroke);
    const QPointF c = box.center();
    const qreal outer = box.width() / 2 + stroke / 2 + 1;
    const qreal inner = std::max<qreal>(0, box.width() / 2 - stroke / 2 - 1);
    QRectF changed;
    // Qt's angles run counter-clockwise from three o'clock; the arc spans [-a, -a + 270].
    for (int end : {0, 270}) {
        QRectF sector;
        for (int step = 0; step <= 4; ++step) {
            const qreal deg = end - (from + (to - from) * step / 4.0);
            const qreal rad = qDegreesToRadians(deg);
            for (qreal r : {inner, outer}) {
                const QPointF p(c.x() + r * std::cos(rad), c.y() - r * std::sin(rad));
                sector = sector.isNull() ? QRectF(p, QSizeF(0.01, 0.01))
                                         : sector.united(QRectF(p, QSizeF(0.01, 0.01)));
            }
        }
        changed = changed.isNull() ? sector : changed.united(sector);
    }
    return changed.toAlignedRect().adjusted(-1, -1, 1, 1);
}
} // namespace

CircularProgress::CircularProgress(qreal strokeWidth, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_stroke(strokeWidth)
    , m_color(color)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this]() {
        const int from = m_angle;
        m_angle = (m_angle + kDegreesPerTick) % 360;
        // Only the arc's two ends change: its head's new sector and its tail's old one.
        // Painted now rather than posted: a frame is then one turn of the event loop, not
        // a timer's turn and an update's.
        repaint(changedByTurn(size(), m_stroke, from, from + kDegreesPerTick));
    });
    setAttribute(Qt::WA_TranslucentBackground);
}

void CircularProgress::setColor(QColor color)
{
    m_color = color;
    update();
}

void CircularProgress::setBackdrop(QColor color)
{
    m_backdrop = color;
    setAttribute(Qt::WA_TranslucentBackground, !color.isValid());
    setAttribute(Qt::WA_OpaquePaintEvent, color.isValid());
    update();
}

void CircularProgress::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    if (m_backdrop.isValid())
        p.fillRect(event->rect(), m_backdrop);
    if (m_angle % kDegreesPerTick != 0 || size().isEmpty()) {
        drawArcFrame(p, size(), m_stroke, m_color, m_angle);
        return;
    }
    // A blit of the cached frame, clipped to what changed.
    const QList<QPixmap> &frames =
        arcFrames({size(), m_stroke, m_color.rgba(), devicePixelRatio()});
    const QRect dirty = event->rect();
    p.drawPixmap(
        dirty, frames.at(m_angle / kDegreesPerTick),
        QRectF(dirty.topLeft() * devicePixelRatio(), dirty.size() * devicePixelRatio()).toRect());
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

ProgressBar::ProgressBar(QWidget *parent)
    : QWidget(parent)
{}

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
    m_textOnTrack = text;
    update();
}

void ProgressBar::setTextOnTrack(QColor text)
{
    m_textOnTrack = text;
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
    // The text in the fill's colour where it lies over the fill, in the track's elsewhere.
    const qreal split = width() * m_value;
    p.setClipRect(QRectF(0, 0, split, height()));
    p.setPen(m_textColor);
    p.drawText(rect(), Qt::AlignCenter, m_text);
    p.setClipRect(QRectF(split, 0, width() - split, height()));
    p.setPen(m_textOnTrack);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace corvalen::toolkit
