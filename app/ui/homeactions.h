#pragma once

#include <functional>

class QWidget;

namespace corvalen::app {

// Actions of the home page that screens of several features trigger and other features
// fill in. Each is a settable function; installing none restores the default. Main thread
// only.

// The tray's icon and menu from the current state; the home page calls both on every
// tunnel change. Default: nothing (the tray feature installs them).
void updateTrayIcon();
void refreshTrayMenu();
void setTrayHooks(std::function<void()> updateIcon, std::function<void()> refreshMenu);

// The home page's account button (shown while nobody is signed in). Default: the route
// "login".
void runAccountIconTap(const QWidget *context);
void setAccountIconTapAction(std::function<void(const QWidget *context)> action);

} // namespace corvalen::app
