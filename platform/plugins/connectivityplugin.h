#pragma once

#include <memory>

#include <QStringList>

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// The kinds of link the machine has now: "wifi", "ethernet", "mobile", "bluetooth",
// "other", or the one kind "none" when it is offline. Main thread only.
class ConnectivitySource {
public:
    virtual ~ConnectivitySource() = default;
    virtual QStringList connectionTypes() = 0;
};

// Over QNetworkInformation. Without a backend, or while the reachability is unknown, the
// machine counts as connected ("other"): an unknown state must not keep the app from trying.
class QtConnectivitySource final : public ConnectivitySource {
public:
    QStringList connectionTypes() override;
};

// Network reachability for the app.
//
// Channel "corvalen/connectivity", calls from the app:
//   "check" -> list of texts, the source's connectionTypes()
// Any other method answers "not implemented". Main thread only.
class ConnectivityPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "ConnectivityPlugin";
    static constexpr char kChannelName[] = "corvalen/connectivity";

    // Over a QtConnectivitySource.
    static ConnectivityPlugin *registerWith(toolkit::PluginRegistry &registry,
                                            const PluginHost &host);
    // Over `source` (tests pass a FakeConnectivitySource).
    static ConnectivityPlugin *registerWith(toolkit::PluginRegistry &registry,
                                            std::shared_ptr<ConnectivitySource> source);

    explicit ConnectivityPlugin(std::shared_ptr<ConnectivitySource> source);

    void handleMethodCall(const toolkit::MethodCall &call,
                          toolkit::MethodResultPtr result) override;

private:
    std::shared_ptr<ConnectivitySource> m_source;
};

} // namespace corvalen::platform
