#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QString>

class QTimer;

namespace corvalen::app {

// How often the page frame looks at the API host state (the search writes it without
// telling anyone).
inline constexpr std::chrono::milliseconds kHostStatusPollInterval{500};

struct HostStatusSnapshot {
    bool hostReady = false;
    QString currentHost;
    bool currentHostInHubList = false;
    bool operator==(const HostStatusSnapshot &) const = default;
};

// The API host state as the page frame's host-status actions show it, with a signal when
// it changes, and the host re-check those actions start. One per process. Main thread only.
class HostStatus final : public QObject {
    Q_OBJECT
public:
    static HostStatus &shared();
    Q_DISABLE_COPY_MOVE(HostStatus)

    const HostStatusSnapshot &snapshot() const { return m_snapshot; }
    // Reads the state now; emits changed() when it differs.
    void poll();

    // The re-check of the hosts (brainReset: forget the hub's answers first). The host
    // re-check feature installs it; until then a press is logged only.
    void setRecheck(std::function<void(bool brainReset)> recheck) { m_recheck = std::move(recheck); }
    void recheckHosts(bool brainReset);

    // Tests: read the state from `source` instead of the API client.
    void setSourceForTesting(std::function<HostStatusSnapshot()> source);

Q_SIGNALS:
    void changed();

private:
    HostStatus();
    HostStatusSnapshot read() const;

    HostStatusSnapshot m_snapshot;
    std::function<HostStatusSnapshot()> m_source;
    std::function<void(bool)> m_recheck;
    QTimer *m_timer;
};

} // namespace corvalen::app
