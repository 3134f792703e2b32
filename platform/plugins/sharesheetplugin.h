#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// The system's share sheet.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class ShareSheetPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "ShareSheetPlugin";
    static constexpr char kChannelName[] = "corvalen/share_sheet";

    static ShareSheetPlugin *registerWith(toolkit::PluginRegistry &registry, const PluginHost &host);

    ShareSheetPlugin();
};

} // namespace corvalen::platform
