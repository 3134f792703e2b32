#include "platform/plugins/connectivityplugin.h"

namespace corvalen::platform {

ConnectivityPlugin::ConnectivityPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{
}

ConnectivityPlugin *ConnectivityPlugin::registerWith(toolkit::PluginRegistry &registry, const PluginHost &)
{
    return install(registry, std::make_shared<ConnectivityPlugin>());
}

} // namespace corvalen::platform
