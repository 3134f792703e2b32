#pragma once

#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::platform {

// The platform's status of a tunnel connection (the values of the product's original
// platform, which the tunnel components also speak).
enum class TunnelStatus : int {
    Invalid = 0,
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Reasserting = 4,
    Disconnecting = 5,
};

// The protocol part of a VPN configuration.
struct TunnelProtocol {
    QString serverAddress;
    bool disconnectOnSleep = true;

    friend bool operator==(const TunnelProtocol &, const TunnelProtocol &) = default;
};

// One VPN configuration of this application as the system keeps it. Plain value.
struct TunnelProfile {
    QString identifier; // stable, given when first saved
    QString localizedDescription;
    bool enabled = false;
    std::optional<TunnelProtocol> protocol;

    friend bool operator==(const TunnelProfile &, const TunnelProfile &) = default;
};

nlohmann::ordered_json profileToJson(const TunnelProfile &profile);
// Nothing when the entry is not an object; unknown or mistyped members read as defaults.
std::optional<TunnelProfile> profileFromJson(const nlohmann::ordered_json &entry);

} // namespace corvalen::platform
