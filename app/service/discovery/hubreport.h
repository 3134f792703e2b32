#pragma once

#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::app {

class ApiClient;

// The report body of a search's failures (maps with "host" and, normally, "error"):
// "hub_invalid", "msg", "error_type", "error_code" (one entry per failure, null where a
// failure has none) and "token" when `token` is not empty.
nlohmann::ordered_json buildHubReport(const std::vector<nlohmann::ordered_json> &failedHosts,
                                      const QString &token);

// Sends the report to the current host (JSON POST, or the custom protocol for a
// custom-protocol host) with the device facts and, when any, the content's failed ad units
// (failedAdUnits()) as "failed_admob_ids", signed, with the common parameters. Returns
// the reply's "data" when its "status" is "ok"; raises ApiException for an error map and
// std::runtime_error with the server's "reason" otherwise.
QCoro::Task<nlohmann::ordered_json> reportHubStatus(ApiClient &api, nlohmann::ordered_json params);

} // namespace corvalen::app
