#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/helper/helperconnector.h"

namespace corvalen::host {

// An owner's one helper proxy and the road to it. Connecting may install the helper, and
// installing waits for the user's answer to the authorisation prompt: that runs on a
// thread of its own, never on the main thread, and every request that comes meanwhile
// waits for the same attempt (one prompt), then runs in the order it came.
// obtain() and its callbacks run on the main thread; current() and take() are
// thread-safe. The lock is never held while a callback runs or a connection is opened.
class HelperLink final : public std::enable_shared_from_this<HelperLink> {
public:
    using Proxy = std::shared_ptr<CRVHelperProtocol>;
    using Ready = std::function<void(const Proxy &proxy)>;
    using Failed = std::function<void(const XPCError &error)>;

    static std::shared_ptr<HelperLink> create(HelperSetup setup,
                                              std::chrono::milliseconds handshake);
    HelperLink(const HelperLink &) = delete;
    HelperLink &operator=(const HelperLink &) = delete;

    // Set once, before the first obtain(): what the connections tell the owner.
    void setEvents(HelperEvents events) { m_events = std::move(events); }

    // With a proxy held, `ready` runs at once; otherwise after the connection attempt,
    // from the main loop: `ready` with the new proxy, or `failed` with the error.
    void obtain(Ready ready, Failed failed);
    // Blocks the caller for the handshake (the quit path): the held proxy, or a new
    // connection without installing. Nothing when none can be had.
    Proxy obtainNow();

    Proxy current() const;
    // Forgets and returns the held proxy.
    Proxy take();
    // Keeps `proxy` unless one is held already; returns the one held.
    Proxy adopt(const Proxy &proxy);

private:
    HelperLink(HelperSetup setup, std::chrono::milliseconds handshake);
    void connected(const HelperConnection &connection);

    struct Waiter {
        Ready ready;
        Failed failed;
    };

    const HelperSetup m_setup;
    const std::chrono::milliseconds m_handshake;
    HelperEvents m_events;

    mutable std::mutex m_lock;
    Proxy m_remote;
    bool m_connecting = false;
    std::vector<Waiter> m_waiting;
};

} // namespace corvalen::host
