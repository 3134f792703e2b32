#pragma once

#include "toolkit/ui/theme.h"

namespace corvalen::app {

class BrandTheme;

// The font the product names, then the closest Debian font (URW Gothic, package
// fonts-urw-base35), then any sans-serif.
QStringList appFontFamilies();

// The app theme for a brand: text, accent, dialogs, buttons, tabs and selection controls.
toolkit::AppTheme buildAppTheme(const BrandTheme &brand);

// The page background a brand offers: its image, else its panel colour.
toolkit::Background pageBackgroundOf(const BrandTheme &brand);

} // namespace corvalen::app
