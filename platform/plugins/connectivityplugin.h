#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Network reachability (online, offline, kind of link).
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class ConnectivityPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "ConnectivityPlugin";
    static constexpr char kChannelName[] = "corvalen/connectivity";

    static ConnectivityPlugin *registerWith(toolkit::PluginRegistry &registry, const PluginHost &host);

    ConnectivityPlugin();
};

} // namespace corvalen::platform
