#include "platform/privileged/privilegedinstaller.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace corvalen::platform {

namespace {

// pkexec's codes for a dismissed prompt and for a refused authentication.
constexpr int kDismissed = 126;
constexpr int kRefused = 127;

QString resolve(const QString &program)
{
    if (program.isEmpty())
        return {};
    if (QFileInfo(program).isAbsolute())
        return QFileInfo(program).isExecutable() ? program : QString();
    return QStandardPaths::findExecutable(program);
}

} // namespace

PrivilegedInstallResult installPrivilegedTool(const PrivilegedInstallRequest &request)
{
    using Outcome = PrivilegedInstallResult::Outcome;
    const QString command = resolve(request.authorizationCommand);
    if (command.isEmpty())
        return {Outcome::NoAuthorization,
                QStringLiteral("%1 cannot be found").arg(request.authorizationCommand)};
    if (!QFileInfo(request.source).isFile())
        return {Outcome::Failed, QStringLiteral("the helper tool is missing from the application")};
    QString install = QStandardPaths::findExecutable(QStringLiteral("install"));
    if (install.isEmpty())
        install = QStringLiteral("/usr/bin/install");

    QProcess process;
    process.setProgram(command);
    process.setArguments({install, QStringLiteral("-D"), QStringLiteral("-m"), QStringLiteral("0755"),
                          QStringLiteral("-T"), request.source, request.destination});
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted())
        return {Outcome::NoAuthorization, process.errorString()};
    if (!process.waitForFinished(int(request.timeout.count()))) {
        process.kill();
        process.waitForFinished(1000);
        return {Outcome::NotAuthorized, QStringLiteral("the authorisation was not given in time")};
    }
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit)
        return {Outcome::Failed, QStringLiteral("the installation stopped unexpectedly")};
    const int code = process.exitCode();
    if (code == kDismissed || code == kRefused)
        return {Outcome::NotAuthorized, errors};
    if (code != 0)
        return {Outcome::Failed,
                errors.isEmpty() ? QStringLiteral("the copy ended with code %1").arg(code) : errors};
    if (!QFileInfo(request.destination).isFile())
        return {Outcome::Failed, QStringLiteral("the helper tool was not installed")};
    return {Outcome::Installed, {}};
}

} // namespace corvalen::platform
