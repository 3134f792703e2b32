#pragma once

#include "app/account/state/accounterrors.h"

namespace corvalen::app {

class AlertDialogBox;

// The device-logged-out dialog: the brand's error header, "device_logged_out_title",
// "device_logged_out_msg" and the default button.
AlertDialogBox *buildDeviceLoggedOutDialog();

// The dialog and the way home that end a revoked sign-in (the state's revoked sign-in
// dialog); starts them and returns at once.
void showRevokedSignInDialog(QPointer<UserModel> model, QPointer<const QWidget> context);

} // namespace corvalen::app
