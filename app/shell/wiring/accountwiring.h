#pragma once

class QObject;

namespace corvalen::app {

// What the account's state and screens leave to others: the revoked sign-in dialog, the
// menus after a change of the user's type, the home notice after another account signed
// in, the update check after an account deletion. `context` is the app root's composition,
// the context of the connections made here. Main thread only.
void wireAccount(QObject &context);

} // namespace corvalen::app
