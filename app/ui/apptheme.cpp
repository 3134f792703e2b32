/*
 * Derives fonts, text colours and control styling from a brand. Two questions recur: whether it is
 * the second brand, which gets dark text on light fields, and whether a colour has enough contrast
 * with its background. readableOn settles the latter, and the other colour helpers build on it.
 * buildAppTheme gathers the results in a plain value, so a theme built earlier does not follow a
 * later change of brand.
 */
#include "app/ui/apptheme.h"

#include <algorithm>

#include <QPainter>
#include <QPalette>
#include <QWidget>

#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"

namespace corvalen::app {

namespace {

// The usual minimum contrast for body text. Keep it equal to the default ratio of readableOn,
// which textOnAccent falls back to.
constexpr qreal kReadable = 4.5;
// On the product's background picture, measured against its panel colour.
constexpr qreal kReadableOnPicture = 5.5;

QString uiImage(const QString &name)
{
    return assetFile(QStringLiteral("assets/images/ui/") + name);
}

} // namespace

QStringList appFontFamilies()
{
    // Order matters: Qt takes the first family that is installed.
    return {QStringLiteral("Century Gothic"), QStringLiteral("URW Gothic"),
            QStringLiteral("sans-serif")};
}

QFont appFont(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies(appFontFamilies());
    // Must be above zero; QFont rejects other sizes with a warning and keeps the old one.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont appFont(const QFont &base, int pixelSize, bool bold)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    // Works on a copy of the widget's palette, so its other roles survive. setColor without a
    // group covers all groups, so the widget shows this colour when disabled too.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QColor readableOnPage(const QColor &color, const BrandTheme &brand)
{
    // A colour with a contrast of 5 is kept for the second brand but shaded for the product, which
    // asks for 5.5.
    return readableOn(color, QColor::fromRgba(brand.panel()),
                      brand.isSecondBrand() ? kReadable : kReadableOnPicture);
}

QColor readableOn(const QColor &color, const QColor &background, qreal ratio)
{
    // A colour that already passes comes back untouched.
    if (toolkit::contrastRatio(color, background) >= ratio)
        return color;
    // Walk the lightness away from the background's side until the text reads.
    const bool darken = toolkit::contrastRatio(Qt::black, background) >=
                        toolkit::contrastRatio(Qt::white, background);
    // Changing only the HSL lightness keeps hue and saturation. A grey has hue -1, which fromHslF
    // accepts.
    QColor c = color.toHsl();
    // A hundred steps of 0.01 span the whole lightness range. On white, a lightness of 0.50
    // becomes 0.49, 0.48 and so on until the ratio is met. If it never is, the walk ends close to
    // black or white.
    for (int step = 0; step < 100; ++step) {
        const qreal l = std::clamp(c.lightnessF() + (darken ? -0.01 : 0.01), 0.0, 1.0);
        c = QColor::fromHslF(c.hslHueF(), c.hslSaturationF(), l, color.alphaF());
        if (toolkit::contrastRatio(c, background) >= ratio)
            break;
    }
    // Back to RGB, because QColor's comparison treats an HSL and an RGB colour as different.
    return c.toRgb();
}

QColor textOnAccent(const BrandTheme &brand)
{
    const QColor accent = QColor::fromRgba(brand.accent());
    const QColor own = QColor::fromRgba(brand.onAccent());
    if (toolkit::contrastRatio(own, accent) >= kReadable)
        return own;
    // The panel colour is shaded in turn when it does not read on the accent, so the result can
    // differ from both brand colours.
    return readableOn(QColor::fromRgba(brand.panel()), accent);
}

QColor accentText(const BrandTheme &brand)
{
    return readableOn(QColor::fromRgba(brand.accent()), QColor::fromRgba(brand.panel()));
}

void paintRowFocusRing(QPainter &painter, const QRectF &ring, qreal radius)
{
    // The pen is centred on the outline, so the ring reaches one pixel beyond `ring`. The
    // painter's pen and brush stay changed; a caller that needs its own must save and restore
    // them.
    painter.setPen(QPen(accentText(*brandTheme()), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, radius, radius);
}

toolkit::AppTheme buildAppTheme(const BrandTheme &brand)
{
    toolkit::AppTheme t;
    const bool second = brand.isSecondBrand();
    const QColor panel = QColor::fromRgba(brand.panel());
    t.fontFamilies = appFontFamilies();
    t.textColor = second ? QColor::fromRgba(0xFF000000) : QColor::fromRgba(0xFFFFFFFF);
    t.mutedText = second ? QColor::fromRgba(0xFF5F6368) : QColor::fromRgba(0xFFB4C0CE);
    t.disabledText = second ? QColor::fromRgba(0xFF8A8A8E) : QColor::fromRgba(0xFF7C8A9B);
    t.surface = panel;
    t.inputFill = second ? QColor(Qt::white) : QColor::fromRgba(0xFF1F3044);
    t.inputBorder = second ? QColor::fromRgba(0xFFC7C7CC) : QColor::fromRgba(0xFF3E5570);
    t.alternateFill = second ? QColor::fromRgba(0xFFF7F7FA) : QColor::fromRgba(0xFF243A52);
    t.accent = QColor::fromRgba(brand.accent());
    t.onAccent = textOnAccent(brand);
    t.accentText = accentText(brand);
    t.dialogBackground = second ? QColor(Qt::white) : QColor::fromRgba(0xFF444F63);
    t.dialogText = second ? QColor(Qt::black) : QColor(Qt::white);
    t.dialogRadius = 8;
    t.dialogSurfaceTint = false;
    t.filledButtonShape = second ? toolkit::BoxShape::rounded(8) : toolkit::BoxShape::stadium();
    t.filledButtonBorderWidth = 1.7;
    t.filledButtonMinHeight = 50;
    t.textButtonPressedOverlay =
        second ? QColor::fromRgba(0x12000000) : QColor::fromRgba(0x33FFFFFF);
    // Reads t.textColor, and borderColor below reads t.accent, so both must be assigned first.
    t.tabUnselected = second ? QColor(Qt::black) : t.textColor;
    t.tabLabelSize = 16;
    t.tabIndicatorWidth = 4;
    t.selectionOutline = QColor::fromRgba(0xFF9E9E9E);
    t.scrollHandle = second ? QColor::fromRgba(0x66000000) : QColor::fromRgba(0x66FFFFFF);
    t.borderColor = second ? t.accent : QColor::fromRgba(0xFF0EBA6C);
    t.borderWidth = 1;
    // White round the product's dark pages, black round the second brand's light ones.
    t.focusRingOuter = second ? QColor(Qt::black) : QColor(Qt::white);
    t.focusRingInner = second ? QColor(Qt::white) : QColor(Qt::black);
    // Each brand folder name needs its own three images: check_, switch_off_ and switch_on_
    // followed by that name and .svg.
    const QString folder = brand.folderName();
    t.checkMarkImage = uiImage(QStringLiteral("check_") + folder + QStringLiteral(".svg"));
    t.switchOffImage = uiImage(QStringLiteral("switch_off_") + folder + QStringLiteral(".svg"));
    t.switchOnImage = uiImage(QStringLiteral("switch_on_") + folder + QStringLiteral(".svg"));
    t.changeAnimation = std::chrono::milliseconds(200);
    return t;
}

toolkit::Background pageBackgroundOf(const BrandTheme &brand)
{
    if (!brand.backgroundImage().isEmpty())
        return toolkit::Background::ofImage(assetFile(brand.backgroundImage()));
    return toolkit::Background::ofColor(QColor::fromRgba(brand.panel()));
}

} // namespace corvalen::app
