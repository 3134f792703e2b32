/*
 * Registers a plugin under the crash-reporting name and channel; it overrides no call handling, so
 * the base class answers what arrives.
 */
#include "platform/plugins/crashreportingplugin.h"

namespace corvalen::platform {

CrashReportingPlugin::CrashReportingPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

CrashReportingPlugin *CrashReportingPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                         const PluginHost &)
{
    return install(registry, std::make_shared<CrashReportingPlugin>());
}

} // namespace corvalen::platform
