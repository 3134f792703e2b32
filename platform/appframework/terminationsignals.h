#pragma once

#include <QObject>

class QSocketNotifier;

namespace corvalen::platform {

// Turns SIGTERM and SIGINT into a signal on the main thread's event loop: the handler
// only writes the signal number into a pipe, which a socket notifier reads. After the
// first one the default actions are back, so a second signal ends a stuck quit at once.
// Process-wide: at most one instance at a time; main thread only.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;
    Q_DISABLE_COPY_MOVE(TerminationSignals)

    // False when the pipe or the handlers could not be set up (the reason was logged).
    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPending();
    void restoreDefaults();

    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace corvalen::platform
