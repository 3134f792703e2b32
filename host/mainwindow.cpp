/*
 * Brings up the main window in steps that depend on their order. awakeFromNib builds the view and
 * binds the plugins and channels; showWithFirstContent then shows the window when the view reports
 * content or a timer runs out. The first show creates the platform window, so only showEvent can
 * start watching its size and its first exposure. Size changes go through a zero-length timer to
 * the log, and the first exposure is reported once through a temporary event filter.
 */
#include "host/mainwindow.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QWindow>

#include "host/plugins/registerplugins.h"
#include "host/update/inappupdate.h"
#include "host/vpn/vpnplugin.h"
#include "platform/plugins/applinksplugin.h"
#include "platform/plugins/pluginhost.h"
#include "platform/plugins/windowmanagerplugin.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/view/appview.h"

#include <time.h>

namespace corvalen::host {

namespace {
Q_LOGGING_CATEGORY(lcMainWindow, "corvalen.host.window")

double clockMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    // For example, 2 s and 500000000 ns give 2000 + 500 = 2500 ms.
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
} // namespace

MainWindow::MainWindow(QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    resize(kInitialSize);
    m_geometryReport.setSingleShot(true);
    // Zero fires on the next event-loop turn, and each start() before that restarts it, so a burst
    // of changes gives one report.
    m_geometryReport.setInterval(0);
    connect(&m_geometryReport, &QTimer::timeout, this, &MainWindow::reportGeometry);
    // Size limits change without any signal, so the final state is written at the end too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::reportGeometry);
    m_firstContentLimit.setSingleShot(true);
    connect(&m_firstContentLimit, &QTimer::timeout, this, &MainWindow::showWithoutContent);
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    qCInfo(lcMainWindow) << "main window shown";
    watchGeometry();
    m_geometryReport.start();
    // The platform window exists now and is exposed later, by the event loop.
    if (QWindow *handle = windowHandle(); handle && !m_watchingFirstFrame) {
        m_watchingFirstFrame = true;
        handle->installEventFilter(this);
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    QWindow *handle = windowHandle();
    // An expose event also arrives when a window stops being visible, hence the isExposed() check.
    if (watched != handle || event->type() != QEvent::Expose || !handle->isExposed())
        return QMainWindow::eventFilter(watched, event);
    // Removed before the event is sent on: otherwise sendEvent would come straight back into this
    // filter.
    handle->removeEventFilter(this);
    // Handled here so that the report follows the frame: the exposure paints the whole
    // window and hands it to the screen before it returns.
    QCoreApplication::sendEvent(handle, event);
    reportFirstFrame();
    // The window has already had this event; passing it on would deliver it twice.
    return true;
}

void MainWindow::reportFirstFrame()
{
    qCInfo(lcMainWindow, "first frame painted after %.1f ms of CPU time (monotonic clock %.3f ms)",
           clockMs(CLOCK_PROCESS_CPUTIME_ID), clockMs(CLOCK_MONOTONIC));
}

void MainWindow::showWithFirstContent(std::chrono::milliseconds limit)
{
    if (!m_view)
        return;
    // Content may have been attached before this call, in which case waiting for the signal could
    // last until the limit.
    if (m_view->isContentAttached()) {
        show();
        return;
    }
    connect(m_view, &toolkit::AppView::contentAttached, this, [this]() {
        m_firstContentLimit.stop();
        show();
    });
    m_firstContentLimit.start(limit);
}

void MainWindow::showWithoutContent()
{
    // Nothing to do if the window was shown some other way while the timer ran.
    if (isVisible())
        return;
    qCWarning(lcMainWindow, "the app showed no screen within %lld ms: window shown without one",
              static_cast<long long>(m_firstContentLimit.interval()));
    show();
}

void MainWindow::watchGeometry()
{
    QWindow *handle = windowHandle();
    if (m_watchingGeometry || !handle)
        return;
    m_watchingGeometry = true;
    // Width and height signal separately: going from 420x720 to 500x800 starts the timer twice but
    // logs one line.
    const auto changed = [this]() { m_geometryReport.start(); };
    connect(handle, &QWindow::widthChanged, this, changed);
    connect(handle, &QWindow::heightChanged, this, changed);
}

void MainWindow::reportGeometry()
{
    qCInfo(lcMainWindow).noquote() << platform::WindowManagerPlugin::describeWindow(*this);
}

void MainWindow::awakeFromNib(const StartUp &startUp)
{
    if (m_view)
        return;
    m_view = new toolkit::AppView(startUp.libraryPath, startUp.arguments);
    // Setting the central widget can let its layout change the window's size, so the frame is
    // saved and put back.
    const QRect frame = geometry();
    setCentralWidget(m_view);
    setGeometry(frame);

    // A local that ends with this function: what a plugin needs from it later must be copied
    // during registration.
    platform::PluginHost host;
    host.window = this;
    host.framework = startUp.framework;
    host.initialLink = startUp.initialLink;
    m_appLinks = registerPlugins(*m_view, host);

    toolkit::PluginRegistrar *vpn = m_view->registrarForPlugin(QLatin1String(kVpnChannel));
    auto channel =
        std::make_unique<toolkit::MethodChannel>(vpn->messenger(), QLatin1String(kVpnChannel));
    // The shared plugin lives for the whole process: the registrar must not own it.
    vpn->addMethodCallDelegate(std::shared_ptr<toolkit::MethodCallDelegate>(
                                   VPNPlugin::shared(), [](toolkit::MethodCallDelegate *) {}),
                               std::move(channel));

    InAppUpdate::registerWithRegistrar(
        m_view->registrarForPlugin(QLatin1String(kInstallerChannel)));
}

} // namespace corvalen::host
