// Owns "org.freedesktop.Notifications" on the session bus and records each call to it as a
// JSON line in the file named by its one argument. "InvokeAction" on
// "org.corvalen.NotificationStandin" (same path) plays the user: it emits "ActionInvoked".
// With "--click-on-notify" after the file, every Notify is clicked before its reply leaves;
// with "--body-markup" the service says it reads markup in the body, as most desktops do.
#include <cstdio>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>

#include "tools/common/recordfile.h"

namespace {

// These three are set in main() before the object is registered, so each call sees their final
// values.
QString g_recordPath;
bool g_clickOnNotify = false;
bool g_bodyMarkup = false;

// Converts to UTF-8, the encoding nlohmann::json requires of its strings.
nlohmann::json standinText(const QString &text)
{
    return text.toStdString();
}

// QtDBus derives the D-Bus signatures from the C++ types of these slots and signals. Changing a
// type or the order of parameters changes the interface that clients call.
class StandinNotifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    using QObject::QObject;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout)
    {
        // A non-zero replacesId is returned unchanged and leaves the counter alone. Two new
        // notifications get 1 and 2; replacing 1 returns 1; the next new one gets 3. Counting
        // starts at 1 because 0 in replacesId means that nothing is replaced.
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        nlohmann::json actionList = nlohmann::json::array();
        for (const QString &action : actions)
            actionList.push_back(standinText(action));
        // Only the hint names are recorded, not their values. QVariantMap keeps its keys sorted,
        // so the order does not depend on the sender.
        nlohmann::json hintKeys = nlohmann::json::array();
        for (auto it = hints.cbegin(); it != hints.cend(); ++it)
            hintKeys.push_back(standinText(it.key()));
        // Recorded before the click and the reply, so the Notify line comes ahead of whatever the
        // client does in response.
        corvalen::tools::appendRecord(g_recordPath, {{"call", "Notify"},
                                                     {"app_name", standinText(appName)},
                                                     {"replaces_id", replacesId},
                                                     {"app_icon", standinText(appIcon)},
                                                     {"summary", standinText(summary)},
                                                     {"body", standinText(body)},
                                                     {"actions", actionList},
                                                     {"hints", hintKeys},
                                                     {"expire_timeout", expireTimeout},
                                                     {"id", id}});
        // A signal emitted here goes out ahead of the reply.
        if (g_clickOnNotify)
            Q_EMIT ActionInvoked(id, QStringLiteral("default"));
        return id;
    }

    // Ids are not compared with those handed out: each call emits the signal, even for an unknown
    // id. Reason 3 is the notification specification's code for a notification closed by this very
    // call.
    void CloseNotification(uint id)
    {
        corvalen::tools::appendRecord(g_recordPath, {{"call", "CloseNotification"}, {"id", id}});
        Q_EMIT NotificationClosed(id, 3);
    }

    QStringList GetCapabilities()
    {
        corvalen::tools::appendRecord(g_recordPath, {{"call", "GetCapabilities"}});
        QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
        // Clients may format the body differently once this is listed, which shows up in the
        // recorded "body".
        if (g_bodyMarkup)
            capabilities << QStringLiteral("body-markup");
        return capabilities;
    }

    // QtDBus sends the return value as the first output and the non-const references after it, in
    // order, so the client receives name, vendor, version, specification version. This call is not
    // recorded.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Corvalen tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("notification-standin");
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    uint m_lastId = 0;
};

// An adaptor adds a second interface to its parent's object path, which keeps this test control
// apart from the standard interface.
class StandinControl final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.corvalen.NotificationStandin")
public:
    explicit StandinControl(StandinNotifications *service)
        : QDBusAbstractAdaptor(service)
        , m_service(service)
    {}

public Q_SLOTS:
    // The signal is emitted on the service, not on the adaptor, so it goes out under
    // "org.freedesktop.Notifications", where clients listen. Neither the id nor the action key is
    // checked against earlier notifications.
    void InvokeAction(uint id, const QString &actionKey)
    {
        corvalen::tools::appendRecord(
            g_recordPath,
            {{"call", "InvokeAction"}, {"id", id}, {"action", standinText(actionKey)}});
        Q_EMIT m_service->ActionInvoked(id, actionKey);
    }

private:
    StandinNotifications *m_service;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    g_recordPath = arguments.value(1);
    // Options are looked for from the third argument on, as the first two are the program and the
    // record file.
    g_clickOnNotify = arguments.mid(2).contains(QLatin1String("--click-on-notify"));
    g_bodyMarkup = arguments.mid(2).contains(QLatin1String("--body-markup"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    StandinNotifications service;
    // Owned by the service as its parent, so it is never deleted here. It is attached before
    // registerObject(), which exports it through ExportAdaptors.
    new StandinControl(&service);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAdaptors)) {
        std::fprintf(stderr, "notification-standin: cannot register the object\n");
        return 1;
    }
    // The name is claimed only after the object is in place, so a client that waits for the name
    // finds the object ready. Registration fails if another notification service already holds the
    // name.
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr,
                     "notification-standin: the name is taken or there is no session bus\n");
        return 1;
    }
    return app.exec();
}

#include "notificationstandin.moc"
