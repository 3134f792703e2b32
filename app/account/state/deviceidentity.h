#pragma once

#include <QCoro/QCoroTask>

#include "app/foundation/deviceidentity.h"

namespace corvalen::app {

// Reads the stored "deviceID" and the platform's device information and sets the device
// id: the stored id, else the MD5 of the machine identifier, else the MD5 of random bytes
// (kept for this process only). Then sets the device identity and the OS version, and hands
// the app's identity (with the VPN service's global mode and the country values) to the
// log context and the default analytics parameters. Reports no failure: an unreadable
// stored id counts as none, unreadable device information as empty values.
QCoro::Task<void> initDeviceIdentity();

} // namespace corvalen::app
