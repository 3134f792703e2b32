#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

namespace corvalen::app {

class ApiClient;

struct HostStatusSnapshot {
    bool hostReady = false;
    QString currentHost;
    bool currentHostInHubList = false;
    bool operator==(const HostStatusSnapshot &) const = default;
};

// The API host state as the page frame's host-status actions show it, with a signal when
// it changes, and the host re-check those actions start. It follows the API client's
// hostStateChanged(); shared() binds it to the client in the service locator (again when
// that client was replaced). One per process. Main thread only.
class HostStatus final : public QObject {
    Q_OBJECT
public:
    static HostStatus &shared();
    Q_DISABLE_COPY_MOVE(HostStatus)

    const HostStatusSnapshot &snapshot() const { return m_snapshot; }
    // Reads the state now; emits changed() when it differs.
    void poll();

    // The re-check of the hosts (brainReset: back to the product's own app key as well):
    // the one a test installs, else the default, which the shell installs (its dialogs are
    // above this layer); without either nothing starts.
    void setRecheck(std::function<void(bool brainReset)> recheck)
    {
        m_recheck = std::move(recheck);
    }
    static void setDefaultRecheck(std::function<void(bool brainReset)> recheck);
    void recheckHosts(bool brainReset);

    // Tests: read the state from `source` instead of the API client (which then changes
    // nothing here); poll() after changing what the source gives.
    void setSourceForTesting(std::function<HostStatusSnapshot()> source);

Q_SIGNALS:
    void changed();

private:
    HostStatus();
    void bindToClient();
    HostStatusSnapshot read() const;

    HostStatusSnapshot m_snapshot;
    std::function<HostStatusSnapshot()> m_source;
    std::function<void(bool)> m_recheck;
    QPointer<ApiClient> m_client;
};

} // namespace corvalen::app
