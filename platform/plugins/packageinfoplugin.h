#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// The bundle's name, identifier, version and build number.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class PackageInfoPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "PackageInfoPlugin";
    static constexpr char kChannelName[] = "corvalen/package_info";

    static PackageInfoPlugin *registerWith(toolkit::PluginRegistry &registry,
                                           const PluginHost &host);

    PackageInfoPlugin();
};

} // namespace corvalen::platform
