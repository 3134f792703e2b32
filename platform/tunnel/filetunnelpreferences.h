#pragma once

#include <chrono>
#include <memory>

#include <QString>

#include "platform/tunnel/tunnelpreferences.h"

class QThread;

namespace corvalen::platform {

namespace detail {
class TunnelWorker;
}

// How long the framework queue waits for the packet-tunnel extension's socket to accept
// and report its status.
inline constexpr std::chrono::milliseconds kExtensionConnectTimeout{1000};
// How long a caller on another thread waits for the framework queue to run its step (a
// connection attempt takes up to two connect timeouts); then it goes on without it.
inline constexpr std::chrono::milliseconds kFrameworkQueueWait{3000};
// A larger profiles file is taken as damaged.
inline constexpr qint64 kMaxProfilesFile = 1 << 20;

// The Linux preferences: the configurations are a JSON list in `profilesPath`, written
// atomically, mode 0600 in a 0700 folder; a damaged file is moved aside to
// `<profilesPath>.bad` and the list starts empty. Every connection reaches the packet-tunnel
// extension over the Unix socket `extensionSocket` with one JSON object per line:
//   to the extension   {"type":"status"} {"type":"start","profile":id,"options":{...}}
//                      {"type":"stop"} {"type":"message","id":n,"data":text}
//   from it            {"type":"status","status":n,"profile":id}
//   {"type":"response","id":n,"data":text}
// Lines are bounded (kMaxTunnelLine, toolkit::kMaxJsonDepth): a malformed line is dropped
// with a log line, an endless one drops the connection. The socket's folder must be this
// user's own with mode 0700 and its server must run as this user; otherwise nothing is
// sent and the refusal is logged and returned by startTunnel.
// File work and the socket run on one thread of this object's own (the framework queue).
// Managers and connections it hands out must not outlive it.
class FileTunnelPreferences final : public TunnelPreferences {
public:
    FileTunnelPreferences(QString profilesPath, QString extensionSocket,
                          std::chrono::milliseconds connectTimeout = kExtensionConnectTimeout,
                          std::chrono::milliseconds queueWait = kFrameworkQueueWait);
    ~FileTunnelPreferences() override;
    FileTunnelPreferences(const FileTunnelPreferences &) = delete;
    FileTunnelPreferences &operator=(const FileTunnelPreferences &) = delete;

    void loadAll(LoadHandler handler) override;
    void save(TunnelManagerPtr manager, SaveHandler handler) override;
    TunnelManagerPtr createManager() override;
    TunnelStatusCenter *statusCenter() override;

private:
    std::unique_ptr<TunnelStatusCenter> m_center;
    QThread *m_thread = nullptr;
    detail::TunnelWorker *m_worker = nullptr;
};

} // namespace corvalen::platform
