#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Secrets kept in the user's key store.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class SecureStoragePlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "SecureStoragePlugin";
    static constexpr char kChannelName[] = "corvalen/secure_storage";

    static SecureStoragePlugin *registerWith(toolkit::PluginRegistry &registry,
                                             const PluginHost &host);

    SecureStoragePlugin();
};

} // namespace corvalen::platform
