#pragma once

#include <map>
#include <memory>

#include <QStringList>

#include "toolkit/channel/binarymessenger.h"
#include "toolkit/plugin/pluginregistry.h"

namespace corvalen::testing {

// A plugin registry over an in-process messenger, without a view or an app library.
class TestRegistry final : public toolkit::PluginRegistry {
public:
    toolkit::PluginRegistrar *registrarForPlugin(const QString &name) override
    {
        auto it = m_registrars.find(name);
        if (it == m_registrars.end()) {
            it = m_registrars
                     .emplace(name, std::make_unique<toolkit::PluginRegistrar>(name, &m_messenger))
                     .first;
            m_order.append(name);
        }
        return it->second.get();
    }
    QStringList registeredPlugins() const override { return m_order; }
    toolkit::LocalBinaryMessenger &messenger() { return m_messenger; }

private:
    // Declared first so that it outlives the registrars' channels.
    toolkit::LocalBinaryMessenger m_messenger;
    std::map<QString, std::unique_ptr<toolkit::PluginRegistrar>> m_registrars;
    QStringList m_order;
};

} // namespace corvalen::testing
