#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "platform/tunnel/tunnelmanager.h"

namespace corvalen::platform {

class TunnelStatusCenter;

// The system's VPN configurations of this application ("preferences"). Handlers run once,
// on the framework queue (a thread of the implementation's own), never inside the call.
class TunnelPreferences {
public:
    using LoadHandler =
        std::function<void(QList<TunnelManagerPtr> managers, std::optional<QString> error)>;
    using SaveHandler = std::function<void(std::optional<QString> error)>;

    virtual ~TunnelPreferences() = default;

    // Every configuration of this application, in the stored order, each a new manager.
    virtual void loadAll(LoadHandler handler) = 0;
    // Stores the manager's configuration (replacing the one with its identifier).
    virtual void save(TunnelManagerPtr manager, SaveHandler handler) = 0;
    // A new, unsaved configuration with its own identifier and connection.
    virtual TunnelManagerPtr createManager() = 0;
    // Status announcements of this application's connections (main thread).
    virtual TunnelStatusCenter *statusCenter() = 0;
};

// The preferences of the running system: the profiles file and the extension socket named
// by the settings "tunnel_profiles_file" and "packet_tunnel_socket". Created on first use.
// Main thread.
std::shared_ptr<TunnelPreferences> systemTunnelPreferences();

} // namespace corvalen::platform
