/*
 * Decides where downloaded packages go and whether a given package may be taken from there.
 * appDownloadFolder() only names the folder; ensureAppDownloadFolder() creates and checks it, and
 * canonicalInstallerPath() repeats the same checks before it resolves a package path. Refusals
 * come back as readable reasons, not as exceptions.
 */
#include "platform/privileged/downloadfolder.h"

#include <cerrno>

#include <QDir>
#include <QFileInfo>

#include "platform/appframework/privatedir.h"
#include "platform/settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::platform {

namespace {

std::optional<QString> checkFolder(const QString &folder)
{
    struct stat st {};
    // lstat, so a link to a folder is seen as a link and refused by the next test.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("the download folder does not exist");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("the download folder is not a folder");
    if (st.st_uid != ::getuid())
        return QStringLiteral("the download folder belongs to someone else");
    // Any group or other bit refuses the folder, reading included: 0700 passes, 0750 does not.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return QStringLiteral("the download folder is open to others");
    return std::nullopt;
}

} // namespace

QString appDownloadFolder()
{
    // The setting is read on each call and returned unchecked, while the fallback below is made
    // once and then kept, even when it came out empty.
    const QString configured = Settings::instance().string("download_dir", QString());
    if (!configured.isEmpty())
        return configured;
    // A fixed name in the shared temporary folder could be taken by anyone beforehand: a
    // fresh one, made once for the run (the host's installer reads from the same).
    static const QString fresh = detail::makePrivateTempDir(QStringLiteral("Corvalen"));
    return fresh;
}

std::optional<QString> ensureAppDownloadFolder(const QString &folder)
{
    if (folder.isEmpty())
        return QStringLiteral("no private download folder can be made in the temporary folder");
    const QByteArray path = QFile::encodeName(folder);
    // A folder that is already there is not an error here; checkFolder() judges it. Parents are
    // not created.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("the download folder cannot be created");
    return checkFolder(folder);
}

std::optional<QString> canonicalInstallerPath(const QString &path, const QString &folder,
                                              QString *why)
{
    const auto fail = [why](const QString &reason) -> std::optional<QString> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (auto bad = checkFolder(folder))
        return fail(*bad);
    if (!QFileInfo(path).isAbsolute())
        return fail(QStringLiteral("the installer path is not absolute"));
    // Both sides are resolved, so links and ".." are gone before the paths are compared.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return fail(QStringLiteral("the installer package does not exist"));
    // The added slash keeps out siblings that share the prefix: for the folder /tmp/c-1,
    // /tmp/c-1/p.deb passes, /tmp/c-10/p.deb does not, and /tmp/c-1/../p.deb has become /tmp/p.deb
    // and fails too.
    if (!canonical.startsWith(canonicalFolder + QLatin1Char('/')))
        return fail(QStringLiteral("the installer package is outside the download folder"));
    if (!QFileInfo(canonical).isFile())
        return fail(QStringLiteral("the installer package is not a file"));
    return canonical;
}

} // namespace corvalen::platform
