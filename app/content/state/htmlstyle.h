#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QColor>
#include <QString>

namespace corvalen::app {

class BrandTheme;

struct HtmlBox {
    std::optional<int> top, right, bottom, left;
};

// One entry of the style table; unset properties are left to what matched before.
struct HtmlStyle {
    HtmlBox margin;
    HtmlBox padding;
    std::optional<int> paddingInlineStart;
    std::optional<QColor> color;
    std::optional<QColor> background;
    std::optional<int> borderWidth;
    std::optional<QColor> borderColor;
    // Relative to the parent element's font size.
    std::optional<double> fontSizeEm;
    // An absolute size, as the callers' overrides give it ("font size 20 pixels"); wins
    // over fontSizeEm when both are set.
    std::optional<double> fontSizePx;
    // CSS weight: 400 normal, 700 bold.
    std::optional<int> fontWeight;
    std::optional<double> lineHeight;
    bool displayNone = false;
    std::optional<Qt::Alignment> textAlign;

    // The declarations as CSS, e.g. "margin-top: 0px; color: #000000".
    QString toCss() const;
};

// Selector text -> style, in order; a selector appears at most once.
using HtmlStyleTable = std::vector<std::pair<QString, HtmlStyle>>;

// The theme colours of the table: primary is the brand accent; the app's theme sets no
// dark or light primary, so they stay Material's blue pair.
struct HtmlThemeColors {
    QColor primary;
    QColor primaryDark = QColor(0x19, 0x76, 0xD2);
    QColor primaryLight = QColor(0xBB, 0xDE, 0xFB);
};
HtmlThemeColors htmlThemeColors(const BrandTheme &brand);

// The 25 built-in entries with the theme's colours.
HtmlStyleTable builtinHtmlStyles(const HtmlThemeColors &theme);

// The built-in table with `overrides` merged: a known selector's style is replaced whole
// in its place, a new one is appended.
HtmlStyleTable mergedHtmlStyles(const HtmlThemeColors &theme, const HtmlStyleTable &overrides = {});

// The table as one style sheet, entries in order.
QString htmlStyleSheet(const HtmlStyleTable &table);

} // namespace corvalen::app
