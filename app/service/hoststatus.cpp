/*
 * Keeps a snapshot of the API client's host state and emits changed() when a fresh reading differs
 * from it. Readings come from the bound client, or from a source that a test installs.
 */
#include "app/service/hoststatus.h"

#include <QCoreApplication>

#include "app/service/apiclient.h"

namespace corvalen::app {

HostStatus &HostStatus::shared()
{
    static HostStatus *instance = new HostStatus();
    // Repeated at each call, so a client replaced since the last one is picked up here.
    instance->bindToClient();
    return *instance;
}

HostStatus::HostStatus()
    : QObject(QCoreApplication::instance())
{
    m_snapshot = read();
}

void HostStatus::bindToClient()
{
    const auto api = ApiClient::shared();
    if (api.get() == m_client.data())
        return;
    // Without this the replaced client, if still alive, would go on triggering poll().
    if (m_client)
        disconnect(m_client, nullptr, this, nullptr);
    m_client = api.get();
    if (m_client)
        connect(m_client, &ApiClient::hostStateChanged, this, &HostStatus::poll);
    poll();
}

HostStatusSnapshot HostStatus::read() const
{
    if (m_source)
        return m_source();
    HostStatusSnapshot s;
    if (m_client) {
        const ApiHostState &h = m_client->hostState();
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
    // Stored before the signal, so a listener that calls snapshot() sees the new state and a
    // nested poll() finds no difference.
    m_snapshot = now;
    Q_EMIT changed();
}

namespace {
std::function<void(bool)> &defaultRecheck()
{
    static std::function<void(bool)> recheck;
    return recheck;
}
} // namespace

void HostStatus::setDefaultRecheck(std::function<void(bool brainReset)> recheck)
{
    defaultRecheck() = std::move(recheck);
}

void HostStatus::recheckHosts(bool brainReset)
{
    if (m_recheck) {
        m_recheck(brainReset);
        return;
    }
    if (defaultRecheck())
        defaultRecheck()(brainReset);
}

void HostStatus::setSourceForTesting(std::function<HostStatusSnapshot()> source)
{
    // An empty function brings the reading back to the client, since read() tests it first.
    m_source = std::move(source);
    poll();
}

} // namespace corvalen::app
