#pragma once

#include <functional>

#include "app/ui/homeactions.h"

class QWidget;

namespace corvalen::app {

// Steps of the home page whose behaviour lives with other features. Each is a settable
// function; installing none restores the default. Main thread only.

// Runs once after the home page's first frame. Default: the plan expiry notice, the home
// notice popup, the channel and source reset while "resetChannel" or "resetSource" is not
// stored, then the automatic update check; none waits for another.
void runHomeStartupChecks(const QWidget *homePage);
void setHomeStartupChecks(std::function<void(const QWidget *homePage)> checks);

} // namespace corvalen::app
