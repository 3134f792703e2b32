/*
 * Ties framework and application signals to window handling, link delivery and the tunnel stop at
 * quit. Reopen requests and links both end in the same window-restoring step, which acts when no
 * window is visible. Quit reaches the tunnel through a replaceable pair of functions and waits on
 * a semaphore shared with whoever confirms the stop.
 */
#include "host/appdelegate.h"

#include <algorithm>

#include <QApplication>
#include <QDebug>
#include <QWidget>

#include "host/vpn/vpnplugin.h"
#include "platform/appframework/appframework.h"
#include "platform/plugins/applinksplugin.h"

namespace corvalen::host {

AppDelegate::TunnelStop AppDelegate::sharedVpnPlugin()
{
    // Each function looks the plugin up when it is called, so building the pair does not create
    // the plugin.
    return {
        []() { return VPNPlugin::shared()->hasPacketTunnel(); },
        [](std::shared_ptr<QSemaphore> signal) {
            VPNPlugin::shared()->stopOnQuit(std::move(signal));
        },
    };
}

AppDelegate::AppDelegate(platform::AppFramework &framework, QObject *parent)
    : QObject(parent)
    , m_tunnelStop(sharedVpnPlugin())
{
    // Qt quits by default when the last window closes; passing false here keeps the process alive
    // for a later reopen.
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    connect(&framework, &platform::AppFramework::reopenRequested, this,
            [this]() { applicationShouldHandleReopen(hasVisibleWindows()); });
    // A link from a later launch is a relaunch too: a hidden window comes back with it, or
    // the link would navigate a window nobody sees.
    connect(&framework, &platform::AppFramework::linkOpened, this, [this](const QString &link) {
        continueUserActivity(link);
        applicationShouldHandleReopen(hasVisibleWindows());
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() = default;

QList<QWidget *> AppDelegate::applicationWindows()
{
    QList<QWidget *> windows;
    const QWidgetList topLevel = QApplication::topLevelWidgets();
    for (QWidget *widget : topLevel) {
        const Qt::WindowType type = widget->windowType();
        // A widget has no window handle until its native window exists, which leaves out windows
        // not shown yet. The type test drops popups, tooltips and tool windows, which a reopen
        // must not bring up.
        if ((type == Qt::Window || type == Qt::Dialog) && widget->windowHandle())
            windows.append(widget);
    }
    return windows;
}

bool AppDelegate::hasVisibleWindows()
{
    const QList<QWidget *> windows = applicationWindows();
    // Qt still reports a minimised window as visible, so it is excluded by hand; otherwise a
    // reopen with every window minimised would do nothing.
    return std::any_of(windows.begin(), windows.end(),
                       [](QWidget *w) { return w->isVisible() && !w->isMinimized(); });
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (hasVisibleWindows)
        return true;
    const QList<QWidget *> windows = applicationWindows();
    for (QWidget *window : windows) {
        // Minimised is tested first because such a window can count as visible, and the second
        // branch would then pass it over.
        if (window->isMinimized())
            window->showNormal();
        else if (!window->isVisible())
            window->show();
        window->raise();
        window->activateWindow();
    }
    return true;
}

bool AppDelegate::continueUserActivity(const QString &activity)
{
    // Text that is not an app link gives nothing and is ignored without a warning. A valid link
    // that comes before setAppLinks() is logged and dropped, not queued.
    const auto link = platform::AppLinksPlugin::universalLink(activity);
    if (link && m_appLinks)
        m_appLinks->deliverLink(*link);
    else if (link)
        qWarning("an app link arrived before the plugins were registered; dropped");
    return false;
}

void AppDelegate::applicationWillTerminate()
{
    if (m_tunnelStop.hasPacketTunnel())
        return;
    // Starts at zero, so the wait below blocks until the stop is confirmed. Shared ownership lets
    // a confirmation that comes after the time limit still release a live semaphore.
    auto signal = std::make_shared<QSemaphore>(0);
    m_tunnelStop.stopOnQuit(signal);
    // The helper's answer arrives on its own thread, so this wait does not need the loop.
    if (!signal->tryAcquire(1, int(m_quitWaitLimit.count()))) {
        qWarning("the helper did not confirm the tunnel stop within %lld ms; quitting anyway",
                 static_cast<long long>(m_quitWaitLimit.count()));
    }
}

} // namespace corvalen::host
