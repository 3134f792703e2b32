#include "platform/appframework/linuxappframework.h"

#include <QCoreApplication>

#include "platform/appframework/terminationsignals.h"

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

void LinuxAppFramework::quit()
{
    QCoreApplication::quit();
}

void LinuxAppFramework::dispatch(const LaunchRequest &request)
{
    if (request.kind == LaunchRequest::Kind::OpenLink)
        Q_EMIT linkOpened(request.link);
    else
        Q_EMIT reopenRequested();
}

} // namespace corvalen::platform
