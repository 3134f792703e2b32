#pragma once

#include <memory>
#include <vector>

#include <QString>

namespace corvalen::toolkit {

class BinaryMessenger;
class MethodChannel;
class MethodCallDelegate;

// What a plugin gets when it registers: the messenger and a place to keep its objects
// alive for the life of the registry. Main thread only.
class PluginRegistrar {
public:
    PluginRegistrar(QString name, BinaryMessenger *messenger);
    ~PluginRegistrar();
    PluginRegistrar(const PluginRegistrar &) = delete;
    PluginRegistrar &operator=(const PluginRegistrar &) = delete;

    const QString &name() const { return m_name; }
    BinaryMessenger *messenger() const { return m_messenger; }

    // Binds `channel` to `delegate`; the registrar keeps both.
    void addMethodCallDelegate(std::shared_ptr<MethodCallDelegate> delegate,
                               std::unique_ptr<MethodChannel> channel);
    // Keeps any object of the plugin alive as long as the registrar.
    void keep(std::shared_ptr<void> object);

private:
    QString m_name;
    BinaryMessenger *m_messenger;
    std::vector<std::unique_ptr<MethodChannel>> m_channels;
    std::vector<std::shared_ptr<void>> m_kept;
};

// Hands out one registrar per plugin name (the same one when asked again).
class PluginRegistry {
public:
    virtual ~PluginRegistry() = default;
    virtual PluginRegistrar *registrarForPlugin(const QString &pluginName) = 0;
    // The names in the order they were first asked for.
    virtual QStringList registeredPlugins() const = 0;
};

} // namespace corvalen::toolkit
