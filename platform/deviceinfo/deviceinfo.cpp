/*
 * Hands out the installed factory's source if there is one, else a Linux source whose three file
 * paths come from the settings, with defaults.
 */
#include "platform/deviceinfo/deviceinfo.h"

#include <QStandardPaths>

#include "platform/deviceinfo/linuxdeviceinfosource.h"
#include "platform/settings/settings.h"

namespace corvalen::platform {

namespace {

DeviceInfoSourceFactory &installedFactory()
{
    static DeviceInfoSourceFactory factory;
    return factory;
}

} // namespace

std::shared_ptr<DeviceInfoSource> createDeviceInfoSource()
{
    if (installedFactory())
        return installedFactory()();
    const Settings &settings = Settings::instance();
    // This can be empty; the default id file is then empty too, and LinuxDeviceInfoSource fails on
    // a missing machine id instead of generating one.
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return std::make_shared<LinuxDeviceInfoSource>(
        settings.string("machine_id_file", QStringLiteral("/etc/machine-id")),
        settings.string("os_release_file", QStringLiteral("/etc/os-release")),
        settings.string("device_id_file",
                        dataDir.isEmpty() ? QString() : dataDir + QStringLiteral("/device-id")));
}

void setDeviceInfoSourceFactory(DeviceInfoSourceFactory factory)
{
    installedFactory() = std::move(factory);
}

} // namespace corvalen::platform
