#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// The standard folders (application support, documents, caches, temporary).
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class PathProviderPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "PathProviderPlugin";
    static constexpr char kChannelName[] = "corvalen/path_provider";

    static PathProviderPlugin *registerWith(toolkit::PluginRegistry &registry,
                                            const PluginHost &host);

    PathProviderPlugin();
};

} // namespace corvalen::platform
