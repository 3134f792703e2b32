#pragma once

#include "app/account/state/accounterrors.h"

namespace corvalen::app {

class AlertDialogBox;

// The device-logged-out dialog: the brand's error header, "device_logged_out_title",
// "device_logged_out_msg" and the default button.
AlertDialogBox *buildDeviceLoggedOutDialog();

// Installs the dialog and the way home that end a revoked sign-in (setRevokedSignInDialog).
void installRevokedSignInDialog();

} // namespace corvalen::app
