#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

namespace corvalen::app {

// What the layers below the connection need of the tunnel: whether it is up, routes
// everything and runs through the helper, stopping it, handing it the sign-in. The
// connection's VpnService is it; registerVpnService registers it under this type too.
// Main thread only.
class TunnelControl {
public:
    virtual ~TunnelControl() = default;

    virtual bool isTunnelUp() const = 0;
    virtual bool isGlobalMode() const = 0;
    // The privileged helper carries the tunnel (the app has no packet-tunnel extension).
    virtual bool carriedByHelper() const = 0;
    // Stops the tunnel while it is up and tells the connection's listeners.
    virtual QCoro::Task<void> stopTunnel() = 0;
    // Hands the tunnel `token` (none: the current user's) with the account's values.
    virtual QCoro::Task<void> pushToken(std::optional<QString> token) = 0;
};

} // namespace corvalen::app
