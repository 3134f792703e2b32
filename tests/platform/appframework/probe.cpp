// A second process for the tests: claims the instance at the socket given as its first
// argument and reports on standard output what happens, one line per event.
//   appframework_probe <socket> [--hand-over-ms N] [launch arguments...]
// With "-" for the socket, the app's own default, and the socket it took is reported.
#include <cstdio>

#include <QCoreApplication>

#include "platform/appframework/linuxappframework.h"

namespace {
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    using namespace corvalen::platform;
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fprintf(stderr,
                     "usage: appframework_probe <socket> [--hand-over-ms N] [arguments...]\n");
        return 2;
    }
    // "-": where the app itself would go.
    QString socket = arguments.takeFirst();
    const bool byDefault = socket == u"-";
    if (byDefault)
        socket = SingleInstance::defaultSocketPath();
    LinuxAppFramework framework(socket);
    if (arguments.size() >= 2 && arguments.first() == u"--hand-over-ms") {
        arguments.removeFirst();
        const std::chrono::milliseconds limit(arguments.takeFirst().toInt());
        framework.singleInstance().setTimeoutsForTesting(limit,
                                                         SingleInstance::kRequestReadTimeout);
    }
    const auto claim = framework.claimInstance(LaunchRequest::fromArguments(arguments));
    switch (claim.claim) {
    case AppFramework::Claim::HandedOver:
        say(QStringLiteral("handed-over"));
        return 0;
    case AppFramework::Claim::Failed:
        say(QStringLiteral("failed: ") + claim.error);
        return 1;
    case AppFramework::Claim::Primary:
        if (byDefault)
            say(QStringLiteral("socket ") + framework.singleInstance().socketPath());
        break;
    }
    QObject::connect(&framework, &AppFramework::reopenRequested, &app,
                     []() { say(QStringLiteral("reopen")); });
    QObject::connect(&framework, &AppFramework::linkOpened, &app,
                     [](const QString &link) { say(QStringLiteral("link ") + link); });
    QObject::connect(&framework, &AppFramework::terminationRequested, &app,
                     [](int signalNumber) { say(QStringLiteral("signal %1").arg(signalNumber)); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     []() { say(QStringLiteral("about to quit")); });
    framework.watchTerminationSignals();
    say(QStringLiteral("primary"));
    app.exec();
    say(QStringLiteral("exited"));
    return 0;
}
