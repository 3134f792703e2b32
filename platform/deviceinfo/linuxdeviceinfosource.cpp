/*
 * Gathers the device values from Qt's system queries and a few small files, then settles the
 * machine id last. read() takes the id from the machine id file; if that gives nothing,
 * generatedId() returns the stored id or makes and stores a new one. The reason for the detour
 * travels along in one error text, which each step may extend. Missing names and versions fall
 * back to other values and never make the read fail.
 */
#include "platform/deviceinfo/linuxdeviceinfosource.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include "platform/appframework/privatedir.h"
#include "platform/privatefiles/privatefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::platform {

namespace {

// These files are a line or a few dozen; cap the read so a wrong path cannot flood memory.
constexpr qint64 kMaxSystemFile = 4096;

// Only a failed open sets the error. An empty file returns the empty text with the error
// untouched, so callers must test for both.
QString readTrimmed(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return QString();
    }
    return QString::fromUtf8(file.read(kMaxSystemFile)).trimmed();
}

// Matches exactly what generatedId() produces: 16 random bytes as 32 lowercase hex digits.
// Anything else in the file counts as no id and leads to a new one.
bool isGeneratedId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

// The stored id, or the empty text when there is none fit to use. Never through a link.
QString readStoredId(const QString &path)
{
    // O_NOFOLLOW makes the open fail if the path's last part is a symbolic link, and O_NONBLOCK
    // keeps it from hanging if the path is a FIFO.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    struct stat st {};
    QByteArray bytes(64, '\0');
    ssize_t got = -1;
    // The checks use the open descriptor, so they apply to the very file that is read. If one
    // fails, got stays -1 and the file counts as holding no id.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
        got = ::read(fd, bytes.data(), size_t(bytes.size()));
    ::close(fd);
    if (got <= 0)
        return QString();
    const QString text = QString::fromLatin1(bytes.left(got)).trimmed();
    return isGeneratedId(text) ? text : QString();
}

// Returns the empty text on success, else the reason. The folder is prepared first because the
// file is written into it.
QString storeId(const QString &path, const QString &id)
{
    if (QString error = detail::preparePrivateFolder(path); !error.isEmpty())
        return error;
    return detail::writePrivateFile(path, id.toLatin1() + '\n');
}

} // namespace

QHash<QString, QString> parseOsRelease(const QByteArray &text)
{
    QHash<QString, QString> values;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Position 0 means an empty key and -1 a line without "="; both are skipped.
        const qsizetype eq = line.indexOf(u'=');
        if (line.startsWith(u'#') || eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // VERSION_ID="12" arrives here as the four characters "12" with quotes and leaves as 12.
        // The size check keeps a lone quote from matching itself as both ends.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        // A key that appears twice keeps its last value.
        values.insert(line.left(eq).trimmed(), value);
    }
    return values;
}

LinuxDeviceInfoSource::LinuxDeviceInfoSource(QString machineIdFile, QString osReleaseFile,
                                             QString generatedIdFile)
    : m_machineIdFile(std::move(machineIdFile))
    , m_osReleaseFile(std::move(osReleaseFile))
    , m_generatedIdFile(std::move(generatedIdFile))
{}

QString LinuxDeviceInfoSource::generatedId(QString *error) const
{
    if (m_generatedIdFile.isEmpty())
        return QString();
    if (QString stored = readStoredId(m_generatedIdFile); !stored.isEmpty())
        return stored;
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QString id = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
    // Here the text is storeId()'s error, not an id. An id that could not be stored is dropped,
    // since the next launch would make a different one.
    if (QString stored = storeId(m_generatedIdFile, id); !stored.isEmpty()) {
        if (error)
            *error += QStringLiteral("; the generated id is not kept: ") + stored;
        return QString();
    }
    return id;
}

DeviceInfoResult LinuxDeviceInfoSource::read()
{
    DeviceInfo info;
    info.computerName = QSysInfo::machineHostName();
    info.model = readTrimmed(QStringLiteral("/sys/class/dmi/id/product_name"), nullptr);
    info.kernelVersion = QSysInfo::kernelVersion();
    info.arch = QSysInfo::currentCpuArchitecture();
    QFile release(m_osReleaseFile);
    const QHash<QString, QString> os = release.open(QIODevice::ReadOnly)
                                           ? parseOsRelease(release.read(kMaxSystemFile))
                                           : QHash<QString, QString>{};
    // NAME is used only when PRETTY_NAME is absent; a PRETTY_NAME that is present but empty goes
    // on to Qt's product name below.
    info.osName = os.value(QStringLiteral("PRETTY_NAME"), os.value(QStringLiteral("NAME")));
    if (info.osName.isEmpty())
        info.osName = QSysInfo::prettyProductName();
    // Rolling releases have no version of their own.
    info.osVersion = os.value(QStringLiteral("VERSION_ID"));
    // Needs kernelVersion to be filled in already.
    if (info.osVersion.isEmpty())
        info.osVersion = info.kernelVersion;

    QString error;
    info.machineId = readTrimmed(m_machineIdFile, &error);
    if (info.machineId.isEmpty()) {
        // The file could be opened but held only whitespace or nothing, so the reason has to be
        // supplied here.
        if (error.isEmpty())
            error = QStringLiteral("%1 is empty").arg(m_machineIdFile);
        if (m_generatedIdFile.isEmpty())
            return {std::nullopt, error};
        info.machineId = generatedId(&error);
    } else {
        error.clear();
    }
    return {std::move(info), error};
}

} // namespace corvalen::platform
