#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace corvalen::app {

class AlertDialogBox;
class UserModel;

// The plan-expired dialog: title, message and button from "plan_expired_title",
// "plan_expired_msg" and "plan_expired_button", their "guest_" variants first while nobody
// is signed in.
AlertDialogBox *buildPlanExpiredDialog(const UserModel *users);

// Shows that dialog over the root navigator of `context` and hands its result to
// openStoreOrShare. Main thread only.
QCoro::Task<void> planExpiredDialog(const QWidget *context);

} // namespace corvalen::app
