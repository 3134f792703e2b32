#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

#include "platform/privileged/helperframe.h"
#include "platform/privileged/localpeer.h"

#include <sys/types.h>

namespace corvalen::platform {

namespace detail {
class PrivilegedWorker;
}

// How long a first connection attempt may take before callers stop waiting for it.
inline constexpr std::chrono::milliseconds kPrivilegedConnectTimeout{1000};
// After an interruption, how long the next message keeps trying to reach the helper
// again (it stands for the service manager starting the helper on demand).
inline constexpr std::chrono::milliseconds kPrivilegedReconnectWindow{2000};
inline constexpr std::chrono::milliseconds kPrivilegedReconnectInterval{50};

// A connection to the privileged helper over a Unix socket, on a thread of its own (the
// connection's queue). Every message is one frame: a 4-byte big-endian length and a JSON
// object, {"id":n,"method":name,"args":[...]} for a call (id absent when no reply is
// wanted); the helper answers {"id":n,"reply":[...]}. Bodies are at most
// kPrivilegedMaxFrame bytes and nest at most toolkit::kMaxJsonDepth deep: a longer
// frame ends the connection, a deeper or malformed one is dropped with a log line.
//
// Semantics the helper clients rely on:
// - the connection is usable at once; messages wait while it connects;
// - the peer must be the expected uid (SO_PEERCRED) and the socket's folder writable by
//   nobody else; otherwise, or when connecting fails, the connection is invalidated: the
//   invalidation handler runs once and every message, then and later, goes unanswered;
// - a drop after connecting is an interruption: the handler runs, replies still owed are
//   never given, and the next message connects again.
// Handlers and replies run on the connection's queue. Thread-safe; the destructor writes
// what was sent before it, then closes.
class PrivilegedConnection final {
public:
    struct Options {
        QString socketPath;
        uid_t peerUid = 0;
        std::chrono::milliseconds connectTimeout = kPrivilegedConnectTimeout;
        std::chrono::milliseconds reconnectWindow = kPrivilegedReconnectWindow;
    };
    using ReplyHandler = std::function<void(const nlohmann::json &reply)>;

    explicit PrivilegedConnection(Options options);
    ~PrivilegedConnection();
    PrivilegedConnection(const PrivilegedConnection &) = delete;
    PrivilegedConnection &operator=(const PrivilegedConnection &) = delete;

    // Set before resume().
    void setInvalidationHandler(std::function<void(const QString &reason)> handler);
    void setInterruptionHandler(std::function<void()> handler);
    // Starts connecting.
    void resume();
    // Blocks the caller until the first attempt ended or `limit` passed: nothing when
    // connected (or still trying), else why it failed.
    std::optional<QString> waitUntilEstablished(std::chrono::milliseconds limit);

    // An empty handler sends a message without reply. A `descriptor` (>= 0) goes with the
    // frame (SCM_RIGHTS): the connection sends a duplicate, the caller keeps its own.
    void send(const QString &method, nlohmann::json args, ReplyHandler reply = {},
              int descriptor = -1);

private:
    detail::PrivilegedWorker *m_worker;
};

} // namespace corvalen::platform
