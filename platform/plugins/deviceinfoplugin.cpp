/*
 * Passes this plugin's name and channel to the base class and gives one shared instance to
 * install() with the registry; the host is unused.
 */
#include "platform/plugins/deviceinfoplugin.h"

namespace corvalen::platform {

DeviceInfoPlugin::DeviceInfoPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

DeviceInfoPlugin *DeviceInfoPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                 const PluginHost &)
{
    return install(registry, std::make_shared<DeviceInfoPlugin>());
}

} // namespace corvalen::platform
