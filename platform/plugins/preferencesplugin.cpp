/*
 * Constructs the preferences plugin with its fixed name and channel, and registers a shared
 * instance through install() without using the host.
 */
#include "platform/plugins/preferencesplugin.h"

namespace corvalen::platform {

PreferencesPlugin::PreferencesPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

PreferencesPlugin *PreferencesPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                   const PluginHost &)
{
    return install(registry, std::make_shared<PreferencesPlugin>());
}

} // namespace corvalen::platform
