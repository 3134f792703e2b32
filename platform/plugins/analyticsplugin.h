#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// The analytics service's client. Nothing leaves the machine on this desktop.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class AnalyticsPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "AnalyticsPlugin";
    static constexpr char kChannelName[] = "corvalen/analytics";

    static AnalyticsPlugin *registerWith(toolkit::PluginRegistry &registry, const PluginHost &host);

    AnalyticsPlugin();
};

} // namespace corvalen::platform
