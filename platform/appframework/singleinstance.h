#pragma once

#include <chrono>

#include <QObject>
#include <QString>

#include "platform/appframework/appframework.h"
#include "platform/appframework/launchrequest.h"

class QLocalServer;
class QLocalSocket;

namespace corvalen::platform {

// One instance per user over a local socket in a folder only this user can enter. The
// first launch takes an exclusive lock beside the socket (released by the kernel when the
// process ends, so a crash leaves nothing stale) and listens; a later launch finds the
// lock taken, connects, checks that the listener runs as this user, sends its request
// and waits for "ok". The listener accepts only peers of this user's uid.
// Main thread only.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // How long a later launch tries to reach the running instance, answer included.
    static constexpr std::chrono::milliseconds kHandOverTimeout{3000};
    // How long the running instance waits for a connected launch to send its request.
    static constexpr std::chrono::milliseconds kRequestReadTimeout{2000};
    // Pause between connection attempts while the running instance starts listening.
    static constexpr std::chrono::milliseconds kConnectRetryInterval{50};

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;
    Q_DISABLE_COPY_MOVE(SingleInstance)

    // The setting "instance_socket" when set; else "corvalen/instance" in $XDG_RUNTIME_DIR
    // when that is this user's private folder; else the empty text: then the lock lies in
    // this user's private cache folder ("corvalen" in the generic cache location, 0700),
    // and the first launch listens in a fresh folder of its own in the temporary folder
    // (mkdtemp, 0700), whose name it leaves beside the lock for later launches. No fixed
    // name in a shared folder, which anyone could have taken beforehand.
    static QString defaultSocketPath();

    const QString &socketPath() const { return m_socketPath; }
    bool isPrimary() const { return m_server != nullptr; }

    // Blocks at most kHandOverTimeout (hand-over) and returns the outcome.
    AppFramework::ClaimResult claim(const LaunchRequest &request);

    void setTimeoutsForTesting(std::chrono::milliseconds handOver,
                               std::chrono::milliseconds requestRead);

Q_SIGNALS:
    // A later launch's request, after it has been acknowledged.
    void requestReceived(const corvalen::platform::LaunchRequest &request);

private:
    AppFramework::ClaimResult claimAt(const QString &lockPath, const LaunchRequest &request);
    AppFramework::ClaimResult claimThroughCache(const LaunchRequest &request);
    AppFramework::ClaimResult listen();
    AppFramework::ClaimResult handOver(const LaunchRequest &request);
    void acceptPending();
    void serve(QLocalSocket *socket);

    QString m_socketPath;
    // Without a socket path: the fresh folder this primary listens in, removed at the end.
    QString m_ownFolder;
    QString m_rendezvous;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
    std::chrono::milliseconds m_handOverTimeout = kHandOverTimeout;
    std::chrono::milliseconds m_requestReadTimeout = kRequestReadTimeout;
};

} // namespace corvalen::platform
