#pragma once

#include <QCoro/QCoroTask>

// The notification steps of the start-up.
#include "app/shell/localnotifications.h"

class QWidget;

namespace corvalen::app {

// Start-up steps whose whole behaviour lives with other features. Each does the least the
// start-up needs of it; the features fill them in. Main thread only.

// The launch parameters (readLaunchParameters, applyLaunchSource) live in
// app/foundation/launchparameters.h.
// Sets up the tray for `window` (its body is in app/shell/tray.cpp).
QCoro::Task<void> initTray(QWidget *window);

// Makes `root` the one root widget of `content` (an earlier root is deleted).
void attachRoot(QWidget *content, QWidget *root);
// Attaches the app root (the router's screens) to `content`.
void attachAppRoot(QWidget *content);

} // namespace corvalen::app
