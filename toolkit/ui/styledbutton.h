#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QFlags>
#include <QMargins>
#include <QSize>

#include "toolkit/ui/theme.h"

namespace corvalen::toolkit {

enum class ButtonState { Focused = 1, Pressed = 2, Hovered = 4, Disabled = 8 };
Q_DECLARE_FLAGS(ButtonStates, ButtonState)

struct BorderSide {
    QColor color = Qt::transparent;
    qreal width = 0;
    bool isVisible() const { return width > 0 && color.alpha() > 0; }
};

// How a button looks in each state, the way the toolkit's buttons take their styles:
// every property is a function of the current state set.
struct ButtonStyle {
    std::function<QColor(ButtonStates)> fill = [](ButtonStates) { return QColor(Qt::transparent); };
    std::function<QColor(ButtonStates)> foreground = [](ButtonStates) { return QColor(Qt::black); };
    // Drawn over the fill (a press highlight); transparent: none.
    std::function<QColor(ButtonStates)> overlay = [](ButtonStates s) {
        return s.testFlag(ButtonState::Pressed) ? QColor::fromRgba(0x1F000000)
                                                : QColor(Qt::transparent);
    };
    std::function<BorderSide(ButtonStates)> side = [](ButtonStates) { return BorderSide{}; };
    std::optional<QMargins> padding;
    QSize minimumSize{0, 0};
    bool fullWidth = false;
    BoxShape shape = BoxShape::rounded(4);
    QColor shadowColor = Qt::transparent;
    qreal elevation = 0;
};

// The toolkit's button, drawn from a ButtonStyle: label (bold, centred) and an optional
// icon glyph, a fill, an outline in the style's shape and a press overlay. The default
// overlay of a style is what "the toolkit's default" means.
class StyledButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit StyledButton(const QString &label = {}, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(StyledButton)

    void setButtonStyle(ButtonStyle style);
    const ButtonStyle &buttonStyle() const { return m_style; }
    void setLabelFont(int pixelSize, QFont::Weight weight = QFont::Bold);
    void setMaxLines(int lines)
    {
        m_maxLines = lines;
        updateGeometry();
    }
    // Material code point of a leading icon (0: none).
    void setIconCodePoint(char32_t codePoint, int size = 24);
    char32_t iconCodePoint() const { return m_icon; }

    // The label as it is drawn at the current width: whole when it fits, else elided.
    QString shownText() const;

    ButtonStates states() const;
    QColor currentFill() const { return m_style.fill(states()); }
    QColor currentForeground() const { return m_style.foreground(states()); }
    BorderSide currentSide() const { return m_style.side(states()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QMargins padding() const;
    // The label's advance, rounded up to whole pixels.
    int labelWidth() const;

    ButtonStyle m_style;
    int m_maxLines = 1;
    char32_t m_icon = 0;
    int m_iconSize = 24;
    bool m_hovered = false;
};

} // namespace corvalen::toolkit

Q_DECLARE_OPERATORS_FOR_FLAGS(corvalen::toolkit::ButtonStates)
