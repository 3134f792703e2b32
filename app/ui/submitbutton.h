#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

namespace corvalen::toolkit {
class AnimationController;
class CircularProgress;
} // namespace corvalen::toolkit

namespace corvalen::app {

// Widths of the submit button: full, and shrunk into a spinner.
inline constexpr double kSubmitFullWidth = 400;
inline constexpr double kSubmitBusyWidth = 50;
// The share of the controller's run in which the button shrinks.
inline constexpr double kSubmitShrinkEnd = 0.15;

// A box to draw instead of the default fill and outline.
struct SubmitDecoration {
    QColor fill;
    QColor border = Qt::transparent;
    qreal borderWidth = 0;
    qreal radius = 8;
};

// The submit button that shrinks into a spinner while its caller is busy: the caller's
// controller, from 0 to 0.15, narrows it from 400 to 50; above 75 wide it shows its
// label, at 75 or less a spinner. A press calls `onPressed`, busy or not.
class SubmitButton final : public QAbstractButton {
    Q_OBJECT
public:
    SubmitButton(QString label, std::function<void()> onPressed,
                 toolkit::AnimationController *controller, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(SubmitButton)

    void setFontSize(int size);
    void setDecoration(std::optional<SubmitDecoration> decoration);
    void setTextColor(std::optional<QColor> color);
    // A primary action keeps its fill while focused and shows the focus as an outline in the
    // page's text colour, instead of turning white like a secondary button.
    void setFilledWhenFocused(bool filled);

    double currentWidth() const { return m_width; }
    bool showsLabel() const { return m_width > 75; }
    bool showsSpinner() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void follow(double controllerValue);
    void placeSpinner();

    QPointer<toolkit::AnimationController> m_controller;
    std::function<void()> m_onPressed;
    int m_fontSize = 20;
    std::optional<SubmitDecoration> m_decoration;
    std::optional<QColor> m_textColor;
    bool m_filledWhenFocused = false;
    double m_width = kSubmitFullWidth;
    toolkit::CircularProgress *m_spinner;
};

// The width animation: 400 down to 50 over the first 15 % of the controller's run.
double submitButtonWidth(double controllerValue);

} // namespace corvalen::app
