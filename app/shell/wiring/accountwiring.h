#pragma once

class QObject;

namespace corvalen::app {

class UserModel;

// What the account's state and screens leave to others: the revoked sign-in dialog, the
// home notice after another account signed in, the update check after an account
// deletion. `context` is the app root's composition,
// the context of the connections made here. Main thread only.
void wireAccount(QObject &context);

// What follows from the app-wide user model's signals: the menus and the region ads after a
// change of the user's type, the check-in status for a new user, the node re-match once
// plan time is there, the access and plan models emptied at sign-out. Made once per model, as the
// composition makes it; `context` is the composition. Main thread only.
void wireUserModel(UserModel &users, QObject &context);

} // namespace corvalen::app
