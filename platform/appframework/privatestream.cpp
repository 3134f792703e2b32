#include "platform/appframework/privatestream.h"

#include <cerrno>
#include <cstring>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::platform::detail {

namespace {

QString systemError(const char *what, const QString &path, int error)
{
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

int openPrivateStream(const QString &path, PrivateStreamMode mode, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    const int append = mode == PrivateStreamMode::Append ? O_APPEND : 0;
    // O_EXCL refuses any existing name, a link included, so a new file is always ours.
    int fd = ::open(native.constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | append, 0600);
    if (fd >= 0) {
        // The umask may only have narrowed the mode; make it exact.
        ::fchmod(fd, 0600);
        return fd;
    }
    if (errno != EEXIST) {
        if (error)
            *error = systemError("cannot create", path, errno);
        return -1;
    }
    // Non-blocking so that a planted FIFO cannot hang the open; cleared once it is known
    // to be a regular file.
    fd = ::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | append);
    if (fd < 0) {
        if (error)
            *error = errno == ELOOP
                         ? QStringLiteral("%1 is a symbolic link; not writing through it").arg(path)
                         : systemError("cannot open", path, errno);
        return -1;
    }
    struct stat st {};
    QString reason;
    if (::fstat(fd, &st) != 0)
        reason = systemError("cannot inspect", path, errno);
    else if (!S_ISREG(st.st_mode))
        reason = QStringLiteral("%1 is not a regular file").arg(path);
    else if (st.st_uid != ::getuid())
        reason = QStringLiteral("%1 belongs to another user").arg(path);
    else if (st.st_nlink != 1)
        reason = QStringLiteral("%1 has other links; not writing through them").arg(path);
    else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        reason = systemError("cannot restrict", path, errno);
    else if (mode == PrivateStreamMode::Truncate && ::ftruncate(fd, 0) != 0)
        reason = systemError("cannot empty", path, errno);
    else if (::fcntl(fd, F_SETFL, O_WRONLY | append) != 0)
        reason = systemError("cannot set up", path, errno);
    if (!reason.isEmpty()) {
        ::close(fd);
        if (error)
            *error = reason;
        return -1;
    }
    return fd;
}

} // namespace corvalen::platform::detail
