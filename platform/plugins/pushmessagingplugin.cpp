/*
 * Names the push plugin and its channel for the base class; registerWith() makes the shared
 * instance, passes it to install() and ignores the host.
 */
#include "platform/plugins/pushmessagingplugin.h"

namespace corvalen::platform {

PushMessagingPlugin::PushMessagingPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

PushMessagingPlugin *PushMessagingPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                       const PluginHost &)
{
    return install(registry, std::make_shared<PushMessagingPlugin>());
}

} // namespace corvalen::platform
