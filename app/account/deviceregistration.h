#pragma once

#include <QCoro/QCoroTask>

namespace corvalen::app {

class ApiClient;

// Registers this install with the service ("/api/v3/device/register"): the bundle id, the
// MD5 of the platform's device identifier and the kind of open ("new" without a stored
// "version", "update" for a newer version or build, else none). After a success it stores
// "<version>+<build>" under "version" and logs "first_open_hub_connected_<kind>" when that
// changed. Every failure is ignored. The client must outlive the call.
QCoro::Task<void> registerDevice(ApiClient &api);

} // namespace corvalen::app
