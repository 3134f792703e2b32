#include "platform/plugins/sharesheetplugin.h"

namespace corvalen::platform {

ShareSheetPlugin::ShareSheetPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{
}

ShareSheetPlugin *ShareSheetPlugin::registerWith(toolkit::PluginRegistry &registry, const PluginHost &)
{
    return install(registry, std::make_shared<ShareSheetPlugin>());
}

} // namespace corvalen::platform
