#pragma once

#include "platform/appframework/appframework.h"
#include "platform/appframework/singleinstance.h"

namespace corvalen::platform {

class TerminationSignals;

// The desktop implementation: SingleInstance for later launches, TerminationSignals for
// SIGTERM and SIGINT, QCoreApplication::quit() for the quit. Main thread only.
class LinuxAppFramework final : public AppFramework {
    Q_OBJECT
public:
    explicit LinuxAppFramework(QString socketPath, QObject *parent = nullptr);
    ~LinuxAppFramework() override;
    Q_DISABLE_COPY_MOVE(LinuxAppFramework)

    ClaimResult claimInstance(const LaunchRequest &request) override;
    void watchTerminationSignals() override;
    void quit() override;

    SingleInstance &singleInstance() { return m_instance; }

private:
    void dispatch(const LaunchRequest &request);

    SingleInstance m_instance;
    TerminationSignals *m_signals = nullptr;
};

} // namespace corvalen::platform
