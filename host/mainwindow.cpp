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

namespace corvalen::host {

namespace {
Q_LOGGING_CATEGORY(lcMainWindow, "corvalen.host.window")
}

MainWindow::MainWindow(QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    resize(kInitialSize);
    m_geometryReport.setSingleShot(true);
    m_geometryReport.setInterval(0);
    connect(&m_geometryReport, &QTimer::timeout, this, &MainWindow::reportGeometry);
    // Size limits change without any signal, so the final state is written at the end too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::reportGeometry);
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    qCInfo(lcMainWindow) << "main window shown";
    watchGeometry();
    m_geometryReport.start();
}

void MainWindow::watchGeometry()
{
    QWindow *handle = windowHandle();
    if (m_watchingGeometry || !handle)
        return;
    m_watchingGeometry = true;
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
    const QRect frame = geometry();
    setCentralWidget(m_view);
    setGeometry(frame);

    platform::PluginHost host;
    host.window = this;
    host.framework = startUp.framework;
    host.initialLink = startUp.initialLink;
    m_appLinks = registerPlugins(*m_view, host);

    toolkit::PluginRegistrar *vpn = m_view->registrarForPlugin(QLatin1String(kVpnChannel));
    auto channel = std::make_unique<toolkit::MethodChannel>(vpn->messenger(), QLatin1String(kVpnChannel));
    // The shared plugin lives for the whole process: the registrar must not own it.
    vpn->addMethodCallDelegate(
        std::shared_ptr<toolkit::MethodCallDelegate>(VPNPlugin::shared(), [](toolkit::MethodCallDelegate *) {}),
        std::move(channel));

    InAppUpdate::registerWithRegistrar(m_view->registrarForPlugin(QLatin1String(kInstallerChannel)));
}

} // namespace corvalen::host
