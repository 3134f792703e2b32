#pragma once

#include <QByteArray>
#include <QString>

namespace corvalen::app::detail {

// The markup as libxml2 is given it, in UTF-8: each start tag with at most 32 attributes
// (counted over the first MiB, so that a crowded element does not push the text out), then
// at most 48 KiB, never cut inside a character. Any thread.
QByteArray boundedHtmlMarkup(const QString &html);

} // namespace corvalen::app::detail
