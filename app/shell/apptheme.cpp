/*
 * Turns a brand's colours and its second-brand flag into the toolkit theme and the page
 * background. Nothing is kept between calls, so a changed brand shows only once both are built
 * again.
 */
#include "app/shell/apptheme.h"

#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"

namespace corvalen::app {

QStringList appFontFamilies()
{
    return {QStringLiteral("Century Gothic"), QStringLiteral("URW Gothic"), QStringLiteral("sans-serif")};
}

toolkit::AppTheme buildAppTheme(const BrandTheme &brand)
{
    toolkit::AppTheme t;
    // This flag picks the black-on-white set or the light-on-dark one, so text, dialog background,
    // pressed overlay and unselected tabs must change together to stay readable.
    const bool second = brand.isSecondBrand();
    t.fontFamilies = appFontFamilies();
    t.textColor = second ? QColor::fromRgba(0xFF000000) : QColor::fromRgba(0xFFFFFFFF);
    t.accent = QColor::fromRgba(brand.accent());
    t.onAccent = QColor::fromRgba(brand.onAccent());
    t.dialogBackground = second ? QColor(Qt::white) : QColor::fromRgba(0xFF444F63);
    t.dialogRadius = 8;
    t.dialogSurfaceTint = false;
    t.filledButtonShape = second ? toolkit::BoxShape::rounded(8) : toolkit::BoxShape::stadium();
    t.filledButtonBorderWidth = 1.7;
    t.filledButtonMinHeight = 50;
    // The top byte is the alpha: 0x12 is 18 of 255, about 7% black, and 0x33 is 51 of 255, 20%
    // white.
    t.textButtonPressedOverlay = second ? QColor::fromRgba(0x12000000) : QColor::fromRgba(0x33FFFFFF);
    t.tabUnselected = second ? QColor(Qt::black) : t.textColor;
    t.tabLabelSize = 16;
    t.tabIndicatorWidth = 4;
    t.selectionOutline = QColor::fromRgba(0xFF9E9E9E);
    if (!second) {
        t.borderColor = QColor::fromRgba(0xFF0EBA6C);
        t.borderWidth = 1;
    } else {
        t.borderColor = t.accent;
        t.borderWidth = 1;
    }
    t.changeAnimation = std::chrono::milliseconds(200);
    return t;
}

toolkit::Background pageBackgroundOf(const BrandTheme &brand)
{
    // Only an empty image name selects the panel colour.
    if (!brand.backgroundImage().isEmpty())
        return toolkit::Background::ofImage(assetFile(brand.backgroundImage()));
    return toolkit::Background::ofColor(QColor::fromRgba(brand.panel()));
}

} // namespace corvalen::app
