#pragma once

#include <chrono>
#include <memory>

#include <QColor>
#include <QFont>
#include <QGradientStops>
#include <QPalette>
#include <QPointF>
#include <QString>
#include <QStringList>

class QImage;
class QPainter;
class QRect;
class QWidget;

namespace corvalen::toolkit {

// A fill for a box: nothing, a colour, a linear gradient (start and end relative to the
// box, 0..1) or an image scaled to cover the box without repeating. An image is decoded at
// its first paint and shared with every other fill of the same file (toolkit/image).
struct Background {
    enum class Kind { None, Color, Gradient, Image };
    Kind kind = Kind::None;
    QColor color;
    QGradientStops stops;
    QPointF start{0, 0};
    QPointF end{0, 1};
    QString imagePath;

    static Background ofColor(QColor c);
    static Background ofGradient(QGradientStops stops, QPointF start = {0, 0},
                                 QPointF end = {0, 1});
    static Background ofImage(QString path);
    bool isNone() const { return kind == Kind::None; }
    // Whether paint() covers the whole box with opaque colour (for an image, as its file's
    // header says).
    bool isOpaque() const;
    void paint(QPainter &painter, const QRect &box) const;

private:
    // Held once painted; the path it was decoded from.
    mutable std::shared_ptr<const QImage> m_image;
    mutable QString m_imageOf;
};

// The outline of a box: a stadium (fully rounded ends), a rectangle with round corners of
// `radius`, or a circle.
struct BoxShape {
    enum class Kind { Stadium, Rounded, Circle };
    Kind kind = Kind::Rounded;
    qreal radius = 0;

    static BoxShape stadium() { return {Kind::Stadium, 0}; }
    static BoxShape rounded(qreal r) { return {Kind::Rounded, r}; }
    static BoxShape circle() { return {Kind::Circle, 0}; }
    qreal radiusFor(const QRectF &box) const;
};

// The app theme: what the app root sets once for the whole screen tree. Widgets below the
// root read it the Qt way, through the palette and the style sheet that apply() derives
// from it; nothing looks the theme up by widget.
struct AppTheme {
    QStringList fontFamilies{QStringLiteral("sans-serif")};
    QColor textColor = Qt::black;
    // Text that matters less (hints, placeholders); still readable on `surface`.
    QColor mutedText = QColor::fromRgba(0xFF5F6368);
    QColor disabledText = QColor::fromRgba(0xFF80868B);
    // What the page shows behind its content where no image covers it.
    QColor surface = Qt::white;
    // Fill, outline and alternate row of text fields and lists.
    QColor inputFill = Qt::white;
    QColor inputBorder = QColor::fromRgba(0xFF9E9E9E);
    QColor alternateFill = QColor::fromRgba(0xFFF5F5F5);
    QColor accent = QColor::fromRgba(0xFF2196F3);
    QColor onAccent = Qt::white;
    // The accent where it is a text colour on `surface` (titles, selected tabs).
    QColor accentText = QColor::fromRgba(0xFF1565C0);
    QColor dialogBackground = Qt::white;
    QColor dialogText = Qt::black;
    qreal dialogRadius = 8;
    bool dialogSurfaceTint = false;
    BoxShape filledButtonShape = BoxShape::stadium();
    qreal filledButtonBorderWidth = 1.7;
    int filledButtonMinHeight = 50;
    QColor textButtonPressedOverlay = QColor::fromRgba(0x33FFFFFF);
    QColor tabUnselected = Qt::black;
    int tabLabelSize = 16;
    int tabIndicatorWidth = 4;
    QColor selectionOutline = QColor::fromRgba(0xFF9E9E9E);
    QColor scrollHandle = QColor::fromRgba(0x809E9E9E);
    QColor borderColor = Qt::transparent;
    qreal borderWidth = 0;
    // The focus ring's two bands (FocusRing): the outer one reads on the pages, the inner
    // one is its opposite in lightness.
    QColor focusRingOuter = Qt::black;
    QColor focusRingInner = Qt::white;
    // Images a style sheet names (files, not asset paths): the check mark drawn on the
    // accent, and the switch track with its knob, off and on. Empty: a plain indicator.
    QString checkMarkImage;
    QString switchOffImage;
    QString switchOnImage;
    std::chrono::milliseconds changeAnimation{200};

    // The theme font at a pixel size and weight.
    QFont font(int pixelSize, QFont::Weight weight = QFont::Normal) const;
    // Every role of every colour group, so that no control falls back to the platform's
    // colours (white fields under white text).
    QPalette palette() const;
    // The controls a palette alone does not shape: text fields, lists, check boxes,
    // switches (a QCheckBox whose property "switch" is true), tabs, scroll bars, tool tips
    // and menus, with their focus, selected and disabled states.
    QString styleSheet() const;

    // Gives `root` and everything below it this theme: font, palette and style sheet.
    static void apply(QWidget *root, const AppTheme &theme);
};

// Marks a check box to be drawn as a switch by the app theme.
void makeSwitch(QWidget *checkBox);

// WCAG contrast ratio of two opaque colours (1 to 21).
qreal contrastRatio(const QColor &a, const QColor &b);

} // namespace corvalen::toolkit
