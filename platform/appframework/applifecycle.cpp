/*
 * Turns Qt's application state into the app's own states and holds the process-wide pointer
 * through which callers reach the current source. A Qt change is mapped, compared with the stored
 * state, stored and then emitted, unless it is the activation that a reopen has already announced.
 * A single-shot timer joins those two paths: a reopen starts it and the next activation uses it
 * up. The pointer has one setter, so whoever called it last is the source.
 */
#include "platform/appframework/applifecycle.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

namespace corvalen::platform {

namespace {

AppLifecycleState lifecycleFromQtState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::Resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::Inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::Hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::Paused;
    }
    return AppLifecycleState::Inactive;
}

AppLifecycle *&installedLifecycle()
{
    static AppLifecycle *source = nullptr;
    return source;
}

// Stands in while none is installed: always in front, never changing.
class SteadyAppLifecycle final : public AppLifecycle {
public:
    AppLifecycleState state() const override { return AppLifecycleState::Resumed; }
    void noteReopen() override {}
};

} // namespace

QString lifecycleStateName(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::Resumed:
        return QStringLiteral("resumed");
    case AppLifecycleState::Inactive:
        return QStringLiteral("inactive");
    case AppLifecycleState::Hidden:
        return QStringLiteral("hidden");
    case AppLifecycleState::Paused:
        return QStringLiteral("paused");
    case AppLifecycleState::Detached:
        return QStringLiteral("detached");
    }
    return QStringLiteral("detached");
}

AppLifecycle::~AppLifecycle() = default;

QtAppLifecycle::QtAppLifecycle(QObject *parent)
    : AppLifecycle(parent)
    , m_state(qGuiApp ? lifecycleFromQtState(QGuiApplication::applicationState())
                      : AppLifecycleState::Detached)
    , m_reopenWindow(new QTimer(this))
{
    m_reopenWindow->setSingleShot(true);
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                &QtAppLifecycle::onApplicationStateChanged);
}

QtAppLifecycle::~QtAppLifecycle() = default;

void QtAppLifecycle::noteReopen()
{
    // The stored state is left alone, so state() may still say Hidden while listeners hear
    // Resumed; the real activation updates it. An app already in front gets no timer, since no
    // activation is due that it should absorb.
    if (m_state != AppLifecycleState::Resumed)
        m_reopenWindow->start(kReopenActivationWindow);
    Q_EMIT stateChanged(AppLifecycleState::Resumed);
}

void QtAppLifecycle::onApplicationStateChanged(Qt::ApplicationState qtState)
{
    const AppLifecycleState next = lifecycleFromQtState(qtState);
    if (next == m_state)
        return;
    m_state = next;
    // m_state is already updated, so an absorbed activation still shows in state(). Example: a
    // reopen at 0 ms and activation at 300 ms give one Resumed; activation at 1500 ms gives a
    // second.
    if (next == AppLifecycleState::Resumed && m_reopenWindow->isActive()) {
        m_reopenWindow->stop();
        return;
    }
    Q_EMIT stateChanged(next);
}

AppLifecycle &appLifecycle()
{
    if (AppLifecycle *source = installedLifecycle())
        return *source;
    static SteadyAppLifecycle steady;
    return steady;
}

void setAppLifecycle(AppLifecycle *source)
{
    installedLifecycle() = source;
}

void installDesktopAppLifecycle()
{
    // Owned by the application object, so it goes before the application does.
    static QPointer<QtAppLifecycle> desktop;
    if (!desktop)
        desktop = new QtAppLifecycle(qGuiApp);
    setAppLifecycle(desktop);
}

} // namespace corvalen::platform
