// Owns "org.kde.StatusNotifierWatcher" on the session bus, with a host registered, so that
// applications show their tray icons as StatusNotifierItems. Each registration is recorded
// as a JSON line {"call": "RegisterStatusNotifierItem", "service", "path"} in the file named
// by its one argument; an item's bus name leaving the bus drops it from the list.
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QStringList>

#include "tools/common/recordfile.h"

namespace {

// Set in main before the object goes on the bus, because the registration slot reads it on each
// call.
QString g_watcherRecordPath;

// Keeps one list of entries, each a bus name followed directly by an object path. A registration
// adds an entry and watches its bus name; the watcher's signal later removes it. The D-Bus
// Interface class info fixes the interface name that callers see, and QDBusContext gives a slot
// access to the message that invoked it.
class StandinWatcher final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    // Starts with no name to watch; RegisterStatusNotifierItem adds names as items arrive.
    explicit StandinWatcher(QDBusConnection bus)
        : m_watcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration)
    {
        connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this](const QString &service) {
                    // Runs from the end so that removeAt shifts only entries already visited; one
                    // service may have several entries with different paths.
                    for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
                        // The slash is part of the prefix so that ":1.5" leaving does not also
                        // drop ":1.52/StatusNotifierItem".
                        if (m_items.at(i).startsWith(service + QLatin1Char('/')) ||
                            m_items.at(i) == service) {
                            // Emitted before the removal, since afterwards index i would refer to
                            // another entry or lie past the end.
                            Q_EMIT StatusNotifierItemUnregistered(m_items.at(i));
                            m_items.removeAt(i);
                        }
                    }
                    m_watcher.removeWatchedService(service);
                });
    }

    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // The argument is a bus name (the item at "/StatusNotifierItem") or an object path on
    // the caller's connection.
    void RegisterStatusNotifierItem(const QString &serviceOrPath)
    {
        const QString sender = message().service();
        QString service = serviceOrPath;
        QString path = QStringLiteral("/StatusNotifierItem");
        // A path alone does not say whose it is, so the caller's unique name is put before it:
        // "/Tray" from ":1.42" becomes ":1.42/Tray", while "org.example.App" becomes
        // "org.example.App/StatusNotifierItem".
        if (serviceOrPath.startsWith(QLatin1Char('/'))) {
            service = sender;
            path = serviceOrPath;
        }
        const QString entry = service + path;
        // A repeated registration leaves a single entry, but is still recorded and signalled
        // below.
        if (!m_items.contains(entry))
            m_items.append(entry);
        m_watcher.addWatchedService(service);
        m_watcher.addWatchedService(sender);
        corvalen::tools::appendRecord(g_watcherRecordPath, {{"call", "RegisterStatusNotifierItem"},
                                                            {"service", service.toStdString()},
                                                            {"path", path.toStdString()}});
        Q_EMIT StatusNotifierItemRegistered(entry);
    }

    // Accepted without effect: IsStatusNotifierHostRegistered is true from the start.
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();

private:
    QDBusServiceWatcher m_watcher;
    QStringList m_items;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    g_watcherRecordPath = app.arguments().value(1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    StandinWatcher watcher(bus);
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties)) {
        std::fprintf(stderr, "statusnotifier-standin: cannot register the object\n");
        return 1;
    }
    // Claimed after the object is registered, so a client that reacts to the name appearing finds
    // the object already there.
    if (!bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr,
                     "statusnotifier-standin: the name is taken or there is no session bus\n");
        return 1;
    }
    return app.exec();
}

#include "statusnotifierstandin.moc"
