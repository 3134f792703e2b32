#pragma once

#include "platform/deviceinfo/deviceinfo.h"

namespace corvalen::platform {

// Device information of a Linux system: the machine id file (setting "machine_id_file",
// default "/etc/machine-id"), the host name, /sys/class/dmi/id/product_name and the OS
// release values. Fails when the machine id cannot be read or is empty.
class LinuxDeviceInfoSource final : public DeviceInfoSource {
public:
    explicit LinuxDeviceInfoSource(QString machineIdFile);
    DeviceInfoResult read() override;

private:
    QString m_machineIdFile;
};

} // namespace corvalen::platform
