// The run command's node farm: plays the demo service's nodes until stopped.
//   node-farm --ca-out=<file>   writes the farm's CA certificate there (0600) and serves.
//            --base-port=<n>    node n<k> listens at n + k (default kDemoFarmBasePort).
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include "tools/node-farm/demofarm.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected socket pair once main() has made it: the signal handler writes to [1] and the event
// loop watches [0].
int farmSignalPipe[2] = {-1, -1};

// Only write() is called, because a signal handler may use nothing but async-signal-safe functions
// and QCoreApplication::quit() is not one. The byte's value does not matter, only that it makes
// the other end readable.
void farmOnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(farmSignalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString caOut;
    uint basePort = corvalen::nodefarm::kDemoFarmBasePort;
    for (const QString &argument : app.arguments().mid(1)) {
        if (argument.startsWith(QLatin1String("--ca-out=")))
            caOut = argument.mid(9);
        if (argument.startsWith(QLatin1String("--base-port="))) {
            bool valid = false;
            basePort = argument.mid(12).toUInt(&valid);
            // The upper bound leaves room for the node numbers added to the base: the highest, 18,
            // gives 65018, which still fits a quint16.
            if (!valid || basePort == 0 || basePort > 65000) {
                std::fprintf(stderr, "node-farm: --base-port needs a number from 1 to 65000\n");
                return 2;
            }
        }
    }
    corvalen::nodefarm::NodeFarm farm;
    if (!farm.start(corvalen::nodefarm::demoFarmPlan(quint16(basePort)))) {
        std::fprintf(stderr, "node-farm: cannot start\n");
        return 1;
    }
    if (!caOut.isEmpty()) {
        // Any old file is removed and NewOnly refuses an existing one, so the certificate goes
        // into a newly created file. The permissions are narrowed before the first byte is
        // written.
        QFile::remove(caOut);
        QFile out(caOut);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            out.write(farm.caPem()) != farm.caPem().size()) {
            std::fprintf(stderr, "node-farm: cannot write %s\n", qPrintable(caOut));
            return 1;
        }
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, farmSignalPipe) != 0)
        return 1;
    // The pair and its notifier exist before the handlers are installed. A signal that arrives
    // before exec() leaves its byte waiting, and the loop quits as soon as it runs.
    QSocketNotifier quitter(farmSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitter, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, farmOnSignal);
    std::signal(SIGINT, farmOnSignal);
    // Printed once the nodes listen and any CA file is written, so a script can wait for this
    // line. The flush matters when stdout is a pipe, which is buffered in blocks. The count
    // includes Refuse nodes, which have no listener.
    std::printf("node-farm: %d nodes on 127.0.0.2-9, ports from %u\n", int(farm.nodes().size()),
                basePort);
    std::fflush(stdout);
    return app.exec();
}
