#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace corvalen::app {

// Start-up steps whose whole behaviour lives with other features. Each does the least the
// start-up needs of it; the features fill them in. Main thread only.

// The launch parameters (readLaunchParameters, applyLaunchSource) live in
// app/foundation/launchparameters.h.
// Sets up local notifications once, when the user agreed to the privacy policy or `force`
// (right after agreeing); then the launch notification is handled.
QCoro::Task<void> initNotificationsIfAgreed(bool force = false);
bool notificationsReady();
void resetNotificationsForTesting();
void handleNotificationLaunch();
// Asks for the notification permission when it is known to be missing. This desktop
// reports no permission state, so nothing is asked.
QCoro::Task<void> askNotificationPermission(const QWidget *context);
// Sets up the tray for `window`.
QCoro::Task<void> initTray(QWidget *window);

// Makes `root` the one root widget of `content` (an earlier root is deleted).
void attachRoot(QWidget *content, QWidget *root);
// Attaches the app root (the router's screens) to `content`.
void attachAppRoot(QWidget *content);

} // namespace corvalen::app
