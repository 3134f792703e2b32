#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// The tray icon, its tooltip and its context menu.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class TrayPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "TrayPlugin";
    static constexpr char kChannelName[] = "corvalen/tray";

    static TrayPlugin *registerWith(toolkit::PluginRegistry &registry, const PluginHost &host);

    TrayPlugin();
};

} // namespace corvalen::platform
