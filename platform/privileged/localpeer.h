#pragma once

#include <optional>

#include <QString>

#include <sys/types.h>

namespace corvalen::platform {

// How much a Unix socket's folder must be closed to others before a path in it is used.
enum class SocketFolderRule {
    // Owned by the peer's uid or by root, writable by nobody else (a system service's).
    OwnerOrRoot,
    // Owned by `owner` and closed to everyone else: mode 0700 (a per-user runtime folder).
    PrivateToOwner,
};

// Why a Unix socket path may not be trusted to reach a peer running as `owner`; nothing
// when it is fine. `peer` names the peer in the reason ("the helper"). Never blocks.
std::optional<QString> checkSocketFolder(const QString &socketPath, uid_t owner,
                                         SocketFolderRule rule = SocketFolderRule::OwnerOrRoot,
                                         const QString &peer = QStringLiteral("the helper"));

// The uid of the process at the other end of a connected Unix socket.
std::optional<uid_t> peerUid(int socketDescriptor);

// Why the process at the other end of a connected Unix socket is not `expected`; nothing
// when it is.
std::optional<QString> checkPeerUid(int socketDescriptor, uid_t expected,
                                    const QString &peer = QStringLiteral("the helper"));

} // namespace corvalen::platform
