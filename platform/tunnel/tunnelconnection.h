#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QMap>
#include <QString>

#include "platform/tunnel/tunnelprofile.h"

namespace corvalen::platform {

// The tunnel connection of one VPN configuration: the road to the packet-tunnel extension.
// Thread-safe; calls may block the caller briefly while the extension is reached (never
// the main thread on the product's paths, which run on the framework queue).
class TunnelConnection {
public:
    virtual ~TunnelConnection() = default;

    virtual TunnelStatus status() const = 0;
    // Asks the extension to start the tunnel; an error text when refused at once.
    virtual std::optional<QString> startTunnel(const QMap<QString, QString> &options) = 0;
    virtual void stopTunnel() = 0;
    // Sends a provider message; false when refused at once, and the handler is then never
    // called. Otherwise the handler runs once, on the framework queue, when the extension
    // answers, and never when it does not.
    virtual bool sendProviderMessage(const QByteArray &message,
                                     std::function<void(const QByteArray &response)> handler) = 0;
};

} // namespace corvalen::platform
