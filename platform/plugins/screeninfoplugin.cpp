/*
 * Connects the screen plugin to its name and channel, and registers a new shared instance through
 * install(), with no use of the host.
 */
#include "platform/plugins/screeninfoplugin.h"

namespace corvalen::platform {

ScreenInfoPlugin::ScreenInfoPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

ScreenInfoPlugin *ScreenInfoPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                 const PluginHost &)
{
    return install(registry, std::make_shared<ScreenInfoPlugin>());
}

} // namespace corvalen::platform
