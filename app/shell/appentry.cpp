#include "app/shell/appentry.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>

#include "app/connection/state/vpnservice.h"
#include "app/foundation/errorreport.h"
#include "app/foundation/localization.h"
#include "app/shell/registry.h"
#include "app/shell/startup.h"
#include "toolkit/async/spawn.h"
#include "toolkit/view/appembedding.h"

namespace corvalen::app {

namespace {

const QString kLangOption = QStringLiteral("--lang=");

void reportAsyncError(std::exception_ptr error)
{
    toolkit::spawn(reportError(error, QStringLiteral("error_app_async")));
}

// End-to-end tests make the start-up fail at a known point to see the crash screen.
constexpr char kInjectFailureVariable[] = "CORVALEN_TEST_FAIL_STARTUP";

void injectedFailure()
{
    throw AppError(QStringLiteral("failure injected for testing"));
}

} // namespace

EntryArguments parseEntryArguments(const QStringList &arguments)
{
    EntryArguments parsed;
    if (arguments.isEmpty())
        return parsed;
    parsed.uninstallDriver = arguments.contains(QStringLiteral("--uninstallDriver"));
    for (const QString &argument : arguments) {
        if (!argument.startsWith(kLangOption))
            continue;
        const QString language = argument.mid(kLangOption.size());
        if (language == QLatin1String("en") || language == QLatin1String("zh_hans"))
            parsed.presetLanguage = language;
        break; // only the first one counts
    }
    return parsed;
}

void uninstallDriverAndExit()
{
    VpnService::callUninstallDriver(QCoreApplication::applicationDirPath());
    std::fflush(stdout);
    std::fflush(stderr);
    // At once and without running the rest of the process's shutdown: nothing was started.
    std::_Exit(0);
}

void appEntry(toolkit::AppEmbedding &embedding)
{
    const EntryArguments arguments = parseEntryArguments(embedding.arguments);
    if (arguments.uninstallDriver)
        uninstallDriverAndExit();
    if (arguments.presetLanguage)
        setPresetLanguage(arguments.presetLanguage);

    setAppMessenger(embedding.messenger);
    // The guarded zone: every error that escapes a detached task from now on is reported.
    toolkit::setUncaughtErrorHandler(&reportAsyncError);
    StartupSteps steps;
    steps.content = embedding.content;
    steps.runSplashSequence = true;
    if (qEnvironmentVariable(kInjectFailureVariable) == QLatin1String("after_registration"))
        steps.afterRegistration = &injectedFailure;
    toolkit::spawn(runStartup(steps));
}

} // namespace corvalen::app
