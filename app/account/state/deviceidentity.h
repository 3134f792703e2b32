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
// The two halves below, in order.
QCoro::Task<void> initDeviceIdentity();

// All of the above but the stored id, at once: the device id is made from the platform's
// values. For a start-up whose first screen must not wait on the secure store.
void initDeviceIdentityFromPlatform();
// Then the stored "deviceID": when one is stored (not empty) it becomes the device id, and
// the log context and the analytics defaults follow it.
QCoro::Task<void> adoptStoredDeviceId();

} // namespace corvalen::app
