#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "app/foundation/localization.h"

// The void forms of updateTrayIcon / refreshTrayMenu that other features call without
// waiting; initTray installs the tray's bodies into them.
#include "app/shell/homehooks.h"

class QWidget;

namespace corvalen::app {

class LocaleModel;

// The app reaches the desktop's tray over "corvalen/tray" and hears its events on
// "corvalen/tray/events" (see platform/plugins/trayplugin.h for the calls).
inline constexpr char kTrayChannel[] = "corvalen/tray";
inline constexpr char kTrayEventsChannel[] = "corvalen/tray/events";
// The host answers tray and window calls at once; this guards against one that never does.
inline constexpr std::chrono::milliseconds kTrayCallLimit{5000};

// One entry of the tray's menu. Items are created once, at their first use, and reused by
// every later menu; a refresh only rewrites their labels.
struct TrayMenuItem {
    int id = 0;   // unique in the process; a click is reported with it
    QString type; // "normal" or "separator"
    QString label;
    bool disabled = false;
};

// The start-up's tray step: starts the icon update, sets the start-up menu [Show, Hide,
// separator, Quit], listens for the tray's events and for new texts (once each) and
// installs the tray's bodies behind homehooks' updateTrayIcon / refreshTrayMenu. Failures are
// logged as "Tray error: ..." and never thrown. `window` is not used: the window is reached through
// the window-manager channel.
QCoro::Task<void> initTray(QWidget *window);

// The window's title: the app's display name of `model` (the shared translations when
// null). A failure is dropped silently.
QCoro::Task<void> updateWindowTitle(const LocaleModel *model);
QCoro::Task<void> updateWindowTitle();

// What the tray's status line is made from.
struct TrayTunnelState {
    bool connected = false; // VpnService::isConnected
    bool tunnelUp = false;
    int internetState = 0; // 1 verified, 0 not yet, -1 failed
    int internetChecksRunning = 0;
};

// The region's name for the status line: the name of the code, else of its prefix (the
// part before "_"), among `regionNames` of the current language; else the translation of
// the code, else of the prefix; else the code itself. No region gives the empty text.
QString trayRegionText(const std::optional<QString> &region, const TranslationStore &store,
                       const TranslationMaps &regionNames);
// "tray_status_disconnected" while not connected; else the first translated key of
// "tray_status_connected" (verified), "tray_status_validating" (a check is running),
// "tray_status_internet_unverified", "tray_status_connected", with {{region}} filled.
QString trayStatusText(const TranslationStore &store, const TrayTunnelState &state,
                       const QString &regionText);
// "tray_tooltip" with {{app_name}} and {{connection_status}}; without that translation the
// display name followed by " ( <status> )".
QString trayToolTipText(const TranslationStore &store, const QString &statusText);

// Writes "Tray error: <text>" to the debug log.
void logTrayError(const QString &text);

namespace tray {

// The icon for the current state: the source's "app_icon_check.png" when the tunnel is up
// with verified internet, else "app_icon.png" (falling back to the app icon).
QCoro::Task<void> updateTrayIcon();
// Rebuilds the menu [status, separator, Show, Hide (only while the window is visible),
// separator, Quit] and the tooltip from the current state; nothing before the root
// navigator has a context.
QCoro::Task<void> refreshTrayMenu();
// The window manager's show / hide, then refreshTrayMenu.
QCoro::Task<void> showMainWindow();
QCoro::Task<void> hideMainWindow();
// Hides the window (not waited for), stops the tunnel, then destroys the window, which
// ends the app. When the stop or the destroy fails, "Tray error: ..." goes to the production
// log (kept in release builds too) and the app ends at once with exit code 0.
QCoro::Task<void> quitFromTray();

// The menu set last (empty before initTray).
QList<TrayMenuItem> currentMenu();
// What an event from the host runs: "onTrayIconMouseDown" (primary press: show),
// "onTrayIconRightMouseDown" (secondary press: pop up the menu), "onTrayMenuItemClick"
// {"id"} (the item's action; an unknown id is ignored). Releases are ignored.
void handleTrayEvent(const QString &method, const QVariant &arguments);

// How a quit that failed ends the process (default: the event loop exits with the code).
void setTrayExitForTesting(std::function<void(int code)> exit);
// Forgets the start-up menu, the event registration and the exit hook; items keep ids.
void resetTrayForTesting();

} // namespace tray

} // namespace corvalen::app
