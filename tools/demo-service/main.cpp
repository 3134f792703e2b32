/*
 * Starts the local demo service as a console program. It reads the port from the command line,
 * hands the remaining raw arguments to a DemoService, listens, and then runs the event loop until
 * exit. Exit code 2 means a bad port, 1 a failed listen.
 */
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "tools/demo-service/demoservice.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("demo-service"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The local demo service of Corvalen (127.0.0.1 only)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOption(portOption);
    // Route groups read their own options from the raw arguments.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // parse() rather than process(): options unknown here, such as a route group's, must not end
    // the program. In return, help has to be handled by hand below.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    bool valid = false;
    const uint port = parser.value(portOption).toUInt(&valid);
    if (!valid || port > 65535) {
        std::fprintf(stderr, "demo-service: --port needs a number from 0 to 65535\n");
        return 2;
    }
    corvalen::demo::DemoService service(QCoreApplication::arguments().mid(1));
    const quint16 bound = service.listen(quint16(port));
    if (bound == 0) {
        std::fprintf(stderr, "demo-service: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // The run command waits for this line: the HTTP listener itself, not one of the others.
    std::printf("HTTP listening on http://127.0.0.1:%u\n", unsigned(bound));
    // Piped output is buffered, so without the flush a waiting reader would not see the line.
    std::fflush(stdout);
    return app.exec();
}
