#pragma once

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

namespace corvalen::app {

// The device as the app presents it to the service and the tunnel, set once at start-up.
struct DeviceIdentity {
    QString nativeDeviceId; // the platform's machine identifier; null when it gives none
    QString deviceName;
    QString deviceBrand = QStringLiteral("apple");
    QString deviceModel;
    QString deviceModelName; // the platform's product name for the model, else the model
    QVariantMap deviceInfoData; // what the diagnostics panel shows
};

const DeviceIdentity &deviceIdentity();
void setDeviceIdentityForTesting(const DeviceIdentity &identity);

// Reads the stored "deviceID" and the platform's device information and sets the device
// id: the stored id, else the MD5 of the machine identifier, else the MD5 of random bytes
// (kept for this process only). Then sets the identity above and the OS version, and hands
// the app's identity (with the VPN service's global mode and the country values) to the
// log context and the default analytics parameters. Reports no failure: an unreadable
// stored id counts as none, unreadable device information as empty values.
QCoro::Task<void> initDeviceIdentity();

} // namespace corvalen::app
