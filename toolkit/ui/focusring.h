#pragma once

#include <QColor>
#include <QFocusFrame>

namespace corvalen::toolkit {

// The one focus indicator of the app: a ring of two bands round the control, `inner` along
// its edge and `outer` round that, drawn over whatever lies next to it and clipped where the
// control's parents clip it (there the bands move inside the control). Two bands far apart
// in lightness: whatever the colour round the control, one of them stands out from it by
// 3:1. It follows its widget (QFocusFrame), or one painted part of it (setPart), and passes
// the mouse through; assistive tools do not see it. Main thread only.
class FocusRing final : public QFocusFrame {
    Q_OBJECT
public:
    explicit FocusRing(QWidget *parent = nullptr);
    ~FocusRing() override;
    Q_DISABLE_COPY_MOVE(FocusRing)

    // Each band's width in pixels.
    static constexpr int kBand = 2;

    void setColors(QColor outer, QColor inner);
    // The part of the widget the ring goes round, in its coordinates (a painted cell); an
    // empty one: the whole widget.
    void setPart(const QRect &part);
    QRect part() const { return m_part; }
    QColor outerColor() const { return m_outer; }
    QColor innerColor() const { return m_inner; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_outer = Qt::black;
    QColor m_inner = Qt::white;
    QRect m_part;
};

} // namespace corvalen::toolkit
