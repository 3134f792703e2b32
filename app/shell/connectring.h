#pragma once

#include <QColor>
#include <QMargins>
#include <QWidget>

#include "toolkit/ui/showngate.h"

class QPainter;
class QVariantAnimation;

namespace corvalen::app {

// The ring's period.
inline constexpr int kConnectRingPeriodMs = 3000;

// Paints `dashCount` arcs of the circle inscribed in `size`, the i-th starting at
// 2*pi*i/count + angle and sweeping pi/count - count/100 radians, with round caps.
void paintProgressRing(QPainter &painter, const QSizeF &size, const QColor &color,
                       qreal strokeWidth, qreal angle, int dashCount);

// The turning ring of dashes around the home page's connection image. While animating the
// angle runs from -pi*d to pi*d every 3 s (d = -1 when reversed); stopping leaves it where
// it is. It turns only while it is on screen (hidden, covered or minimised, nothing of it
// wakes). The child sits inside with `childPadding`.
class ConnectRing final : public QWidget {
    Q_OBJECT
public:
    ConnectRing(QColor color, int diameter, qreal ringWidth, QWidget *child, QMargins childPadding,
                int dashCount, bool animating, bool reverse, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ConnectRing)

    // Changes what a rebuild with new arguments would change.
    void update(QColor color, int dashCount, bool animating, bool reverse);
    qreal angle() const { return m_angle; }
    // In its animating mode (turning whenever it is on screen).
    bool isAnimating() const;
    // Turning now: animating and on screen.
    bool isTurning() const;
    bool isReversed() const { return m_reverse; }
    int diameter() const { return m_diameter; }
    int dashCount() const { return m_dashCount; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void restart();
    void startTurning();

    QColor m_color;
    qreal m_ringWidth;
    int m_dashCount;
    bool m_animating;
    bool m_reverse;
    qreal m_angle;
    int m_diameter;
    QVariantAnimation *m_controller;
    // Last: it goes first, before anything its callbacks use.
    toolkit::ShownGate m_gate;
};

// The small speed gauge: four coloured arcs and a blue needle, on 24 by 24.
void paintGauge(QPainter &painter, const QSizeF &size);
class GaugeIcon final : public QWidget {
    Q_OBJECT
public:
    explicit GaugeIcon(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(GaugeIcon)

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace corvalen::app
