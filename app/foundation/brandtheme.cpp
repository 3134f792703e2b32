/*
 * Keeps one shared theme for the process and builds it from the app key. The first brandTheme()
 * call creates it; a later change of the app key leaves it alone until resetBrandTheme() runs.
 */
#include "app/foundation/brandtheme.h"

#include "app/foundation/buildvalues.h"

namespace corvalen::app {

namespace {

std::shared_ptr<const BrandTheme> &themeInForce()
{
    static std::shared_ptr<const BrandTheme> theme;
    return theme;
}

} // namespace

ProductTheme::ProductTheme()
    : BrandTheme(QStringLiteral("corvalen"), 0xFF0EBA6C, 0xFFFFFFFF, 0xFF122439,
                 QStringLiteral("assets/images/themes/corvalen/background.jpg"))
{}

SecondBrandTheme::SecondBrandTheme()
    : BrandTheme(QStringLiteral("ruvo"), 0xFFF8B500, 0xFF000000, 0xFFF2F2F7, QString())
{}

std::shared_ptr<const BrandTheme> brandThemeForAppKey(const QString &key)
{
    if (key == QLatin1String(kSecondBrandAppKey))
        return std::make_shared<SecondBrandTheme>();
    return std::make_shared<ProductTheme>();
}

std::shared_ptr<const BrandTheme> brandTheme()
{
    if (!themeInForce())
        return resetBrandTheme();
    return themeInForce();
}

std::shared_ptr<const BrandTheme> resetBrandTheme()
{
    // Callers still holding the earlier pointer keep that theme alive; later brandTheme() calls
    // return the new one.
    themeInForce() = brandThemeForAppKey(appKey());
    return themeInForce();
}

} // namespace corvalen::app
