#pragma once

#include <functional>

class QWidget;

namespace corvalen::app {

// Steps of the home page whose behaviour lives with other features. Each is a settable
// function; installing none restores the default. Main thread only.

// Runs once after the home page's first frame. Default: the plan expiry notice, the home
// notice popup, the channel and source reset while "resetChannel" or "resetSource" is not
// stored, then the automatic update check; none waits for another.
void runHomeStartupChecks(const QWidget *homePage);
void setHomeStartupChecks(std::function<void(const QWidget *homePage)> checks);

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
