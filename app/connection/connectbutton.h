#pragma once

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

namespace corvalen::app {

inline constexpr int kConnectGlowSpread = 10;
inline constexpr int kConnectButtonRadius = 150;
// Changes of the glow's colour and blur take this long.
inline constexpr int kConnectGlowAnimationMs = 300;

// The round, glowing connect button: a circle `size` across holding `child`, with a glow
// of the given colour, blur and a spread of 10 around it. The widget is large enough for
// the glow at its widest. A click is the tap. Main thread only.
class ConnectButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ConnectButton(int size, QWidget *child = nullptr, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ConnectButton)

    void setGlow(QColor color, qreal blur);
    QColor glowColor() const { return m_glowColor; }
    qreal glowBlur() const { return m_glowBlur; }
    // The blur drawn now; it reaches glowBlur() once the change has run its course.
    qreal paintedGlowBlur() const { return m_paintBlur; }
    int buttonSize() const { return m_size; }
    QWidget *child() const { return m_child; }
    // The circle's rectangle inside the widget.
    QRect circleRect() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void focusChanged(bool focused);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    int m_size;
    QWidget *m_child;
    QColor m_glowColor = Qt::transparent;
    qreal m_glowBlur = 0;
    QColor m_paintColor = Qt::transparent;
    qreal m_paintBlur = 0;
    QVariantAnimation *m_glowAnimation;
};

} // namespace corvalen::app
