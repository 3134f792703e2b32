#include "platform/plugins/urllauncherplugin.h"

namespace corvalen::platform {

UrlLauncherPlugin::UrlLauncherPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{
}

UrlLauncherPlugin *UrlLauncherPlugin::registerWith(toolkit::PluginRegistry &registry, const PluginHost &)
{
    return install(registry, std::make_shared<UrlLauncherPlugin>());
}

} // namespace corvalen::platform
