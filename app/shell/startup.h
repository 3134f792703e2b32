#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>

#include "app/foundation/startupprogress.h"

class QWidget;

namespace corvalen::app {

inline constexpr std::chrono::milliseconds kLaunchParametersLimit{5000};
// The app reaches the host's window only over this channel.
inline constexpr char kWindowManagerChannel[] = "corvalen/window_manager";
// The host answers window calls at once; this only guards against one that never does.
inline constexpr std::chrono::milliseconds kWindowCallLimit{5000};

// The start-up's collaborators. The defaults are the app's own; tests replace some.
struct StartupSteps {
    // Where the app's screens go; the host's window is sized over the window-manager
    // channel. May be null (tests).
    QWidget *content = nullptr;
    std::chrono::milliseconds launchParametersLimit = kLaunchParametersLimit;
    std::chrono::milliseconds windowCallLimit = kWindowCallLimit;
    QCoro::Task<void> (*registerServices)() = nullptr;     // null: the app's registerServices
    QCoro::Task<void> (*readLaunchParameters)() = nullptr; // null: the app's reader
    // Runs right after the services are registered (tests inject failures here).
    void (*afterRegistration)() = nullptr;
    // The splash page runs the second half of the start-up (the app's entry turns it on).
    bool runSplashSequence = false;
};

// The start-up body: services, launch parameters, first tunnel calls, notifications, tray
// and window, then the app root. A failure of the body reports "error_app_init" and
// replaces the screens by the crash screen. Never throws. Runs once per process, on the
// main thread.
QCoro::Task<void> runStartup(StartupSteps steps);

// Completes once the stored device id the start-up reads beside its first screen is read
// (at once when no such read runs). What names the device to the service or in an
// analytics event of its own waits for it.
QCoro::Task<void> storedDeviceIdRead();

// The window's fixed size in logical pixels.
inline constexpr QSize kFixedWindowSize{420, 720};

} // namespace corvalen::app
