#pragma once

#include <QColor>
#include <QFont>

class QPainter;
class QRectF;
class QWidget;

#include "toolkit/ui/theme.h"

namespace corvalen::app {

class BrandTheme;

// The font the product names, then the closest Debian font (URW Gothic, package
// fonts-urw-base35), then any sans-serif.
QStringList appFontFamilies();
// The app's font (its families) at `pixelSize`, bold or not.
QFont appFont(int pixelSize, bool bold = false);
// `base` at `pixelSize`, bold or not: for a widget's or painter's own font.
QFont appFont(const QFont &base, int pixelSize, bool bold = false);
// `widget`'s text in `color`: its window text and, for editors and views, its text.
void setTextColor(QWidget *widget, const QColor &color);

// The app theme for a brand: one palette and control styling for text, accent, fields,
// lists, check boxes, switches, tabs, scroll bars, dialogs and buttons.
toolkit::AppTheme buildAppTheme(const BrandTheme &brand);

// The page background a brand offers: its image, else its panel colour.
toolkit::Background pageBackgroundOf(const BrandTheme &brand);

// `color` itself when it reads on `background` (contrast 4.5:1), else the nearest shade of
// it, darker or lighter, that does.
QColor readableOn(const QColor &color, const QColor &background, qreal ratio = 4.5);
// `color` shaded to read on the brand's pages: on its panel colour, with room to spare for
// the product's background picture, which is lighter in places than the panel.
QColor readableOnPage(const QColor &color, const BrandTheme &brand);
// Labels on the accent fill: the brand's text colour where it reads on the accent, else
// the brand's panel colour (white on the product green is 2.5:1).
QColor textOnAccent(const BrandTheme &brand);
// The accent as a text colour on the brand's pages (its panel colour).
QColor accentText(const BrandTheme &brand);
// The keyboard's row in a list that rings its own current row: two pixels of the accent
// that reads on the page, round `ring` (antialiased by the caller's painter).
void paintRowFocusRing(QPainter &painter, const QRectF &ring, qreal radius);

} // namespace corvalen::app
