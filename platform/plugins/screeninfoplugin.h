#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Screens, their sizes and pixel ratios.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class ScreenInfoPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "ScreenInfoPlugin";
    static constexpr char kChannelName[] = "corvalen/screen_info";

    static ScreenInfoPlugin *registerWith(toolkit::PluginRegistry &registry,
                                          const PluginHost &host);

    ScreenInfoPlugin();
};

} // namespace corvalen::platform
