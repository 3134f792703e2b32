/*
 * Builds the database plugin from its two name constants and passes a shared instance to install()
 * with the registry, taking nothing from the host.
 */
#include "platform/plugins/localdatabaseplugin.h"

namespace corvalen::platform {

LocalDatabasePlugin::LocalDatabasePlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

LocalDatabasePlugin *LocalDatabasePlugin::registerWith(toolkit::PluginRegistry &registry,
                                                       const PluginHost &)
{
    return install(registry, std::make_shared<LocalDatabasePlugin>());
}

} // namespace corvalen::platform
