#pragma once

#include <QHash>

#include "platform/deviceinfo/deviceinfo.h"

namespace corvalen::platform {

// Device information of a Linux system: the machine id file (setting "machine_id_file",
// default "/etc/machine-id"), the host name, /sys/class/dmi/id/product_name and the OS
// release file (setting "os_release_file", default "/etc/os-release"; VERSION_ID and
// PRETTY_NAME). The OS values are read whatever happens to the machine id.
//
// Where the machine id is missing or empty, the id kept in `generatedIdFile` stands in for
// it: made once from secure random bytes, stored 0600 in a 0700 folder (written
// atomically, never through a link), so it stays the same from launch to launch. The
// result then carries the reason in `error` beside the values. The read fails only when
// neither id can be had and no generated-id file is given.
class LinuxDeviceInfoSource final : public DeviceInfoSource {
public:
    explicit LinuxDeviceInfoSource(QString machineIdFile,
                                   QString osReleaseFile = QStringLiteral("/etc/os-release"),
                                   QString generatedIdFile = {});
    DeviceInfoResult read() override;

private:
    QString generatedId(QString *error) const;

    QString m_machineIdFile;
    QString m_osReleaseFile;
    QString m_generatedIdFile;
};

// The values of an os-release file's text ("KEY=value", values optionally quoted).
QHash<QString, QString> parseOsRelease(const QByteArray &text);

} // namespace corvalen::platform
