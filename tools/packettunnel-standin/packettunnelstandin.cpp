// A stand-in for the packet-tunnel extension. It listens on a Unix socket, speaks the
// host's line protocol (see platform/tunnel/filetunnelpreferences.h), keeps a tunnel
// status that it announces to every client, and records everything it receives as JSON
// lines. It touches nothing of the machine's network. Lines are bounded as the host's are
// (length and nesting); a bad one is recorded and dropped, an endless one ends the client.
//
//   packettunnel-standin --socket PATH [--record FILE] [--connect-delay-ms N]
//                        [--response-delay-ms N] [--never-respond] [--no-status]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "platform/tunnel/tunnelline.h"
#include "toolkit/json/boundedjson.h"
#include "tools/common/recordfile.h"

#include <unistd.h>

namespace {

using json = nlohmann::ordered_json;

// The public fields are settings to be filled in before listen(). All the work happens in socket
// and timer handlers on one event loop, so the state needs no locks. There is one tunnel status
// and one profile, shared by all clients.
class Extension final : public QObject {
public:
    QString recordPath;
    int connectDelay = 0;
    int responseDelay = 0;
    bool neverRespond = false;
    bool silentStatus = false;

    bool listen(const QString &path)
    {
        // A socket file left by a process that did not exit normally would make listen() fail, so
        // it is removed first.
        QLocalServer::removeServer(path);
        // Limits the socket to the user running this process. It takes effect in listen(), so it
        // must be set before.
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(path))
            return false;
        connect(&m_server, &QLocalServer::newConnection, this, [this]() {
            while (QLocalSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
        // Written once the socket is listening, so a test can wait for this entry before it
        // connects.
        record({{"event", "started"}});
        return true;
    }

private:
    void record(const json &entry) { corvalen::tools::appendRecord(recordPath, entry); }

    void accept(QLocalSocket *socket)
    {
        m_clients.append(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { read(socket); });
        // The socket leaves both containers before it is deleted, so a later broadcast cannot
        // reach a dead pointer.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket]() {
            m_clients.removeAll(socket);
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }

    static void send(QLocalSocket *socket, const json &message)
    {
        // dump() without indentation stays on one line and escapes line breaks inside strings, so
        // the only raw newline is the one that ends the message.
        const std::string line = message.dump() + '\n';
        socket->write(line.data(), qint64(line.size()));
        socket->flush();
    }

    json statusMessage() const
    {
        return {{"type", "status"}, {"status", m_status}, {"profile", m_profile}};
    }

    // Announces to every client, not just the one that asked. silentStatus is not consulted here:
    // --no-status silences the answers to status requests, but changes are still sent.
    void setStatus(int status)
    {
        m_status = status;
        for (QLocalSocket *client : std::as_const(m_clients))
            send(client, statusMessage());
    }

    // A read may end in the middle of a line or hold several, so each socket has its own buffer.
    // If {"type":"sta arrives first and tus"} with a newline later, the line is handled once, on
    // the second read.
    void read(QLocalSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(end).trimmed();
            // Removed before any check, so that a skipped line still moves the loop forward.
            buffer.remove(0, end + 1);
            // Measured after trimming, so surrounding white space does not count. A line that is
            // too long but complete costs only itself; the client stays connected.
            if (line.size() > corvalen::platform::kMaxTunnelLine) {
                record({{"event", "line-too-long"}});
                continue;
            }
            const auto parsed = corvalen::toolkit::parseBoundedJson(
                std::string_view(line.constData(), size_t(line.size())));
            // Valid JSON that is not an object, such as [1], counts as a bad line too, because
            // handle() looks up members by key.
            if (!parsed || !parsed.value->is_object()) {
                record({{"event", "bad-line"}});
                continue;
            }
            // Recorded before it is handled, so messages of an unknown type, or those left
            // unanswered on purpose, appear in the record as well.
            record({{"received", *parsed.value}});
            handle(socket, *parsed.value);
        }
        // What remains here has no newline yet. Without this limit, a client that never ends its
        // line would make the buffer grow without bound.
        if (buffer.size() > corvalen::platform::kMaxTunnelLine) {
            record({{"event", "line-too-long"}});
            socket->abort();
        }
    }

    // A missing key and a value that is not a string both give an empty string, so odd input does
    // not raise a JSON type exception.
    static std::string textOf(const json &message, const char *key)
    {
        const auto it = message.find(key);
        return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // A start moves the status to 2 at once and to 3 after connectDelay; a stop moves it to 5 and
    // then to 1. Other message types are ignored.
    void handle(QLocalSocket *socket, const json &message)
    {
        const std::string type = textOf(message, "type");
        if (type == "status") {
            if (!silentStatus)
                send(socket, statusMessage());
        } else if (type == "start") {
            m_profile = textOf(message, "profile");
            setStatus(2);
            QTimer::singleShot(connectDelay, this, [this]() {
                // A stop may arrive during the delay. The status is then 5 or 1, and without this
                // test the late timer would announce 3 for a stopped tunnel.
                if (m_status == 2)
                    setStatus(3);
            });
        } else if (type == "stop") {
            setStatus(5);
            // A zero timer fires on a later pass of the event loop, so clients receive 5 and 1 as
            // two separate changes.
            QTimer::singleShot(0, this, [this]() { setStatus(1); });
        } else if (type == "message") {
            if (neverRespond)
                return;
            const auto id = message.find("id");
            const json response = {
                {"type", "response"},
                {"id", id != message.end() && id->is_number_integer() ? *id : json(0)},
                {"data", "ok"}};
            // The client may disconnect during the delay; the QPointer then becomes null and the
            // answer is dropped.
            QPointer<QLocalSocket> target(socket);
            QTimer::singleShot(responseDelay, this, [target, response]() {
                if (target)
                    send(target, response);
            });
        }
    }

    QLocalServer m_server;
    QList<QLocalSocket *> m_clients;
    QHash<QLocalSocket *, QByteArray> m_buffers;
    // Starts at the value a finished stop also returns to.
    int m_status = 1;
    std::string m_profile;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("socket"), QStringLiteral("Unix socket to listen on."),
         QStringLiteral("path")},
        {QStringLiteral("record"), QStringLiteral("File that receives every message."),
         QStringLiteral("file")},
        {QStringLiteral("connect-delay-ms"), QStringLiteral("From start to connected."),
         QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("response-delay-ms"),
         QStringLiteral("Before answering a provider message."), QStringLiteral("ms"),
         QStringLiteral("0")},
        {QStringLiteral("never-respond"), QStringLiteral("Never answer provider messages.")},
        {QStringLiteral("no-status"), QStringLiteral("Never answer status requests.")},
    });
    // Prints an error and exits by itself on an unknown option, so the code below sees only valid
    // ones.
    parser.process(app);
    if (!parser.isSet(QStringLiteral("socket"))) {
        std::fprintf(stderr, "--socket is required\n");
        return 2;
    }
    // All settings are made before listen(), which already writes the first record. toInt() gives
    // 0 for text that is not a number, which means no delay.
    Extension extension;
    extension.recordPath = parser.value(QStringLiteral("record"));
    extension.connectDelay = parser.value(QStringLiteral("connect-delay-ms")).toInt();
    extension.responseDelay = parser.value(QStringLiteral("response-delay-ms")).toInt();
    extension.neverRespond = parser.isSet(QStringLiteral("never-respond"));
    extension.silentStatus = parser.isSet(QStringLiteral("no-status"));
    if (!extension.listen(parser.value(QStringLiteral("socket")))) {
        std::fprintf(stderr, "cannot listen on %s\n",
                     qPrintable(parser.value(QStringLiteral("socket"))));
        return 1;
    }
    return app.exec();
}
