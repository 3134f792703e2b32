#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Opening addresses outside the app.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class UrlLauncherPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "UrlLauncherPlugin";
    static constexpr char kChannelName[] = "corvalen/url_launcher";

    static UrlLauncherPlugin *registerWith(toolkit::PluginRegistry &registry, const PluginHost &host);

    UrlLauncherPlugin();
};

} // namespace corvalen::platform
