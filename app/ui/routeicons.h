#pragma once

#include <optional>

#include <QString>

#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

// The icon of a route name for the brand in force, else the name read as a code point
// (decimal, or hexadecimal after "0x"), else none.
std::optional<toolkit::Icon> iconForRoute(const QString &name);

namespace detail {

// An integer as menu data writes it: an optional sign, then decimal digits, or "0x" and
// hexadecimal digits; surrounding blanks are ignored. None for anything else.
std::optional<qint64> parseMenuInteger(const QString &text);

} // namespace detail

} // namespace corvalen::app
