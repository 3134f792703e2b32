#pragma once
// A GNOME Keyring of a test's own on the session bus of with-keyring.sh --bus-only: started
// with or without its "login" collection, stopped, started again, as a desktop session
// would have it.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

#include "tests/support/runtask.h"

namespace corvalen::testing {

inline constexpr char kKeyringPassword[] = "test-only";

class KeyringDaemon {
public:
    KeyringDaemon() = default;
    ~KeyringDaemon() { stop(); }
    KeyringDaemon(const KeyringDaemon &) = delete;
    KeyringDaemon &operator=(const KeyringDaemon &) = delete;

    // Starts the Secret Service part of gnome-keyring-daemon, its keyrings in `dataHome`
    // (the XDG data folder; empty: the session's). With `login` it makes (or opens) the
    // "login" collection and unlocks it with kKeyringPassword, read on standard input as
    // PAM would hand it over; without, the service runs with no such collection. False
    // when it did not come up on the bus.
    bool start(bool login, const QString &dataHome = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!dataHome.isEmpty())
            env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        m_process.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("--foreground"),
                              QStringLiteral("--components=secrets")};
        if (login)
            arguments << QStringLiteral("--unlock");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        if (login)
            m_process.write(kKeyringPassword);
        m_process.closeWriteChannel();
        return waitUntil(
            [&]() { return runs() && (!login || defaultCollection() != QLatin1String("/")); });
    }

    // Ends the daemon and waits until the bus has let go of its name.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        m_process.waitForFinished(5000);
        return waitUntil([&]() { return !runs(); });
    }

    static bool runs()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        call << QStringLiteral("org.freedesktop.secrets");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }

    // The collection the "default" alias names ("/" for none).
    static QString defaultCollection()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
        call << QStringLiteral("default");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QStringLiteral("/");
        return reply.arguments().first().value<QDBusObjectPath>().path();
    }

    // Locks the "login" collection, as a screen lock or the user would.
    static bool lockLogin()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        call << QVariant::fromValue(QList<QDBusObjectPath>{
            QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type() ==
               QDBusMessage::ReplyMessage;
    }

    // Items the Secret Service itself lists for an account and key, asked over the bus
    // without QtKeychain: what a keyring viewer would show. -1 when the search failed.
    static int items(const QString &service, const QString &key)
    {
        static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
        Q_UNUSED(registered);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
        call << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("server"), service},
                                                           {QStringLiteral("user"), key}});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return -1;
        int count = 0;
        for (const QVariant &list : reply.arguments()) {
            QList<QDBusObjectPath> paths;
            list.value<QDBusArgument>() >> paths;
            count += int(paths.size());
        }
        return count;
    }

private:
    QProcess m_process;
};

} // namespace corvalen::testing
