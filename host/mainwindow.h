#pragma once

#include <chrono>

#include <QMainWindow>
#include <QSize>
#include <QStringList>
#include <QTimer>

namespace corvalen::toolkit {
class AppView;
}

namespace corvalen::platform {
class AppFramework;
class AppLinksPlugin;
} // namespace corvalen::platform

namespace corvalen::host {

// The main window. Its start-up embeds the toolkit's view (which loads the app library
// and starts the app's entry on the next event-loop turn), registers the plugins and binds
// the VPN and installer channels, so that everything the app may call is bound before its
// entry runs. The window writes its size and size limits to the host's log (category
// corvalen.host.window) when shown, when its size changes and when the app quits, and
// once, when its first frame has been painted, the CPU time the process had taken by then
// and the monotonic clock. Main thread only.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // The window's frame before the app sizes it.
    static constexpr QSize kInitialSize{420, 720};
    static constexpr char kVpnChannel[] = "com.corvalen.app/vpn";
    static constexpr char kInstallerChannel[] = "com.corvalen.app/inAppUpdate";
    // How long the window waits for the app's first screen before it shows all the same:
    // a start-up that attaches nothing must not leave the process without a window.
    static constexpr std::chrono::milliseconds kFirstContentLimit{5000};

    explicit MainWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~MainWindow() override;
    Q_DISABLE_COPY_MOVE(MainWindow)

    struct StartUp {
        QString libraryPath;   // the app library
        QStringList arguments; // handed to the app's entry
        platform::AppFramework *framework = nullptr;
        QString initialLink; // the app link of the launch, or empty
    };
    // Runs once: the view, the frame kept across setting the content, the plugins, the VPN
    // channel, then the installer channel.
    void awakeFromNib(const StartUp &startUp);

    // Shows the window once the app's content holds its first screen (so that its first
    // frame is that screen), or after `limit`. After awakeFromNib.
    void showWithFirstContent(std::chrono::milliseconds limit = kFirstContentLimit);

    toolkit::AppView *appView() const { return m_view; }
    // "window size 420x720, minimum 420x720, maximum 420x720" to the log, now.
    void reportGeometry();
    platform::AppLinksPlugin *appLinks() const { return m_appLinks; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchGeometry();
    void showWithoutContent();
    void reportFirstFrame();

    toolkit::AppView *m_view = nullptr;
    platform::AppLinksPlugin *m_appLinks = nullptr;
    QTimer m_geometryReport; // one line per burst of changes
    QTimer m_firstContentLimit;
    bool m_watchingGeometry = false;
    bool m_watchingFirstFrame = false;
};

} // namespace corvalen::host
