/*
 * Converts a profile to its stored JSON object and back. Reading is lenient: the two helpers
 * replace a missing or mistyped member with a default, so one bad field does not lose the entry.
 */
#include "platform/tunnel/tunnelprofile.h"

namespace corvalen::platform {

namespace {

QString text(const nlohmann::ordered_json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

bool flag(const nlohmann::ordered_json &object, const char *key, bool fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return fallback;
    return it->get<bool>();
}

} // namespace

nlohmann::ordered_json profileToJson(const TunnelProfile &profile)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["identifier"] = profile.identifier.toStdString();
    out["localizedDescription"] = profile.localizedDescription.toStdString();
    out["enabled"] = profile.enabled;
    // Without a protocol the key is left out, and reading then restores an empty optional.
    if (profile.protocol) {
        out["protocol"] = {
            {"serverAddress", profile.protocol->serverAddress.toStdString()},
            {"disconnectOnSleep", profile.protocol->disconnectOnSleep},
        };
    }
    return out;
}

std::optional<TunnelProfile> profileFromJson(const nlohmann::ordered_json &entry)
{
    if (!entry.is_object())
        return std::nullopt;
    TunnelProfile profile;
    // An entry without an identifier is still accepted, with an empty one.
    profile.identifier = text(entry, "identifier");
    profile.localizedDescription = text(entry, "localizedDescription");
    profile.enabled = flag(entry, "enabled", false);
    const auto protocol = entry.find("protocol");
    // An empty object still counts as a protocol, with no address and disconnectOnSleep true; null
    // or a string leaves it unset.
    if (protocol != entry.end() && protocol->is_object()) {
        TunnelProtocol p;
        p.serverAddress = text(*protocol, "serverAddress");
        p.disconnectOnSleep = flag(*protocol, "disconnectOnSleep", true);
        profile.protocol = p;
    }
    return profile;
}

} // namespace corvalen::platform
