#pragma once

#include <optional>

#include <QCoro/QCoroTask>

class QWidget;

namespace corvalen::app {

class AlertDialogBox;

// The plan-expired dialog, a share-and-earn dialog under a yellow information icon: title,
// message and button from "plan_expired_title", "plan_expired_msg" and
// "plan_expired_button", their "guest_" variants first (where translated) while nobody is
// signed in. It closes with true (the button), "share" or no value.
AlertDialogBox *buildPlanExpiredDialog(bool signedIn);

// Shows that dialog over the root navigator of `context` (a tap outside dismisses it) and
// hands its result to openStoreOrShare. Without `signedIn`, the screen tree's user model
// decides. Main thread only.
QCoro::Task<void> planExpiredDialog(const QWidget *context,
                                    std::optional<bool> signedIn = std::nullopt);

} // namespace corvalen::app
