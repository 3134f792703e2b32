#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

namespace corvalen::app {

class ApiClient;

// The kind of this open for the registration, from the stored "<version>+<build>" of the
// last registration: "new" without one; "update" when `appVersion` is newer than the
// stored version, or when the stored build and `buildNumber` are both integers and the
// stored one is smaller; otherwise none.
std::optional<QString> registrationType(const std::optional<QString> &stored,
                                        const QString &appVersion, const QString &buildNumber);

// Registers this install with the service ("/api/v3/device/register", a JSON post): the
// bundle id, the MD5 of the machine identifier ("uuid"; empty without one) and the type when
// there is one. Only a reply whose "status" is "ok" counts: then "<version>+<build>" is
// stored under "version" when it changed, and "first_open_hub_connected_" followed by the
// type (or "null") is logged. A refusal or failure stores nothing, so the next start
// registers again with the same type. Never fails; the client must outlive the call.
QCoro::Task<void> registerDevice(ApiClient &api);

} // namespace corvalen::app
