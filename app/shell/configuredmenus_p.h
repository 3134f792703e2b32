#pragma once

#include <optional>

#include <QString>
#include <QVariant>

#include "app/ui/routeicons.h"

namespace corvalen::app::detail {

// The text form of a configured value: numbers as their shortest decimal text, lists and
// maps as compact JSON, none as the empty text.
QString menuValueText(const QVariant &value);

// The configuration key holding the link an entry named `route` stands for; nullptr when
// the route is no link entry.
const char *menuLinkConfigKey(const QString &route);

} // namespace corvalen::app::detail
