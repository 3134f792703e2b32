/*
 * Keeps one helper proxy and fills it in two ways: a background attempt that may install the
 * helper, and a blocking attempt that may not. Requests made during a background attempt are
 * queued and answered together on the main queue. Whichever attempt stores its proxy first wins,
 * and the other's callers are given the stored one.
 */
#include "host/helper/helperlink.h"

#include <thread>

#include "host/helper/mainqueue.h"

namespace corvalen::host {

std::shared_ptr<HelperLink> HelperLink::create(HelperSetup setup,
                                               std::chrono::milliseconds handshake)
{
    return std::shared_ptr<HelperLink>(new HelperLink(std::move(setup), handshake));
}

HelperLink::HelperLink(HelperSetup setup, std::chrono::milliseconds handshake)
    : m_setup(std::move(setup))
    , m_handshake(handshake)
{}

void HelperLink::obtain(Ready ready, Failed failed)
{
    Proxy held;
    {
        std::lock_guard guard(m_lock);
        if (m_remote) {
            held = m_remote;
        } else {
            m_waiting.push_back({std::move(ready), std::move(failed)});
            if (m_connecting)
                return;
            m_connecting = true;
        }
    }
    if (held) {
        ready(held);
        return;
    }
    // The thread gets a weak reference and copies of the settings, so a slow prompt neither keeps
    // this object alive nor touches it after destruction.
    std::weak_ptr<HelperLink> weak = weak_from_this();
    std::thread([weak, setup = m_setup, events = m_events, handshake = m_handshake]() {
        HelperConnection connection = connectHelper(setup, events, true, handshake);
        runOnMainQueue(std::chrono::milliseconds(0), [weak, connection]() {
            if (auto self = weak.lock())
                self->connected(connection);
        });
    }).detach();
}

void HelperLink::connected(const HelperConnection &connection)
{
    std::vector<Waiter> waiting;
    Proxy proxy;
    {
        std::lock_guard guard(m_lock);
        m_connecting = false;
        // The list is emptied under the lock and its callbacks run after release, so a callback
        // may call obtain() again without deadlock.
        waiting.swap(m_waiting);
        // obtainNow() or adopt() may have stored a proxy during the attempt; that one is kept and
        // handed to the waiters.
        if (connection.proxy && !m_remote)
            m_remote = connection.proxy;
        proxy = connection.proxy ? m_remote : nullptr;
    }
    const XPCError error = connection.error.value_or(XPCError::unknown());
    for (const Waiter &waiter : waiting) {
        if (proxy)
            waiter.ready(proxy);
        else if (waiter.failed)
            waiter.failed(error);
    }
}

HelperLink::Proxy HelperLink::obtainNow()
{
    if (Proxy held = current())
        return held;
    // Passing false rules out installation, so no authorisation prompt can appear here; missing
    // helper files simply give no proxy.
    HelperConnection connection = connectHelper(m_setup, m_events, false, m_handshake);
    if (!connection.proxy)
        return nullptr;
    return adopt(connection.proxy);
}

HelperLink::Proxy HelperLink::current() const
{
    std::lock_guard guard(m_lock);
    return m_remote;
}

HelperLink::Proxy HelperLink::take()
{
    std::lock_guard guard(m_lock);
    return std::exchange(m_remote, nullptr);
}

HelperLink::Proxy HelperLink::adopt(const Proxy &proxy)
{
    std::lock_guard guard(m_lock);
    if (!m_remote)
        m_remote = proxy;
    return m_remote;
}

} // namespace corvalen::host
