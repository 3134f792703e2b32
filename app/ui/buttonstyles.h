#pragma once

#include <optional>

#include <QColor>
#include <QMargins>
#include <QSize>

#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

class BrandTheme;

// The base button style, by state: white fill, black text, no overlay and `focusSide` as
// outline while focused; a grey outline while disabled; otherwise `background`,
// `foreground` and a 1-wide outline in the product accent (product brand) or none
// (second brand). No shadow, no elevation.
toolkit::ButtonStyle buildButtonStyle(const BrandTheme &brand, QColor background, QColor foreground,
                                      toolkit::BorderSide focusSide, QSize minimumSize,
                                      bool fullWidth, toolkit::BoxShape shape,
                                      std::optional<QMargins> padding = std::nullopt);

// The brand's shape (stadium or radius 8) and focus outline (1.7 in the accent).
toolkit::BoxShape brandButtonShape(const BrandTheme &brand);
toolkit::BorderSide brandFocusSide(const BrandTheme &brand);

toolkit::ButtonStyle dangerButtonStyle(const BrandTheme &brand);
toolkit::ButtonStyle secondaryButtonStyle(const BrandTheme &brand);
// The corner radius of the home page's header cells (timer, check-in, share, plan state):
// one shape for the row, whatever the button style's own.
inline constexpr qreal kHomeCellRadius = 8;
toolkit::ButtonStyle primaryButtonStyle(const BrandTheme &brand);
toolkit::ButtonStyle compactSecondaryButtonStyle(const BrandTheme &brand);

// The filled button of the app theme (accent fill, accent border 1.7, brand shape, 50
// high) and the text button (accent label, the theme's pressed overlay).
toolkit::ButtonStyle filledButtonStyle(const BrandTheme &brand, bool fullWidth);
toolkit::ButtonStyle textButtonStyle(const BrandTheme &brand, QColor label);

} // namespace corvalen::app
