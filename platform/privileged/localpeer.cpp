/*
 * Checks who is behind a Unix socket in two steps: checkSocketFolder() looks at the folder before
 * connecting, checkPeerUid() asks the kernel about the process once connected. Both return a
 * reason to refuse, or nothing.
 */
#include "platform/privileged/localpeer.h"

#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>

namespace corvalen::platform {

std::optional<QString> checkSocketFolder(const QString &socketPath, uid_t owner,
                                         SocketFolderRule rule, const QString &peer)
{
    if (socketPath.isEmpty())
        return QStringLiteral("%1's socket has no path").arg(peer);
    const QByteArray folder = QFile::encodeName(QFileInfo(socketPath).absolutePath());
    struct stat st {};
    // lstat, so a link in the folder's place fails the next test.
    if (::lstat(folder.constData(), &st) != 0)
        return QStringLiteral("%1's socket folder does not exist").arg(peer);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1's socket folder is not a folder").arg(peer);
    const bool ownerOk =
        st.st_uid == owner || (rule == SocketFolderRule::OwnerOrRoot && st.st_uid == 0);
    if (!ownerOk)
        return QStringLiteral("%1's socket folder belongs to uid %2").arg(peer).arg(st.st_uid);
    // Applies under both rules. A sticky folder open to all, such as /tmp with mode 1777, is
    // refused here as well.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1's socket folder is writable by others").arg(peer);
    // The stricter rule also minds reading and entering: mode 0755 passes the test above, but 0755
    // & 077 is 055, so it is refused and shown as 0755.
    if (rule == SocketFolderRule::PrivateToOwner && (st.st_mode & 077))
        return QStringLiteral("%1's socket folder is open to others (mode %2)")
            .arg(peer)
            .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

std::optional<uid_t> peerUid(int socketDescriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED is filled in by the kernel, so the peer cannot claim another uid by what it
    // sends.
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

std::optional<QString> checkPeerUid(int socketDescriptor, uid_t expected, const QString &peer)
{
    const auto uid = peerUid(socketDescriptor);
    if (!uid)
        return QStringLiteral("%1's credentials cannot be read").arg(peer);
    if (*uid != expected)
        return QStringLiteral("%1's socket is served by uid %2, not %3")
            .arg(peer)
            .arg(*uid)
            .arg(expected);
    return std::nullopt;
}

} // namespace corvalen::platform
