#pragma once

#include <QString>
#include <QVariantMap>

namespace corvalen::app {

// The device as the app presents it to the service and the tunnel, set once at start-up.
struct DeviceIdentity {
    QString nativeDeviceId; // the platform's machine identifier; null when it gives none
    QString deviceName;
    QString deviceBrand = QStringLiteral("apple");
    QString deviceModel;
    QString deviceModelName;    // the platform's product name for the model, else the model
    QVariantMap deviceInfoData; // what the diagnostics panel shows
};

const DeviceIdentity &deviceIdentity();
// The account's start-up sets it (initDeviceIdentity, app/account/state/deviceidentity.h).
void setDeviceIdentity(const DeviceIdentity &identity);
void setDeviceIdentityForTesting(const DeviceIdentity &identity);

} // namespace corvalen::app
