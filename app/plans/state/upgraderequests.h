#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/service/usermodelerror.h"

namespace corvalen::app {

class AccessModel;
class ApiClient;

// The quote of an upgrade: "upgrading_from_oid", "token", then "pid" only when given and
// "link" (the total device count as text) only when above 0. The reply's "data" when its
// "status" is "ok"; an error reply raises ApiException, a refusal EndpointRefusal with the
// service's reason (untranslated).
QCoro::Task<nlohmann::ordered_json> fetchUpgradeQuote(ApiClient &api, QString fromOid,
                                                      QString token, std::optional<QString> pid,
                                                      int link);
// Cancels the upgrade order waiting on `fromOid`: "upgrading_from_oid", "token". True on
// "ok"; raises as fetchUpgradeQuote does.
QCoro::Task<bool> fetchCancelUpgrade(ApiClient &api, QString fromOid, QString token);

// The quote for `devices` devices in all (none for 0) of the plan `pid` after `fromOid`:
// onDone with the reply's "data", or the failure through handleAccessModelError without
// notifying (a revoked sign-in to its own handling, which may call neither callback).
// Nothing when the model is gone. Never throws.
QCoro::Task<void> quoteUpgrade(AccessModel &model, QString fromOid, int devices,
                               std::optional<QString> pid, std::optional<QString> token,
                               std::function<void(const nlohmann::ordered_json &data)> onDone,
                               UserModelErrorHandler onError);
// True when the service cancelled the upgrade of `fromOid`; false after any failure, which
// goes to handleAccessModelError without notifying and without a callback. Never throws.
QCoro::Task<bool> cancelUpgrade(AccessModel &model, QString fromOid, std::optional<QString> token);

} // namespace corvalen::app
