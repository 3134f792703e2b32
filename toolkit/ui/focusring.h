#pragma once

#include <QColor>
#include <QFocusFrame>

namespace corvalen::toolkit {

// The one focus indicator of the app: a ring of two bands, `outer` round the control and
// `inner` at its edge, drawn over the control and whatever lies next to it, clipped where
// the control's parents clip it. Two bands far apart in lightness keep 3:1 against any
// colour on one of them. It follows its widget (QFocusFrame) and passes the mouse through;
// assistive tools do not see it. Main thread only.
class FocusRing final : public QFocusFrame {
    Q_OBJECT
public:
    explicit FocusRing(QWidget *parent = nullptr);
    ~FocusRing() override;
    Q_DISABLE_COPY_MOVE(FocusRing)

    // Each band's width in pixels.
    static constexpr int kBand = 2;

    void setColors(QColor outer, QColor inner);
    QColor outerColor() const { return m_outer; }
    QColor innerColor() const { return m_inner; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_outer = Qt::black;
    QColor m_inner = Qt::white;
};

} // namespace corvalen::toolkit
