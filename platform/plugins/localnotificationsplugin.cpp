#include "platform/plugins/localnotificationsplugin.h"

namespace corvalen::platform {

LocalNotificationsPlugin::LocalNotificationsPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{
}

LocalNotificationsPlugin *LocalNotificationsPlugin::registerWith(toolkit::PluginRegistry &registry, const PluginHost &)
{
    return install(registry, std::make_shared<LocalNotificationsPlugin>());
}

} // namespace corvalen::platform
