/*
 * Creates and checks folders meant for the current user alone, reporting failures as text and
 * success as an empty text. ensurePrivateDir deals with one level; makePrivateDirs climbs to the
 * nearest existing ancestor and applies it to each missing level on the way back.
 */
#include "platform/appframework/privatedir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::platform::detail {

namespace {
QString systemError(const QString &what, const QString &path)
{
    // Reads errno, so it must run before any other call can change it.
    return QStringLiteral("%1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

QString ensurePrivateDir(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return systemError(QStringLiteral("cannot create the folder"), path);
    // Inspect and tighten through one descriptor so that a swapped path cannot be changed
    // in our place.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return systemError(QStringLiteral("cannot open the folder"), path);
    struct stat st {};
    QString error;
    if (::fstat(fd, &st) != 0)
        error = systemError(QStringLiteral("cannot inspect the folder"), path);
    else if (st.st_uid != ::getuid())
        error = QStringLiteral("the folder %1 belongs to another user").arg(path);
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        error = systemError(QStringLiteral("cannot restrict the folder"), path);
    ::close(fd);
    return error;
}

QString makePrivateDirs(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    // The root is its own parent, which ends the climb. With /a present, /a/b/c makes b and then
    // c, and /a is neither checked nor changed.
    if (parent != path && !QFileInfo::exists(parent)) {
        if (QString error = makePrivateDirs(parent); !error.isEmpty())
            return error;
    }
    return ensurePrivateDir(path);
}

QString makePrivateTempDir(const QString &prefix, QString *error)
{
    // mkdtemp writes the chosen characters over the six X's, so it needs this writable buffer.
    QByteArray name = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + prefix) + "-XXXXXX";
    if (!::mkdtemp(name.data())) {
        if (error)
            *error =
                systemError(QStringLiteral("cannot create a private folder in"), QDir::tempPath());
        return QString();
    }
    return QFile::decodeName(name);
}

bool isOwnPrivateDir(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // lstat does not follow a link, so a link fails S_ISDIR. Only write bits count: 0755 passes,
    // 0775 does not.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

} // namespace corvalen::platform::detail
