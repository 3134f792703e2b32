#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

namespace corvalen::platform {

// What the operating system says about this machine.
struct DeviceInfo {
    QString machineId; // stable identifier of the installation (/etc/machine-id, else one kept by
                       // the app)
    QString computerName; // the host name
    QString model;        // hardware model name, empty when the firmware gives none
    QString osName;       // e.g. "Debian GNU/Linux 12 (bookworm)"
    QString osVersion;    // e.g. "12"; the kernel version when the system gives none
    QString kernelVersion;
    QString arch; // CPU architecture
};

struct DeviceInfoResult {
    std::optional<DeviceInfo> info; // nullopt on failure
    QString error;                  // why it failed, or what was used in place of a missing value
};

// The source of the device information. Reads a few small local files and blocks that
// long; never throws. Main thread only.
class DeviceInfoSource {
public:
    virtual ~DeviceInfoSource() = default;
    virtual DeviceInfoResult read() = 0;
};

// The one place that chooses the implementation: the running system, or whatever a test
// installed with setDeviceInfoSourceFactory().
using DeviceInfoSourceFactory = std::function<std::shared_ptr<DeviceInfoSource>()>;
std::shared_ptr<DeviceInfoSource> createDeviceInfoSource();
// Tests: replace the factory; an empty function restores the system source.
void setDeviceInfoSourceFactory(DeviceInfoSourceFactory factory);

} // namespace corvalen::platform
