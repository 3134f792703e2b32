#pragma once

#include <QString>

#include "app/content/state/htmlstyle.h"

namespace corvalen::app {

// The text of all text nodes of the HTML, in document order, entities decoded.
QString htmlToPlainText(const QString &html);

// Server HTML made safe and legible for QTextDocument, through libxml2's HTML parser:
// - script, style, iframe, object, embed, form (and what they hold), "on*" attributes,
//   "javascript:" links and elements hidden by a "display: none" entry of the table go;
// - what Qt's renderer cannot style from a sheet is written inline from the table: the
//   padding, border and background of blocks (as one-cell tables, the only boxes Qt
//   draws), and em font sizes as pixels (Qt sizes em against the document, not the parent);
// - the body's own box (margin, padding, background) is left to the view: Qt draws no
//   margin above the first block of a document;
// - bounded for Qt's layout, whose time doubles with each level of nested tables: the
//   markup is cut after 48 KiB, an element keeps its first 32 attributes (the rest never
//   reach libxml2, which compares each attribute with every earlier one), elements nested
//   over 96 deep show as their text, and boxes (filled or bordered blocks and tables) nest
//   at most 8 deep and within a layout budget weighed by their content; the others are
//   drawn flat (text colour and spacing kept, table cells as blocks). Past 1000 elements
//   the rest shows as text, a line per block (spans are clamped to 64 columns or rows).
// `basePx` is the renderer's default font size in pixels. Never fails: unparsable input
// gives its text.
QString prepareHtmlForView(const QString &html, const HtmlStyleTable &table, int basePx = 16);

// The entries whose selectors the pre-pass cannot apply itself (descendant, attribute or
// pseudo-class selectors), for the renderer's own style sheet: Qt's sheet matching costs
// a quarter of its import, and everything else is already written inline.
HtmlStyleTable htmlStylesLeftToRenderer(const HtmlStyleTable &table);

// The style of the body element: every entry of `table` that matches it, merged in order.
HtmlStyle htmlBodyStyle(const HtmlStyleTable &table);

} // namespace corvalen::app
