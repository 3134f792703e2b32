// A host process for the quit test: the real framework and delegate, a tunnel stop that
// reports on standard output and answers or stays silent.
//   host_quit_probe <socket> answers|silent
#include <chrono>
#include <cstdio>

#include <QApplication>

#include "host/appdelegate.h"
#include "platform/appframework/linuxappframework.h"

namespace {
void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    using namespace corvalen;
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    const bool answers = arguments.at(2) == u"answers";
    platform::LinuxAppFramework framework(arguments.at(1));
    if (framework.claimInstance(platform::LaunchRequest::reopen()).claim !=
        platform::AppFramework::Claim::Primary)
        return 3;
    framework.watchTerminationSignals();
    host::AppDelegate delegate(framework);
    delegate.setQuitWaitLimitForTesting(std::chrono::milliseconds(200));
    delegate.setTunnelStopForTesting({
        []() { return false; },
        [answers](std::shared_ptr<QSemaphore> signal) {
            say("stopOnQuit");
            if (answers)
                signal->release();
        },
    });
    // Connected after the delegate's own connection, so it reports once the step is over.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, []() { say("quit step done"); });
    say("ready");
    app.exec();
    say("exited");
    return 0;
}
