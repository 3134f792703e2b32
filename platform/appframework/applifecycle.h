#pragma once

#include <chrono>

#include <QObject>
#include <QString>

class QTimer;

namespace corvalen::platform {

// The application's state as the app's screens see it.
enum class AppLifecycleState {
    Resumed,  // in front and taking input
    Inactive, // shown, but another application has the focus
    Hidden,   // no window shown
    Paused,   // suspended by the system
    Detached, // no view yet, or gone
};
// "resumed", "inactive", "hidden", "paused", "detached".
QString lifecycleStateName(AppLifecycleState state);

// The source of application-state changes. stateChanged fires on a real change of the
// state, and with Resumed when a later launch reopens the running app. One process-wide
// instance (appLifecycle()); main thread only; signals come from the event loop.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AppLifecycle() override;
    Q_DISABLE_COPY_MOVE(AppLifecycle)

    virtual AppLifecycleState state() const = 0;
    // A later launch reached this instance (the application framework calls it).
    virtual void noteReopen() = 0;

Q_SIGNALS:
    void stateChanged(corvalen::platform::AppLifecycleState state);
};

// The desktop's source: QGuiApplication's application state (active, inactive, hidden,
// suspended) and reopens. A reopen of an app that is not active reports Resumed at once;
// the activation that follows it within kReopenActivationWindow is the same resume and is
// not reported again.
class QtAppLifecycle final : public AppLifecycle {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReopenActivationWindow{1000};

    explicit QtAppLifecycle(QObject *parent = nullptr);
    ~QtAppLifecycle() override;
    Q_DISABLE_COPY_MOVE(QtAppLifecycle)

    AppLifecycleState state() const override { return m_state; }
    void noteReopen() override;

private:
    void onApplicationStateChanged(Qt::ApplicationState state);

    AppLifecycleState m_state;
    QTimer *m_reopenWindow;
};

// The process-wide source: the one installed, else a source that never changes (a process
// without the host's application framework, such as a test, has no application state to
// follow).
AppLifecycle &appLifecycle();
// `source` (not owned) answers appLifecycle() until replaced; nullptr removes it.
void setAppLifecycle(AppLifecycle *source);
// Installs the desktop's source (owned by the application object); createAppFramework does.
void installDesktopAppLifecycle();

} // namespace corvalen::platform
