/*
 * Connects a plugin to its method channel through the registrar for its name, and supplies the
 * default answer for plugins without a handler.
 */
#include "platform/plugins/channelplugin.h"

namespace corvalen::platform {

ChannelPlugin::ChannelPlugin(QString pluginName, QString channelName)
    : m_pluginName(std::move(pluginName))
    , m_channelName(std::move(channelName))
{}

ChannelPlugin::~ChannelPlugin() = default;

void ChannelPlugin::handleMethodCall(const toolkit::MethodCall &, toolkit::MethodResultPtr result)
{
    result->notImplemented();
}

void ChannelPlugin::bind(toolkit::PluginRegistry &registry, std::shared_ptr<ChannelPlugin> plugin)
{
    toolkit::PluginRegistrar *registrar = registry.registrarForPlugin(plugin->pluginName());
    // Both the messenger and the channel name must be read before the last line moves the plugin
    // away.
    plugin->m_messenger = registrar->messenger();
    auto channel =
        std::make_unique<toolkit::MethodChannel>(registrar->messenger(), plugin->channelName());
    registrar->addMethodCallDelegate(std::move(plugin), std::move(channel));
}

} // namespace corvalen::platform
