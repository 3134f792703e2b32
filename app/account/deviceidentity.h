#pragma once

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

namespace corvalen::app {

// The device as the app presents it to the service and the tunnel, set once at start-up.
struct DeviceIdentity {
    QString platformDeviceId; // the platform's own identifier
    QString deviceName;
    QString deviceBrand = QStringLiteral("apple");
    QString deviceModel;
    QString deviceModelText; // the model name, else the platform's model identifier
    QVariantMap deviceInfo;  // what the diagnostics panel shows
};

const DeviceIdentity &deviceIdentity();
void setDeviceIdentityForTesting(const DeviceIdentity &identity);

// Reads the stored "deviceID" and the platform's device information, sets the device
// id (stored id, else MD5 of the platform identifier, else of random bytes), the identity
// above and the OS version; then adds the app's identity to the log context and to the
// default analytics parameters. Reports no failure.
QCoro::Task<void> initDeviceIdentity();

} // namespace corvalen::app
