#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSemaphore>

class QWidget;

namespace corvalen::platform {
class AppFramework;
class AppLinksPlugin;
} // namespace corvalen::platform

namespace corvalen::host {

// The application's delegate: the app keeps running when its last window closes, a later
// launch brings the windows back, app links go to the app-links plugin, and at the end of
// the process, in helper mode, the tunnel is stopped first. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    // How long quit blocks in helper mode for the helper to confirm the tunnel stop.
    static constexpr std::chrono::milliseconds kQuitWaitLimit{5000};

    // How quit reaches the tunnel. By default the shared VPNPlugin (created on first use).
    struct TunnelStop {
        std::function<bool()> hasPacketTunnel;
        std::function<void(std::shared_ptr<QSemaphore>)> stopOnQuit;
    };
    static TunnelStop sharedVpnPlugin();

    // Wires the delegate to the application and to `framework` (reopen, links), and runs
    // applicationWillTerminate() when the event loop ends (QCoreApplication::aboutToQuit).
    explicit AppDelegate(platform::AppFramework &framework, QObject *parent = nullptr);
    ~AppDelegate() override;
    Q_DISABLE_COPY_MOVE(AppDelegate)

    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // In helper mode sends the tunnel stop and blocks until the helper confirms it, at most
    // the quit limit; with the packet-tunnel extension returns at once.
    void applicationWillTerminate();
    // Shows, raises and activates every window when none is visible. Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Hands the app link a later launch carries to the app-links plugin. Always false: the
    // activity is never restored here.
    bool continueUserActivity(const QString &activity);

    void setAppLinks(platform::AppLinksPlugin *appLinks) { m_appLinks = appLinks; }

    // The application's windows (top-level windows that have been shown once), in the
    // application's order.
    static QList<QWidget *> applicationWindows();
    static bool hasVisibleWindows();

    void setTunnelStopForTesting(TunnelStop stop) { m_tunnelStop = std::move(stop); }
    void setQuitWaitLimitForTesting(std::chrono::milliseconds limit) { m_quitWaitLimit = limit; }

private:
    platform::AppLinksPlugin *m_appLinks = nullptr;
    TunnelStop m_tunnelStop;
    std::chrono::milliseconds m_quitWaitLimit = kQuitWaitLimit;
};

} // namespace corvalen::host
