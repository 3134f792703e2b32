#pragma once

#include <optional>

#include <QVariantMap>

#include "app/account/state/phonevalue.h"

namespace corvalen::app {

// The phone value of the "code" and "register" routes, built from the texts "phone",
// "dialCode" and "isoCode": the dial code gains "+", a national number is put behind it,
// and an international number ("+" first) finds its dial code and, when none is given,
// its country through the phone number table. None when "phone" is absent or already a
// whole value (a map), which the route then passes on as it is.
std::optional<PhoneValue> phoneNumberFromRouteArgs(const QVariantMap &args);

} // namespace corvalen::app
