#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Notifications scheduled and shown by the app itself.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class LocalNotificationsPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "LocalNotificationsPlugin";
    static constexpr char kChannelName[] = "corvalen/local_notifications";

    static LocalNotificationsPlugin *registerWith(toolkit::PluginRegistry &registry, const PluginHost &host);

    LocalNotificationsPlugin();
};

} // namespace corvalen::platform
