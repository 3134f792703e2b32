#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Small typed values kept between launches.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class PreferencesPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "PreferencesPlugin";
    static constexpr char kChannelName[] = "corvalen/preferences";

    static PreferencesPlugin *registerWith(toolkit::PluginRegistry &registry,
                                           const PluginHost &host);

    PreferencesPlugin();
};

} // namespace corvalen::platform
