/*
 * Keeps a copy of the API client's host state by polling it from a timer, and emits changed() when
 * a compared field differs. The state comes from the test source when one is set, else from the
 * API client. A re-check request goes to the installed callback, or only to the log.
 */
#include "app/shell/hoststatus.h"

#include <QCoreApplication>
#include <QTimer>

#include "app/foundation/applog.h"
#include "app/service/apiclient.h"

namespace corvalen::app {

HostStatus &HostStatus::shared()
{
    static HostStatus *instance = new HostStatus();
    return *instance;
}

HostStatus::HostStatus() : QObject(QCoreApplication::instance()), m_timer(new QTimer(this))
{
    m_timer->setInterval(kHostStatusPollInterval);
    connect(m_timer, &QTimer::timeout, this, &HostStatus::poll);
    m_timer->start();
    // Read directly rather than through poll(), so the first state is the baseline and raises no
    // signal.
    m_snapshot = read();
}

HostStatusSnapshot HostStatus::read() const
{
    if (m_source)
        return m_source();
    HostStatusSnapshot s;
    if (auto api = ApiClient::shared()) {
        const ApiHostState &h = api->hostState();
        s.hostReady = h.hostReady;
        s.currentHost = h.currentHost;
        s.currentHostInHubList = h.currentHostInHubList;
    }
    return s;
}

void HostStatus::poll()
{
    const HostStatusSnapshot now = read();
    if (now == m_snapshot)
        return;
    // Stored before the signal, so slots that call snapshot() see the new state.
    m_snapshot = now;
    Q_EMIT changed();
}

void HostStatus::recheckHosts(bool brainReset)
{
    if (m_recheck) {
        m_recheck(brainReset);
        return;
    }
    debugLog(QStringLiteral("host re-check asked (brainReset %1) before the re-check exists").arg(brainReset));
}

void HostStatus::setSourceForTesting(std::function<HostStatusSnapshot()> source)
{
    m_source = std::move(source);
    poll();
}

} // namespace corvalen::app
