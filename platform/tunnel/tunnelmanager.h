#pragma once

#include <memory>
#include <mutex>

#include "platform/tunnel/tunnelconnection.h"
#include "platform/tunnel/tunnelprofile.h"

namespace corvalen::platform {

// One VPN configuration of this application as loaded from the system's preferences,
// with its connection. Changes stay in memory until the preferences save it. Thread-safe.
class TunnelManager final {
public:
    TunnelManager(TunnelProfile profile, std::shared_ptr<TunnelConnection> connection);
    TunnelManager(const TunnelManager &) = delete;
    TunnelManager &operator=(const TunnelManager &) = delete;

    TunnelProfile profile() const;
    QString identifier() const;
    bool isEnabled() const;
    void setEnabled(bool enabled);
    std::optional<TunnelProtocol> protocolConfiguration() const;
    void setProtocolConfiguration(std::optional<TunnelProtocol> protocol);
    void setLocalizedDescription(const QString &description);

    const std::shared_ptr<TunnelConnection> &connection() const { return m_connection; }

private:
    mutable std::mutex m_lock;
    TunnelProfile m_profile;
    const std::shared_ptr<TunnelConnection> m_connection;
};

using TunnelManagerPtr = std::shared_ptr<TunnelManager>;

} // namespace corvalen::platform
