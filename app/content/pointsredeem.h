#pragma once

#include <exception>
#include <functional>

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/account/state/accounterrors.h"

namespace corvalen::app {

class AlertDialogBox;
class ApiClient;
class ConfirmDialog;
class SharePage;
class UserModel;

// The points redemption request: {"pid", "token"}. The reply's "data" when its "status"
// is "ok"; an error reply raises ApiException; a refusal raises UserModelError with the
// reason (none when the reply has no "data" or no "reason").
QCoro::Task<nlohmann::ordered_json> requestPointsRedeem(ApiClient &api, QString token, QString pid);

// Redeems `pid` for the current user, then refreshes the user (always asking the
// service). onSuccess gets the redemption's "data" once the refresh has ended, also when
// the refresh failed: the service has spent the points by then. A refused redemption goes
// to handleUserModelError with onError (a revoked sign-in to its own handling, which calls
// neither). Never throws.
QCoro::Task<void>
requestPointsRedeemWithRefresh(UserModel &model, UserModelErrorHandler onError, QString pid,
                               std::function<void(const nlohmann::ordered_json &data)> onSuccess);

// The share page's "redeem_pass" press: the "redeem_point" action content first; then,
// with at least 1 point, the account prompt (nobody signed in) or the confirmation, whose
// confirm runs redeemPoints with the selected pid. Returns at once.
void onRedeemPressed(SharePage &page);

// One redemption per page at a time, under the page's loading popup. The popup and the
// page's redeemBusy end with the request whichever callback ran, or none. Completes then.
QCoro::Task<void> redeemPoints(SharePage &page, QString pid);

// The two ends of a redemption on the share page: busy off, popup dismissed, then the
// success dialog, or the warning ("not enough score") or error dialog.
void onPointsRedeemSucceeded(SharePage &page);
void onPointsRedeemFailed(SharePage &page, std::exception_ptr error);

// The confirmation: title "redeem_confirmation_title", confirm and cancel, and the
// "redeem_confirmation_msg" text only for a "vip" or "regular" plan.
ConfirmDialog *pointsRedeemConfirmDialog(const QString &planType);
// The failure dialog: "not enough score" gives the warning ("point_insufficient_title",
// "point_insufficient_msg", yellow); anything else "redeem_failed" in red with the
// error's message as received ("" without one).
AlertDialogBox *pointsRedeemFailedDialog(std::exception_ptr error);

} // namespace corvalen::app
