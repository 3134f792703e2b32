/*
 * Supplies the storage plugin's name and channel to the base class and registers one shared
 * instance through install(); nothing is read from the host.
 */
#include "platform/plugins/securestorageplugin.h"

namespace corvalen::platform {

SecureStoragePlugin::SecureStoragePlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

SecureStoragePlugin *SecureStoragePlugin::registerWith(toolkit::PluginRegistry &registry,
                                                       const PluginHost &)
{
    return install(registry, std::make_shared<SecureStoragePlugin>());
}

} // namespace corvalen::platform
