#pragma once

#include <memory>

#include <QString>

#include "toolkit/channel/methodchannel.h"
#include "toolkit/plugin/pluginregistry.h"

namespace corvalen::toolkit {
class BinaryMessenger;
}

namespace corvalen::platform {

// Base of the host's plugin kinds: one method channel, bound on the registrar that the
// registry hands out under the plugin's own name. The registrar owns the plugin and its
// channel for the life of the registry. A kind whose work is not there yet keeps the
// default handler, which answers every call "not implemented". Main thread only.
class ChannelPlugin : public toolkit::MethodCallDelegate {
public:
    ~ChannelPlugin() override;
    Q_DISABLE_COPY_MOVE(ChannelPlugin)

    const QString &pluginName() const { return m_pluginName; }
    const QString &channelName() const { return m_channelName; }

    void handleMethodCall(const toolkit::MethodCall &call,
                          toolkit::MethodResultPtr result) override;

protected:
    ChannelPlugin(QString pluginName, QString channelName);

    // Asks `registry` for the registrar under the plugin's name and registers the plugin on
    // it. Returns the plugin, which the registrar keeps alive.
    template <typename Plugin>
    static Plugin *install(toolkit::PluginRegistry &registry, std::shared_ptr<Plugin> plugin)
    {
        Plugin *raw = plugin.get();
        bind(registry, std::move(plugin));
        return raw;
    }

    // The messenger of the registrar, for calls from the host to the app; null until bound.
    toolkit::BinaryMessenger *messenger() const { return m_messenger; }

private:
    static void bind(toolkit::PluginRegistry &registry, std::shared_ptr<ChannelPlugin> plugin);

    QString m_pluginName;
    QString m_channelName;
    toolkit::BinaryMessenger *m_messenger = nullptr;
};

} // namespace corvalen::platform
