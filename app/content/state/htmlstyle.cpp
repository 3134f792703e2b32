/*
 * Builds the table of selectors and styles that dresses HTML content, and turns such a table into
 * CSS text. Theme colours go into the built-in table, a caller's overrides are merged over it by
 * selector, and the sheet writer prints one rule per entry in table order. A style is a set of
 * optional values: an unset one produces no declaration, so it leaves that property to other
 * rules. Order carries meaning throughout, since between CSS rules of equal specificity the later
 * one wins.
 */
#include "app/content/state/htmlstyle.h"

#include <algorithm>

#include <QStringList>

#include "app/foundation/brandtheme.h"

namespace corvalen::app {

namespace {

// Sets each side explicitly, so a 0 here is a real value that gets written as "0px", unlike a side
// left unset.
HtmlBox htmlStyleAll(int px)
{
    return {px, px, px, px};
}

HtmlStyle htmlStyleText(QColor color)
{
    HtmlStyle s;
    s.color = color;
    return s;
}

// The border is fixed at 1 px; margin and padding stay unset, so an element that also has the base
// alert class keeps the spacing from there.
HtmlStyle htmlStyleAlert(QColor color, QColor background, QColor border)
{
    HtmlStyle s;
    s.color = color;
    s.background = background;
    s.borderWidth = 1;
    s.borderColor = border;
    return s;
}

HtmlStyle htmlStyleFont(double em)
{
    HtmlStyle s;
    s.fontSizeEm = em;
    return s;
}

HtmlStyle htmlStyleAlign(Qt::Alignment align)
{
    HtmlStyle s;
    s.textAlign = align;
    return s;
}

// Appends one declaration per side that has a value: a box with only its bottom set to 30 adds
// just "padding-bottom: 30px" when the property is "padding".
void htmlStyleBox(QStringList &out, const char *property, const HtmlBox &box)
{
    const std::pair<const char *, std::optional<int>> sides[] = {
        {"top", box.top}, {"right", box.right}, {"bottom", box.bottom}, {"left", box.left}};
    for (const auto &[side, value] : sides)
        if (value)
            out << QStringLiteral("%1-%2: %3px")
                       .arg(QLatin1String(property), QLatin1String(side))
                       .arg(*value);
}

// Horizontal centre is tested first, then right; a value with neither flag is written as left.
QString htmlStyleAlignName(Qt::Alignment align)
{
    if (align & Qt::AlignHCenter)
        return QStringLiteral("center");
    if (align & Qt::AlignRight)
        return QStringLiteral("right");
    return QStringLiteral("left");
}

} // namespace

// Joins the declarations with "; " and puts none after the last; a style with nothing set gives an
// empty string.
QString HtmlStyle::toCss() const
{
    QStringList out;
    htmlStyleBox(out, "margin", margin);
    htmlStyleBox(out, "padding", padding);
    if (paddingInlineStart)
        out << QStringLiteral("padding-inline-start: %1px").arg(*paddingInlineStart);
    // QColor::name() yields #rrggbb, so an alpha value does not reach the sheet.
    if (color)
        out << QStringLiteral("color: ") + color->name();
    if (background)
        out << QStringLiteral("background-color: ") + background->name();
    // The width decides whether there is a border: a colour alone writes nothing, and a width
    // alone is drawn in black.
    if (borderWidth)
        out << QStringLiteral("border: %1px solid %2")
                   .arg(*borderWidth)
                   .arg(borderColor.value_or(QColor(Qt::black)).name());
    // A pixel size takes precedence over an em size, so at most one font-size is written.
    if (fontSizePx)
        out << QStringLiteral("font-size: %1px").arg(*fontSizePx);
    else if (fontSizeEm)
        out << QStringLiteral("font-size: %1em").arg(*fontSizeEm);
    if (fontWeight)
        out << QStringLiteral("font-weight: %1").arg(*fontWeight);
    // For example, 1.38 becomes "line-height: 138%".
    if (lineHeight)
        // A plain multiple, written the way Qt's renderer reads it.
        out << QStringLiteral("line-height: %1%").arg(qRound(*lineHeight * 100));
    if (displayNone)
        out << QStringLiteral("display: none");
    if (textAlign)
        out << QStringLiteral("text-align: ") + htmlStyleAlignName(*textAlign);
    return out.join(QStringLiteral("; "));
}

// Fills in the primary colour only; the other theme colours keep the defaults of HtmlThemeColors.
HtmlThemeColors htmlThemeColors(const BrandTheme &brand)
{
    HtmlThemeColors colors;
    colors.primary = QColor::fromRgb(brand.accent());
    return colors;
}

HtmlStyleTable builtinHtmlStyles(const HtmlThemeColors &theme)
{
    HtmlStyleTable table;
    table.reserve(25);
    HtmlStyle body;
    body.margin = htmlStyleAll(0);
    body.color = QColor(0x00, 0x00, 0x00);
    body.lineHeight = 1.38;
    table.emplace_back(QStringLiteral("body"), body);
    table.emplace_back(QStringLiteral("a"), htmlStyleText(theme.primary));
    HtmlStyle lists;
    lists.paddingInlineStart = 15;
    table.emplace_back(QStringLiteral("ul, ol"), lists);
    HtmlStyle item;
    item.margin = {0, 0, 5, 0};
    table.emplace_back(QStringLiteral("li"), item);
    HtmlStyle hidden;
    hidden.displayNone = true;
    table.emplace_back(QStringLiteral(".d-none"), hidden);
    // Only the bottom is assigned, so the other three paddings stay unset and are not forced to 0.
    HtmlStyle rowChild;
    rowChild.padding.bottom = 30;
    table.emplace_back(QStringLiteral(".row>*"), rowChild);
    table.emplace_back(QStringLiteral(".h1, h1"), htmlStyleFont(1.375));
    table.emplace_back(QStringLiteral(".h2, h2"), htmlStyleFont(1.325));
    table.emplace_back(QStringLiteral(".h3, h3"), htmlStyleFont(1.3));
    table.emplace_back(QStringLiteral(".h4, h4"), htmlStyleFont(1.275));
    table.emplace_back(QStringLiteral(".h5, h5"), htmlStyleFont(1.25));
    table.emplace_back(QStringLiteral(".h6, h6"), htmlStyleFont(1));
    table.emplace_back(QStringLiteral(".text-align-center"), htmlStyleAlign(Qt::AlignHCenter));
    table.emplace_back(QStringLiteral(".text-align-right"), htmlStyleAlign(Qt::AlignRight));
    table.emplace_back(QStringLiteral(".text-align-left"), htmlStyleAlign(Qt::AlignLeft));
    // Must come before the alert variants below: they have the same specificity, so their colours
    // win by being later, while padding and margin still come from this entry.
    HtmlStyle alert = htmlStyleAlert(theme.primaryDark, theme.primaryLight, theme.primary);
    alert.padding = htmlStyleAll(16);
    alert.margin = {0, 0, 16, 0};
    table.emplace_back(QStringLiteral(".alert"), alert);
    table.emplace_back(QStringLiteral(".alert-success"),
                       htmlStyleAlert(QColor(0x00, 0x53, 0x00), QColor(0xCC, 0xE8, 0xCC),
                                      QColor(0xB3, 0xDC, 0xB3)));
    table.emplace_back(QStringLiteral(".alert-info"),
                       htmlStyleAlert(QColor(0x05, 0x51, 0x60), QColor(0xCF, 0xF4, 0xFC),
                                      QColor(0xB6, 0xEF, 0xFB)));
    table.emplace_back(QStringLiteral(".alert-warning"),
                       htmlStyleAlert(QColor(0x66, 0x4D, 0x03), QColor(0xFF, 0xF3, 0xCD),
                                      QColor(0xFF, 0xEC, 0xB5)));
    table.emplace_back(QStringLiteral(".alert-danger"),
                       htmlStyleAlert(QColor(0x84, 0x20, 0x29), QColor(0xF8, 0xD7, 0xDA),
                                      QColor(0xF5, 0xC2, 0xC7)));
    table.emplace_back(QStringLiteral(".text-primary"), htmlStyleText(theme.primary));
    table.emplace_back(QStringLiteral(".text-success"), htmlStyleText(QColor(0x19, 0x87, 0x54)));
    table.emplace_back(QStringLiteral(".text-info"), htmlStyleText(QColor(0x0D, 0xCA, 0xF0)));
    table.emplace_back(QStringLiteral(".text-warning"), htmlStyleText(QColor(0xFF, 0xC1, 0x07)));
    table.emplace_back(QStringLiteral(".text-danger"), htmlStyleText(QColor(0xDC, 0x35, 0x45)));
    return table;
}

// Selectors are compared as whole strings: an override for ".h1, h1" replaces the built-in entry,
// while one for "h1" is added as a separate entry at the end.
HtmlStyleTable mergedHtmlStyles(const HtmlThemeColors &theme, const HtmlStyleTable &overrides)
{
    HtmlStyleTable table = builtinHtmlStyles(theme);
    for (const auto &entry : overrides) {
        const QString &selector = entry.first;
        auto it = std::find_if(table.begin(), table.end(),
                               [&selector](const auto &known) { return known.first == selector; });
        // The whole style is replaced, not merged field by field, so values the override leaves
        // unset are lost from the built-in one. The entry keeps its place in the order. When a
        // selector occurs twice in the overrides, the last one wins, because appended entries are
        // searched too.
        if (it != table.end())
            it->second = entry.second;
        else
            table.push_back(entry);
    }
    return table;
}

// Selectors are copied unescaped, one rule per line; an entry with an empty style still gets a
// rule with an empty body.
QString htmlStyleSheet(const HtmlStyleTable &table)
{
    QString sheet;
    for (const auto &[selector, style] : table)
        sheet += selector + QStringLiteral(" { ") + style.toCss() + QStringLiteral(" }\n");
    return sheet;
}

} // namespace corvalen::app
