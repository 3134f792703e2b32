/*
 * Gives the base class its plugin and channel names, and hands a newly made shared instance to
 * install() along with the registry, ignoring the host.
 */
#include "platform/plugins/messagingcoreplugin.h"

namespace corvalen::platform {

MessagingCorePlugin::MessagingCorePlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

MessagingCorePlugin *MessagingCorePlugin::registerWith(toolkit::PluginRegistry &registry,
                                                       const PluginHost &)
{
    return install(registry, std::make_shared<MessagingCorePlugin>());
}

} // namespace corvalen::platform
