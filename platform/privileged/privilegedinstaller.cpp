/*
 * Copies a set of files into a system folder by running one external command with raised rights,
 * then checks what ended up on disk. The command is looked up first, so nothing is staged when it
 * is absent; the sources are gathered in a temporary folder, a single process copies them, and its
 * exit code picks the outcome. Success is reported only after the folder and each copy have passed
 * the ownership and mode checks.
 */
#include "platform/privileged/privilegedinstaller.h"

#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace corvalen::platform {

namespace {

// pkexec's codes for a dismissed prompt and for a refused authentication.
constexpr int kDismissed = 126;
constexpr int kRefused = 127;

// An empty name, an absolute path that is not executable and a name not found in PATH all give an
// empty string, so the caller has one case to test.
QString resolve(const QString &program)
{
    if (program.isEmpty())
        return {};
    if (QFileInfo(program).isAbsolute())
        return QFileInfo(program).isExecutable() ? program : QString();
    return QStandardPaths::findExecutable(program);
}

} // namespace

std::optional<QString> checkPrivilegedPath(const QString &path, uid_t owner)
{
    struct stat st {};
    // lstat looks at the path itself; stat would follow a link and the link test below could not
    // catch it.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 is missing").arg(path);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(path);
    if (st.st_uid != 0 && st.st_uid != owner)
        return QStringLiteral("%1 belongs to uid %2").arg(path).arg(st.st_uid);
    // 0755 & 0022 is 0 and passes; 0775 leaves 0020 and is refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 is writable by others").arg(path);
    return std::nullopt;
}

PrivilegedInstallResult installPrivilegedTool(const PrivilegedInstallRequest &request)
{
    using Outcome = PrivilegedInstallResult::Outcome;
    const QString command = resolve(request.authorizationCommand);
    if (command.isEmpty())
        return {Outcome::NoAuthorization,
                QStringLiteral("%1 cannot be found").arg(request.authorizationCommand)};
    // Deleted with its contents on every return, so it must outlive the copying process.
    QTemporaryDir staging;
    if (!staging.isValid())
        return {Outcome::Failed, QStringLiteral("no private folder to stage the files in")};
    QStringList staged;
    for (const auto &file : request.files) {
        if (!QFileInfo(file.source).isFile())
            return {Outcome::Failed, QStringLiteral("%1 is missing from the application")
                                         .arg(QFileInfo(file.source).fileName())};
        const QString copy = staging.filePath(file.name);
        // QFile::copy does not overwrite, so two files with the same name end the request here.
        if (!QFile::copy(file.source, copy))
            return {Outcome::Failed, QStringLiteral("%1 cannot be staged").arg(file.name)};
        staged.append(copy);
    }
    QString install = QStandardPaths::findExecutable(QStringLiteral("install"));
    if (install.isEmpty())
        install = QStringLiteral("/usr/bin/install");

    QProcess process;
    process.setProgram(command);
    // install keeps each source's base name, so the staged name becomes the installed one.
    process.setArguments(QStringList{install, QStringLiteral("-D"), QStringLiteral("-m"),
                                     QStringLiteral("0755"), QStringLiteral("-t"),
                                     request.destinationFolder} +
                         staged);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted())
        return {Outcome::NoAuthorization, process.errorString()};
    // One limit covers the prompt and the copy, as both happen inside this process.
    if (!process.waitForFinished(int(request.timeout.count()))) {
        process.kill();
        process.waitForFinished(1000);
        return {Outcome::NotAuthorized, QStringLiteral("the authorisation was not given in time")};
    }
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    // The exit code has a meaning only after a normal exit, so this test comes first.
    if (process.exitStatus() != QProcess::NormalExit)
        return {Outcome::Failed, QStringLiteral("the installation stopped unexpectedly")};
    const int code = process.exitCode();
    if (code == kDismissed || code == kRefused)
        return {Outcome::NotAuthorized, errors};
    if (code != 0)
        return {Outcome::Failed, errors.isEmpty()
                                     ? QStringLiteral("the copy ended with code %1").arg(code)
                                     : errors};
    // Exit code 0 says nothing about a folder that existed before. It is checked ahead of the
    // copies because whoever can write to it can replace them, whatever their own mode.
    if (auto unsafe = checkPrivilegedPath(request.destinationFolder, request.owner))
        return {Outcome::Failed,
                QStringLiteral("the privileged tools folder is not safe: ") + *unsafe};
    const QDir folder(request.destinationFolder);
    for (const auto &file : request.files) {
        const QString copy = folder.filePath(file.name);
        if (auto unsafe = checkPrivilegedPath(copy, request.owner))
            return {Outcome::Failed, QStringLiteral("the installed copy is not safe: ") + *unsafe};
    }
    return {Outcome::Installed, {}};
}

} // namespace corvalen::platform
