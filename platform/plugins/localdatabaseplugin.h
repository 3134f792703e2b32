#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// A local SQL database.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class LocalDatabasePlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "LocalDatabasePlugin";
    static constexpr char kChannelName[] = "corvalen/local_database";

    static LocalDatabasePlugin *registerWith(toolkit::PluginRegistry &registry,
                                             const PluginHost &host);

    LocalDatabasePlugin();
};

} // namespace corvalen::platform
