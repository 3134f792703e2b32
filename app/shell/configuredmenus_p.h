#pragma once

#include <optional>

#include <QString>
#include <QVariant>

namespace corvalen::app::detail {

// An integer as menu data writes it: an optional sign, then decimal digits, or "0x" and
// hexadecimal digits; surrounding blanks are ignored. None for anything else.
std::optional<qint64> parseMenuInteger(const QString &text);

// The text form of a configured value: numbers as their shortest decimal text, lists and
// maps as compact JSON, none as the empty text.
QString menuValueText(const QVariant &value);

// The configuration key holding the link an entry named `route` stands for; nullptr when
// the route is no link entry.
const char *menuLinkConfigKey(const QString &route);

} // namespace corvalen::app::detail
