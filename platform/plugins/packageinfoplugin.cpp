/*
 * Sets up the package-info plugin under its own name and channel; registration passes a shared
 * instance to install() and needs no host.
 */
#include "platform/plugins/packageinfoplugin.h"

namespace corvalen::platform {

PackageInfoPlugin::PackageInfoPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

PackageInfoPlugin *PackageInfoPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                   const PluginHost &)
{
    return install(registry, std::make_shared<PackageInfoPlugin>());
}

} // namespace corvalen::platform
