#pragma once

#include <chrono>

#include <QColor>
#include <QFont>
#include <QGradientStops>
#include <QPointF>
#include <QString>
#include <QStringList>

class QPainter;
class QRect;
class QWidget;

namespace corvalen::toolkit {

// A fill for a box: nothing, a colour, a linear gradient (start and end relative to the
// box, 0..1) or an image scaled to cover the box without repeating.
struct Background {
    enum class Kind { None, Color, Gradient, Image };
    Kind kind = Kind::None;
    QColor color;
    QGradientStops stops;
    QPointF start{0, 0};
    QPointF end{0, 1};
    QString imagePath;

    static Background ofColor(QColor c);
    static Background ofGradient(QGradientStops stops, QPointF start = {0, 0}, QPointF end = {0, 1});
    static Background ofImage(QString path);
    bool isNone() const { return kind == Kind::None; }
    void paint(QPainter &painter, const QRect &box) const;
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

// The app theme: what the app root sets once for the whole screen tree.
struct AppTheme {
    QStringList fontFamilies{QStringLiteral("sans-serif")};
    QColor textColor = Qt::black;
    QColor accent = QColor::fromRgba(0xFF2196F3);
    QColor onAccent = Qt::white;
    QColor dialogBackground = Qt::white;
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
    QColor borderColor = Qt::transparent;
    qreal borderWidth = 0;
    std::chrono::milliseconds changeAnimation{200};

    // The theme font at a pixel size and weight.
    QFont font(int pixelSize, QFont::Weight weight = QFont::Normal) const;

    // The theme of the nearest widget that has one (the default theme when none).
    static const AppTheme &of(const QWidget *context);
    // Gives `root` and everything below it this theme (font and palette included).
    static void apply(QWidget *root, const AppTheme &theme);
};

} // namespace corvalen::toolkit
