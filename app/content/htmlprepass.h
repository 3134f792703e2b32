#pragma once

#include <QString>

#include "app/content/htmlstyle.h"

namespace corvalen::app {

// Server HTML made safe and legible for QTextDocument, through libxml2's HTML parser:
// - script, style, iframe, object, embed, form (and what they hold), "on*" attributes,
//   "javascript:" links and elements hidden by a "display: none" entry of the table go;
// - what Qt's renderer cannot style from a sheet is written inline from the table: the
//   padding, border and background of blocks (as one-cell tables, the only boxes Qt
//   draws), and em font sizes as pixels (Qt sizes em against the document, not the parent).
// `basePx` is the body's font size in pixels. Never fails: unparsable input gives its text.
QString prepareHtmlForView(const QString &html, const HtmlStyleTable &table, int basePx = 16);

} // namespace corvalen::app
