#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Set-up of the analytics and push-messaging service that the analytics and
// push-messaging kinds share.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class MessagingCorePlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "MessagingCorePlugin";
    static constexpr char kChannelName[] = "corvalen/messaging_core";

    static MessagingCorePlugin *registerWith(toolkit::PluginRegistry &registry,
                                             const PluginHost &host);

    MessagingCorePlugin();
};

} // namespace corvalen::platform
