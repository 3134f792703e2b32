#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Device and operating-system information.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class DeviceInfoPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "DeviceInfoPlugin";
    static constexpr char kChannelName[] = "corvalen/device_info";

    static DeviceInfoPlugin *registerWith(toolkit::PluginRegistry &registry,
                                          const PluginHost &host);

    DeviceInfoPlugin();
};

} // namespace corvalen::platform
