/*
 * Registers a plugin under the analytics name and channel; it adds no call handling, so the base
 * class answers each call.
 */
#include "platform/plugins/analyticsplugin.h"

namespace corvalen::platform {

AnalyticsPlugin::AnalyticsPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

AnalyticsPlugin *AnalyticsPlugin::registerWith(toolkit::PluginRegistry &registry,
                                               const PluginHost &)
{
    return install(registry, std::make_shared<AnalyticsPlugin>());
}

} // namespace corvalen::platform
