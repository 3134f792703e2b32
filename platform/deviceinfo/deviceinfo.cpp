#include "platform/deviceinfo/deviceinfo.h"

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
    return std::make_shared<LinuxDeviceInfoSource>(
        Settings::instance().string("machine_id_file", QStringLiteral("/etc/machine-id")));
}

void setDeviceInfoSourceFactory(DeviceInfoSourceFactory factory)
{
    installedFactory() = std::move(factory);
}

} // namespace corvalen::platform
