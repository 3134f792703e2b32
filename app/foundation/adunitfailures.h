#pragma once

#include <QVariantMap>

namespace corvalen::app {

// Advertising unit id -> {"timestamp": milliseconds since the epoch of its last failed
// load}. Emptied by every configuration apply; the hub report sends it. Main thread only.
QVariantMap &failedAdUnits();

} // namespace corvalen::app
