#pragma once

#include <functional>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/account/revokedsignin.h"
#include "app/foundation/userrecord.h"

class QWidget;

namespace corvalen::app {

class AlertDialogBox;
class ApiClient;
class NodeModel;
class UserModel;

// The home page's account button while nobody is signed in: no record or no time left asks
// for a guest trial, a guest with time left sees its status. Installed as the home page's
// account-icon action by the shell's wiring.
void onAccountIconTap(const QWidget *home);

// Refreshes the configuration under a busy popup, then, while `home` is still mounted,
// offers the guest trial when guest mode is on and this device has not had its trial (or
// may take it again); otherwise the account-required prompt or, for a guest whose trial
// ended, the guest status dialog. Completes once that dialog's result is handled.
QCoro::Task<void> promptGuestMode(const QWidget *home, bool fromConnect = false);

// Takes the trial: a guest sign-in under a busy popup held on `home` (a second start while
// one runs does nothing), or the guest-mode-off dialog when the switch went off. After the
// sign-in the node list reloads and the first free region is chosen; `fromConnect` then
// connects, otherwise the success dialog shows.
QCoro::Task<void> startGuestMode(const QWidget *home, bool fromConnect = false);

// The guest request, the record made current and saved, then `onDone` (not awaited) and the
// listeners told. Failures go through handleUserModelError to `onError`; never throws.
QCoro::Task<void> guestSignIn(UserModel &model, UserModelErrorHandler onError = {},
                              std::function<void()> onDone = {});

// "/api/v3/guest/get" with this device's values (lower case) and the tunnel's two guest
// values (read first when one is missing). Fails with ApiException, or UserModelError whose
// message is the refusal's reason.
QCoro::Task<UserRecord> fetchGuestUser(ApiClient &api);

// While nothing is chosen and no visible region choice runs: a quiet choice of the first
// free region on `context`.
QCoro::Task<void> selectFreeRegionForGuest(NodeModel &nodes, const QWidget *context);

// The guest status dialog on `home`; its result goes to the account prompt's handling.
QCoro::Task<void> showGuestStatusDialog(const QWidget *home);

// The message a failed guest sign-in shows for the server's reason.
QString guestFailureMessage(const QString &reason);

// The guest dialogs.
AlertDialogBox *buildGuestTrialDialog();
AlertDialogBox *buildGuestStatusDialog();
AlertDialogBox *buildGuestFailedDialog(const QString &message);
AlertDialogBox *buildGuestOffDialog();
AlertDialogBox *buildGuestSuccessDialog();

} // namespace corvalen::app
