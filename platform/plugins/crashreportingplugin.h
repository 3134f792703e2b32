#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Crash and error reports to the crash-reporting service.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class CrashReportingPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "CrashReportingPlugin";
    static constexpr char kChannelName[] = "corvalen/crash_reporting";

    static CrashReportingPlugin *registerWith(toolkit::PluginRegistry &registry,
                                              const PluginHost &host);

    CrashReportingPlugin();
};

} // namespace corvalen::platform
