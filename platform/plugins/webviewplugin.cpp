/*
 * Builds the web view plugin on the shared channel base and registers one instance, adding no call
 * handling itself.
 */
#include "platform/plugins/webviewplugin.h"

namespace corvalen::platform {

WebViewPlugin::WebViewPlugin()
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
{}

WebViewPlugin *WebViewPlugin::registerWith(toolkit::PluginRegistry &registry, const PluginHost &)
{
    return install(registry, std::make_shared<WebViewPlugin>());
}

} // namespace corvalen::platform
