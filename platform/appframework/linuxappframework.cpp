#include "platform/appframework/linuxappframework.h"

#include <QCoreApplication>
#include <QTimer>

#include "platform/appframework/terminationsignals.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"

namespace corvalen::platform {

LinuxAppFramework::LinuxAppFramework(QString socketPath, QObject *parent)
    : AppFramework(parent)
    , m_instance(std::move(socketPath))
{
    connect(&m_instance, &SingleInstance::requestReceived, this, &LinuxAppFramework::dispatch);
}

LinuxAppFramework::~LinuxAppFramework() = default;

AppFramework::ClaimResult LinuxAppFramework::claimInstance(const LaunchRequest &request)
{
    return m_instance.claim(request);
}

void LinuxAppFramework::watchTerminationSignals()
{
    if (m_signals)
        return;
    m_signals = new TerminationSignals(this);
    connect(m_signals, &TerminationSignals::received, this, [this](int signalNumber) {
        Q_EMIT terminationRequested(signalNumber);
        quit();
    });
}

namespace {

// Long enough for aborted requests to unwind, short enough not to be noticed.
constexpr std::chrono::milliseconds kQuitSettleLimit{1000};

QCoro::Task<void> quitOnceSettled()
{
    // What still waits on a reply is ended first, so that nothing is left suspended (and
    // never freed) when the event loop stops.
    toolkit::cancelPendingWork();
    co_await toolkit::whenNoPendingWork(kQuitSettleLimit);
    // After the deletions the unwinding asked for.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

} // namespace

void LinuxAppFramework::quit()
{
    toolkit::spawn(quitOnceSettled());
}

void LinuxAppFramework::dispatch(const LaunchRequest &request)
{
    if (request.kind == LaunchRequest::Kind::OpenLink)
        Q_EMIT linkOpened(request.link);
    else
        Q_EMIT reopenRequested();
}

} // namespace corvalen::platform
