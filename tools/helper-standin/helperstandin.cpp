// A stand-in for the privileged helper tool. It serves the helper protocol over a Unix
// socket (4-byte big-endian length + JSON object per frame, see
// platform/privileged/privilegedconnection.h), talks only to callers whose uid it was
// given (SO_PEERCRED), records every message as a JSON line, can answer late or never,
// and touches nothing of the machine's network. It never loads the library path it is
// sent.
//
//   helper-standin --socket PATH [--record FILE] [--client-uid N] [--version V] [--build B]
//                  [--delay-ms N] [--delay METHOD=MS]... [--never] [--silent METHOD]...
//                  [--access-fail CODE:SYMBOL] [--install-error TEXT]
// Replies go out in the order the calls came (a late one holds back those after it), as
// from a helper that serves one call at a time.
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include "tools/common/recordfile.h"

namespace {

using json = nlohmann::ordered_json;

class Helper final : public QObject {
public:
    QString recordPath;
    uid_t clientUid = 0;
    QString version;
    QString build;
    int delay = 0;
    QHash<QString, int> methodDelays;
    bool never = false;
    QStringList silent;
    QString accessFailCode;
    QString accessFailSymbol;
    QString installError;

    bool listen(const QString &path)
    {
        // Only this user (root, for the real tool) may write where the socket lives.
        const QString folder = QFileInfo(path).absolutePath();
        QDir().mkpath(folder);
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
            || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
            std::fprintf(stderr, "the socket folder %s is not safe\n", qPrintable(folder));
            return false;
        }
        QLocalServer::removeServer(path);
        m_server.setSocketOptions(QLocalServer::WorldAccessOption);
        if (!m_server.listen(path))
            return false;
        m_path = path;
        connect(&m_server, &QLocalServer::newConnection, this, [this]() {
            while (QLocalSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
        record({{"event", "started"}, {"version", version.toStdString()}, {"build", build.toStdString()}});
        return true;
    }

private:
    void record(const json &entry) { corvalen::tools::appendRecord(recordPath, entry); }

    void accept(QLocalSocket *socket)
    {
        struct ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
            || peer.uid != clientUid) {
            record({{"event", "refused"}, {"uid", peer.uid}});
            socket->abort();
            socket->deleteLater();
            return;
        }
        // Shared: a write or flush may report the disconnect while a reply is being sent, so
        // the client must outlive the signal that ends it.
        auto client = std::make_shared<Client>();
        client->socket = socket;
        connect(socket, &QLocalSocket::readyRead, this, [this, client]() { read(client); });
        connect(socket, &QLocalSocket::disconnected, this, [client]() {
            client->gone = true;
            client->socket->deleteLater();
        });
    }

    struct Client {
        QLocalSocket *socket = nullptr;
        QByteArray buffer;
        QList<std::pair<qint64, QByteArray>> replies; // ready time, frame
        bool timerRunning = false;
        bool gone = false;
    };

    void pump(const std::shared_ptr<Client> &client)
    {
        const qint64 now = m_clock.elapsed();
        while (!client->gone && !client->replies.isEmpty() && client->replies.front().first <= now) {
            client->socket->write(client->replies.front().second);
            client->replies.pop_front();
            record({{"event", "replied"}});
        }
        if (client->gone)
            return;
        client->socket->flush();
        if (client->gone)
            return;
        if (client->replies.isEmpty())
            return;
        client->timerRunning = true;
        QTimer::singleShot(int(client->replies.front().first - now), Qt::PreciseTimer, this, [this, client]() {
            client->timerRunning = false;
            pump(client);
        });
    }

    void read(const std::shared_ptr<Client> &client)
    {
        QLocalSocket *socket = client->socket;
        QByteArray &buffer = client->buffer;
        buffer += socket->readAll();
        while (!client->gone && buffer.size() >= 4) {
            const quint32 size = qFromBigEndian<quint32>(buffer.constData());
            if (size > (1u << 20)) {
                socket->abort();
                return;
            }
            if (quint32(buffer.size() - 4) < size)
                return;
            const QByteArray body = buffer.mid(4, size);
            buffer.remove(0, 4 + size);
            const json message = json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
            if (!message.is_object())
                continue;
            handle(client, message);
        }
    }

    json answerFor(const std::string &method) const
    {
        if (method == "getVersion")
            return {version.toStdString(), build.toStdString()};
        if (method == "access") {
            if (accessFailCode.isEmpty())
                return {true, "", ""};
            return {false, accessFailCode.toStdString(), accessFailSymbol.toStdString()};
        }
        if (method == "getTunnelVersion")
            return {"helper-standin"};
        if (method == "inAppUpdate")
            return {installError.isEmpty() ? json(nullptr) : json(installError.toStdString())};
        return json::array();
    }

    void handle(const std::shared_ptr<Client> &client, const json &message)
    {
        const std::string method = message.value("method", "");
        record({{"method", method}, {"args", message.value("args", json::array())}});
        if (method == "exitHelper") {
            // As the real tool does: leave, and let the service manager start the new one.
            m_server.close();
            QLocalServer::removeServer(m_path);
            QCoreApplication::exit(0);
            return;
        }
        if (!message.contains("id") || never || silent.contains(QString::fromStdString(method)))
            return;
        const json reply = {{"id", message["id"]}, {"reply", answerFor(method)}};
        const std::string body = reply.dump();
        QByteArray frame(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(body.size()), frame.data());
        frame.append(body.data(), qsizetype(body.size()));
        qint64 ready = m_clock.elapsed() + methodDelays.value(QString::fromStdString(method), delay);
        if (!client->replies.isEmpty())
            ready = std::max(ready, client->replies.back().first);
        client->replies.append({ready, frame});
        if (!client->timerRunning)
            pump(client);
    }

    QLocalServer m_server;
    QString m_path;
    QElapsedTimer m_clock;

public:
    Helper() { m_clock.start(); }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("socket"), QStringLiteral("Unix socket to listen on."), QStringLiteral("path")},
        {QStringLiteral("record"), QStringLiteral("File that receives every message."), QStringLiteral("file")},
        {QStringLiteral("client-uid"), QStringLiteral("The only uid allowed to call."), QStringLiteral("uid")},
        {QStringLiteral("version"), QStringLiteral("Version to report."), QStringLiteral("text"), QStringLiteral("1.0.0")},
        {QStringLiteral("build"), QStringLiteral("Build to report."), QStringLiteral("text"), QStringLiteral("1")},
        {QStringLiteral("delay-ms"), QStringLiteral("Before every reply."), QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("delay"), QStringLiteral("Before replies to one method."), QStringLiteral("method=ms")},
        {QStringLiteral("never"), QStringLiteral("Never reply.")},
        {QStringLiteral("silent"), QStringLiteral("Never reply to this method."), QStringLiteral("method")},
        {QStringLiteral("access-fail"), QStringLiteral("Fail access with code:symbol."), QStringLiteral("code:symbol")},
        {QStringLiteral("install-error"), QStringLiteral("Fail inAppUpdate with this text."), QStringLiteral("text")},
    });
    parser.process(app);
    if (!parser.isSet(QStringLiteral("socket"))) {
        std::fprintf(stderr, "--socket is required\n");
        return 2;
    }
    Helper helper;
    helper.recordPath = parser.value(QStringLiteral("record"));
    helper.clientUid = parser.isSet(QStringLiteral("client-uid"))
                           ? uid_t(parser.value(QStringLiteral("client-uid")).toUInt())
                           : ::getuid();
    helper.version = parser.value(QStringLiteral("version"));
    helper.build = parser.value(QStringLiteral("build"));
    helper.delay = parser.value(QStringLiteral("delay-ms")).toInt();
    for (const QString &entry : parser.values(QStringLiteral("delay")))
        helper.methodDelays.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1).toInt());
    helper.never = parser.isSet(QStringLiteral("never"));
    helper.silent = parser.values(QStringLiteral("silent"));
    const QString fail = parser.value(QStringLiteral("access-fail"));
    if (!fail.isEmpty()) {
        helper.accessFailCode = fail.section(QLatin1Char(':'), 0, 0);
        helper.accessFailSymbol = fail.section(QLatin1Char(':'), 1);
    }
    helper.installError = parser.value(QStringLiteral("install-error"));
    if (!helper.listen(parser.value(QStringLiteral("socket")))) {
        std::fprintf(stderr, "cannot listen on %s\n", qPrintable(parser.value(QStringLiteral("socket"))));
        return 1;
    }
    return app.exec();
}
