#pragma once

#include <optional>

#include <QString>

namespace corvalen::app::detail {

// An integer as menu data writes it: an optional sign, then decimal digits, or "0x" and
// hexadecimal digits; surrounding blanks are ignored. None for anything else.
std::optional<qint64> parseMenuInteger(const QString &text);

// The configuration key holding the link an entry named `route` stands for; nullptr when
// the route is no link entry.
const char *menuLinkConfigKey(const QString &route);

} // namespace corvalen::app::detail
