#pragma once

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// Embedded web pages.
// Registered in its place in the host's order; its calls are answered "not implemented"
// until its work is built.
class WebViewPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "WebViewPlugin";
    static constexpr char kChannelName[] = "corvalen/web_view";

    static WebViewPlugin *registerWith(toolkit::PluginRegistry &registry, const PluginHost &host);

    WebViewPlugin();
};

} // namespace corvalen::platform
