#include "platform/plugins/trayplugin.h"

namespace corvalen::platform {

TrayPlugin::TrayPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{
}

TrayPlugin *TrayPlugin::registerWith(toolkit::PluginRegistry &registry, const PluginHost &)
{
    return install(registry, std::make_shared<TrayPlugin>());
}

} // namespace corvalen::platform
