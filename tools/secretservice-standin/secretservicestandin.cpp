// Owns "org.freedesktop.secrets" on the session bus and never answers a call made to it:
// each is taken and left without a reply, so callers wait until their own time runs out.
// Each call is recorded as a JSON line {"call": member, "interface", "path"} in the file
// named by its one argument, after a first line {"started": true}; a test started by the
// bus's activation reads there that it ran. It ends when its bus goes.
//
//   secretservice-standin RECORD
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTimer>

#include "tools/common/recordfile.h"

namespace {

class SilentService final : public QDBusVirtualObject {
public:
    explicit SilentService(QString record)
        : m_record(std::move(record))
    {}

    QString introspect(const QString &) const override { return {}; }

    // Taken, so the bus library sends no error either; never answered.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        corvalen::tools::appendRecord(m_record, {{"call", message.member().toStdString()},
                                                 {"interface", message.interface().toStdString()},
                                                 {"path", message.path().toStdString()}});
        return true;
    }

private:
    QString m_record;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: secretservice-standin RECORD\n");
        return 2;
    }
    corvalen::tools::appendRecord(arguments[0], {{"started", true}});
    QDBusConnection bus = QDBusConnection::sessionBus();
    SilentService service(arguments[0]);
    if (!bus.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fprintf(stderr, "secretservice-standin: cannot own org.freedesktop.secrets: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // Gone with its bus, as a bus-started service would be with its session.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&bus]() {
        if (!bus.isConnected())
            QCoreApplication::quit();
    });
    watch.start(200);
    return app.exec();
}
