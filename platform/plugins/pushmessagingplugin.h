#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Push messages from the messaging service. The desktop has no such service.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class PushMessagingPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "PushMessagingPlugin";
    static constexpr char kChannelName[] = "corvalen/push_messaging";

    static PushMessagingPlugin *registerWith(toolkit::PluginRegistry &registry,
                                             const PluginHost &host);

    PushMessagingPlugin();
};

} // namespace corvalen::platform
