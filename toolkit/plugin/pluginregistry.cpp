/*
 * Holds a plugin's channels, delegates and other objects for the registrar's lifetime and unhooks
 * the channels when it ends.
 */
#include "toolkit/plugin/pluginregistry.h"

#include "toolkit/channel/methodchannel.h"

namespace corvalen::toolkit {

PluginRegistrar::PluginRegistrar(QString name, BinaryMessenger *messenger)
    : m_name(std::move(name))
    , m_messenger(messenger)
{}

PluginRegistrar::~PluginRegistrar()
{
    // Members are destroyed in reverse order, m_kept before m_channels, so handlers are emptied
    // while the delegates still exist.
    for (auto &channel : m_channels)
        channel->setMethodCallHandler({});
}

void PluginRegistrar::addMethodCallDelegate(std::shared_ptr<MethodCallDelegate> delegate,
                                            std::unique_ptr<MethodChannel> channel)
{
    channel->setMethodCallDelegate(delegate.get());
    m_kept.push_back(std::move(delegate));
    m_channels.push_back(std::move(channel));
}

void PluginRegistrar::keep(std::shared_ptr<void> object)
{
    m_kept.push_back(std::move(object));
}

} // namespace corvalen::toolkit
