#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/account/state/accounterrors.h"

namespace corvalen::app {

class ApiClient;
class UserModel;

// The local time at which the check-in status is to be asked for again; none until a
// status named one. Lives for the whole process; only ever takes a new time. Main thread
// only.
std::optional<QDateTime> &nextCheckinStatusAt();
// True when nextCheckinStatusAt is set and not later than `now`.
bool isCheckinStatusDue(const QDateTime &now = QDateTime::currentDateTime());

// The check-in request ("token", then "skip_checkin" = `statusOnly`) with the API mode's
// method. Answers the reply's "data" when its "status" is "ok" or when only the status was
// asked for; raises ApiException with the data of a refusal, or with the error map of a
// failed request.
QCoro::Task<nlohmann::ordered_json> requestCheckin(ApiClient &api, QString token,
                                                   bool statusOnly = false);

// Writes the counts of `data` into the current record when "current_device_checkin_count",
// "current_user_checkin_count" and "total_checkin_limit" are all integers (the count is the
// larger of the two), and takes a readable "status_refetch_time" of a year above 0 as
// nextCheckinStatusAt. Does not notify.
void applyCheckinStatus(UserModel &users, const nlohmann::ordered_json &data);

// A status-only check-in request for a signed-in user while an API host has answered, at
// most one a second and none while one runs; applies the counts and notifies. Never
// fails: a failed request leaves everything as it was and stamps no fetch time.
QCoro::Task<void> refreshCheckinStatus(UserModel *users);

// The check-in with the current token, then the user refresh; `onSuccess` gets the
// check-in's data once the refresh has succeeded. Every failure goes through
// handleUserModelError to `onFailure` (a revoked sign-in to its own handling, which calls
// neither). Never throws.
QCoro::Task<void>
checkInAndRefresh(UserModel &users, UserModelErrorHandler onFailure,
                  std::function<void(const nlohmann::ordered_json &data)> onSuccess);

// A text member of a check-in reply; empty when missing or not a text.
QString checkinText(const nlohmann::ordered_json &data, const char *key);
// A server time member of a check-in reply, of a year above 0 (a zero date stands for no
// time); none otherwise.
std::optional<QDateTime> checkinTime(const nlohmann::ordered_json &data, const char *key);

} // namespace corvalen::app
