/*
 * Ties the path plugin to its name and channel, then registers it by passing a new shared instance
 * to install(); the host is unused.
 */
#include "platform/plugins/pathproviderplugin.h"

namespace corvalen::platform {

PathProviderPlugin::PathProviderPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

PathProviderPlugin *PathProviderPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                     const PluginHost &)
{
    return install(registry, std::make_shared<PathProviderPlugin>());
}

} // namespace corvalen::platform
