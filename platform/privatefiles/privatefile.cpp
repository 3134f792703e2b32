/*
 * Keeps single files private to one user, with raw POSIX calls wherever flags and modes matter.
 * preparePrivateFolder() makes the folder, writePrivateFile() fills a temporary there and renames
 * it over the target, and readPrivateFile() judges the opened descriptor before it takes any byte.
 * moveAside() and removeStaleTemporaries() deal with what a bad file or a broken-off write leaves.
 * No state is kept between calls; outcomes come back as text, a status or a count.
 */
#include "platform/privatefiles/privatefile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/appframework/privatedir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::platform::detail {

namespace {

QString systemError(const QString &what, const QString &path, int err)
{
    // All three values go in with one arg() call: in a chain of calls, a path that itself contains
    // %2 or %3 would be filled in as a marker.
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
}

// Like mkpath, but every folder it has to create is the user's alone from the start, so a
// wide umask cannot leave a folder on the way that others may write to.
QString makeParents(const QString &dir)
{
    const QString parent = QFileInfo(dir).absolutePath();
    // The recursion climbs to the nearest folder that exists, or to the root, which is its own
    // parent, and creates on the way back. For /home/u/a/b/c with only /home/u present it makes
    // /home/u/a, then /home/u/a/b; c itself is left to the caller.
    if (parent == dir || QFileInfo::exists(parent))
        return QString();
    if (QString error = makeParents(parent); !error.isEmpty())
        return error;
    // A folder that appeared since the check above counts as made.
    if (::mkdir(QFile::encodeName(parent).constData(), 0700) != 0 && errno != EEXIST)
        return systemError(QStringLiteral("cannot create the folder"), parent, errno);
    return QString();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write() may take only a part: of 10000 bytes 4096 may go first, and the next round
        // offers the other 5904. Empty input skips the loop and succeeds.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

QString preparePrivateFolder(const QString &filePath)
{
    const QString dir = QFileInfo(filePath).absolutePath();
    if (QString error = makeParents(dir); !error.isEmpty())
        return error;
    // A folder everyone shares (/tmp) is never narrowed to us, nor used.
    struct stat st {};
    // The sticky bit marks a shared folder, and the test must come before ensurePrivateDir() gets
    // the path. A folder that does not exist yet passes on to that call.
    if (::lstat(QFile::encodeName(dir).constData(), &st) == 0 && (st.st_mode & S_ISVTX))
        return QStringLiteral("%1 is a shared folder").arg(dir);
    return ensurePrivateDir(dir);
}

QString writePrivateFile(const QString &filePath, const QByteArray &bytes, int *errorNumber)
{
    if (errorNumber)
        *errorNumber = 0;
    const QByteArray target = QFile::encodeName(filePath);
    QByteArray temporary = target + QByteArrayLiteral(".XXXXXX");
    // mkostemp writes the chosen name into the buffer, which the rename and the unlink below rely
    // on. The temporary sits beside the target because rename() cannot cross file systems.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (errorNumber)
            *errorNumber = err;
        return systemError(QStringLiteral("cannot create a file beside"), filePath, err);
    }
    int err = 0;
    QString what;
    // The exact mode before any byte goes in: mkostemp's 0600 is still cut by the umask.
    if (::fchmod(fd, 0600) != 0) {
        err = errno;
        what = QStringLiteral("cannot restrict the file beside");
    } else if (!writeAll(fd, bytes)) {
        err = errno;
        what = QStringLiteral("cannot write the file beside");
    } else if (::fsync(fd) != 0) {
        err = errno;
        what = QStringLiteral("cannot flush the file beside");
    }
    // Closed whether or not a step failed. A close error is recorded only when nothing failed
    // before, so the first cause is the one reported.
    if (::close(fd) != 0 && err == 0) {
        err = errno;
        what = QStringLiteral("cannot close the file beside");
    }
    // Last, and only after every byte is flushed: until this succeeds the old file stays
    // untouched.
    if (err == 0 && ::rename(temporary.constData(), target.constData()) != 0) {
        err = errno;
        what = QStringLiteral("cannot replace");
    }
    if (err != 0) {
        ::unlink(temporary.constData());
        if (errorNumber)
            *errorNumber = err;
        return systemError(what, filePath, err);
    }
    // The rename itself must survive a crash too.
    const QByteArray dir = QFile::encodeName(QFileInfo(filePath).absolutePath());
    // The new content is already in place, so a folder that cannot be opened or flushed does not
    // turn the result into a failure.
    if (const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return QString();
}

PrivateFileRead readPrivateFile(const QString &filePath, qint64 maxBytes)
{
    using Status = PrivateFileRead::Status;
    PrivateFileRead out;
    // Non-blocking so that a pipe put in the file's place cannot stall the open.
    const int fd = ::open(QFile::encodeName(filePath).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            out.status = Status::Missing;
        } else if (err == ELOOP) {
            // O_NOFOLLOW makes open() fail with ELOOP when the last part of the path is a link.
            out.status = Status::Refused;
            out.error = QStringLiteral("%1 is a link").arg(filePath);
        } else {
            out.status = Status::Failed;
            out.errorNumber = err;
            out.error = systemError(QStringLiteral("cannot read"), filePath, err);
        }
        return out;
    }
    struct stat st {};
    // Asks the descriptor, not the path, so the file checked is the file read even if the name is
    // replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        out.status = Status::Failed;
        out.errorNumber = errno;
        out.error = systemError(QStringLiteral("cannot inspect"), filePath, out.errorNumber);
    } else if (!S_ISREG(st.st_mode)) {
        out.status = Status::Refused;
        out.error = QStringLiteral("%1 is not a regular file").arg(filePath);
    } else if (st.st_size > maxBytes) {
        // The limit is inclusive: with maxBytes 1000, a file of 1000 bytes is read and one of 1001
        // is refused before any buffer is sized.
        out.status = Status::Refused;
        out.error = QStringLiteral("%1 is larger than %2 bytes").arg(filePath).arg(maxBytes);
    } else {
        out.bytes.resize(static_cast<qsizetype>(st.st_size));
        qsizetype got = 0;
        while (got < out.bytes.size()) {
            const ssize_t n =
                ::read(fd, out.bytes.data() + got, static_cast<size_t>(out.bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        // A file cut short during the read ends the loop early; the partial bytes are dropped and
        // errorNumber stays 0. An empty file needs no read and is Ok.
        if (got != out.bytes.size()) {
            out.status = Status::Failed;
            out.error = QStringLiteral("cannot read all of %1").arg(filePath);
            out.bytes.clear();
        } else {
            out.status = Status::Ok;
        }
    }
    ::close(fd);
    return out;
}

QString moveAside(const QString &filePath)
{
    const QString aside = filePath + QStringLiteral(".bad");
    const QByteArray native = QFile::encodeName(aside);
    if (::rename(QFile::encodeName(filePath).constData(), native.constData()) != 0)
        return QString();
    // What was moved may hold secrets: keep it the user's alone (a link is left as it is).
    if (const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    return aside;
}

int removeStaleTemporaries(const QString &filePath)
{
    const QFileInfo info(filePath);
    // The name is escaped and the match anchored: for a.json, "a.json.Ab3dE9" matches,
    // "a.json.bad" and "xa.json.Ab3dE9" do not. The temporary of a write still running matches
    // too, so call this only when none is under way for the file.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(info.fileName()) + QStringLiteral("\\.[A-Za-z0-9]{6}")));
    QDir dir(info.absolutePath());
    int removed = 0;
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        if (::unlink(QFile::encodeName(dir.filePath(name)).constData()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace corvalen::platform::detail
