/*
 * Holds one device identity for the process; setting it replaces the whole record, and until then
 * readers see the struct's defaults.
 */
#include "app/foundation/deviceidentity.h"

namespace corvalen::app {

namespace {

DeviceIdentity &storedDeviceIdentity()
{
    static DeviceIdentity value;
    return value;
}

} // namespace

const DeviceIdentity &deviceIdentity()
{
    return storedDeviceIdentity();
}

void setDeviceIdentity(const DeviceIdentity &identity)
{
    storedDeviceIdentity() = identity;
}

void setDeviceIdentityForTesting(const DeviceIdentity &identity)
{
    storedDeviceIdentity() = identity;
}

} // namespace corvalen::app
