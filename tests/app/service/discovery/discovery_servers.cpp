/*
 * Gives discovery tests local peers whose timing and answers they control: an HTTP server, a
 * scrambled JSON server and a port that refuses connections. Both servers work alike: the bytes of
 * a connection pile up in a property of its socket until one request is whole, which is then
 * recorded and answered from a timer. They run on Qt signals, so their thread needs a running
 * event loop. The two start functions wrap the HTTP server in ready-made handlers.
 */
#include "tests/app/service/discovery/discovery_servers.h"

#include <QHostAddress>
#include <QTimer>

#include "app/service/customprotocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvalen::testing {

TestHttpServer::TestHttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port, so parallel tests do not collide; port() reports
    // the one chosen.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("test HTTP server cannot listen");
}

TestHttpServer::~TestHttpServer()
{
    for (QTcpSocket *s : m_sockets)
        s->abort();
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QList<HttpRequestRecord> TestHttpServer::requestsTo(const QString &pathPrefix) const
{
    QList<HttpRequestRecord> out;
    for (const auto &r : m_requests)
        if (r.path.startsWith(pathPrefix))
            out.append(r);
    return out;
}

void TestHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The socket starts as a child of m_server; from here on this object owns it.
        socket->setParent(this);
        m_sockets.push_back(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            // Drops the pointer before the socket goes, so m_sockets holds no dead entry and
            // openConnections() falls by one. deleteLater() is needed because the socket is still
            // emitting its signal.
            std::erase(m_sockets, socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0 || socket->property("answered").toBool())
        return;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes
    // below.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    qsizetype length = 0;
    for (const QByteArray &line : lines) {
        const QByteArray l = line.trimmed();
        // The prefix is 15 characters long, hence mid(15). Without this field, or with an
        // unreadable number, the length stays 0 and the request ends with its head.
        if (l.toLower().startsWith("content-length:"))
            length = l.mid(15).trimmed().toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n": with headerEnd 60 and a length of 5, the request is
    // whole at 69 bytes.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    // Set before the handler runs, so that later bytes on this connection cannot produce a second
    // record or answer.
    socket->setProperty("answered", true);
    HttpRequestRecord record{requestLine.value(0), QString::fromUtf8(requestLine.value(1)),
                             buffer.mid(headerEnd + 4, length)};
    // Recorded before the signal, so a slot of requestReceived already finds the request in
    // requests(), even when no answer will follow.
    m_requests.append(record);
    const HttpReplyPlan plan = m_handler(record);
    Q_EMIT requestReceived(record.path);
    if (plan.never)
        return;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(plan.status) +
                          (plan.status < 400 ? " OK" : " Error") +
                          "\r\nContent-Type: " + plan.contentType +
                          "\r\nContent-Length: " + QByteArray::number(plan.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + plan.body;
    // The socket is the timer's context: if it is destroyed during the delay, the lambda does not
    // run. disconnectFromHost() closes after the pending bytes are written.
    QTimer::singleShot(plan.delay, socket, [socket, response]() {
        socket->write(response);
        socket->disconnectFromHost();
    });
}

TestCustomServer::TestCustomServer(nlohmann::ordered_json reply, std::chrono::milliseconds delay,
                                   QObject *parent)
    : QObject(parent)
    , m_reply(std::move(reply))
    , m_delay(delay)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestCustomServer::onNewConnection);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("test custom-protocol server cannot listen");
}

TestCustomServer::~TestCustomServer() = default;

QString TestCustomServer::baseUrl() const
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port());
}

void TestCustomServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() {
            QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
            socket->setProperty("buffer", buffer);
            // The frame has no length: it is complete once it unscrambles to one JSON object.
            QByteArray plain = buffer;
            // Works on a copy, so the property keeps the bytes as received and the next piece can
            // be appended to them.
            app::scrambleFrame(plain);
            // With false as the last argument a parse error gives a discarded value instead of an
            // exception; a partial frame just waits for more bytes.
            const auto request = nlohmann::ordered_json::parse(plain.toStdString(), nullptr, false);
            if (request.is_discarded() || !request.is_object() ||
                socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            m_requests.append(request);
            QByteArray frame = QByteArray::fromStdString(m_reply.dump());
            app::scrambleReplyFrame(frame);
            QTimer::singleShot(m_delay, socket, [socket, frame]() {
                socket->write(frame);
                socket->disconnectFromHost();
            });
        });
    }
}

RefusingPort::RefusingPort()
{
    // No SO_REUSEADDR: with it, a listening server elsewhere could share the port.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // The order matters: bind() picks the port, then getsockname() writes it back into address.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("cannot hold a refusing port on 127.0.0.1");
    // The port is in network byte order; unconverted, 8080 (0x1F90) would read as 36895 (0x901F)
    // on a little-endian machine.
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ApiHost startApiHost(ApiHostPlan initial)
{
    // Shared by the handler and the returned ApiHost. The handler reads it at each request, so a
    // change affects later requests but not an answer already waiting on its timer.
    auto shared = std::make_shared<ApiHostPlan>(std::move(initial));
    auto server = std::make_unique<TestHttpServer>([shared](const HttpRequestRecord &request) {
        const ApiHostPlan &plan = *shared;
        HttpReplyPlan reply;
        // Applies to every route, the 404 included, while the delay below holds for the ping
        // alone.
        reply.never = plan.never;
        if (request.path.startsWith(QLatin1String("/api/v3/ping"))) {
            reply.delay = plan.delay;
            reply.body = QByteArray::fromStdString(
                nlohmann::ordered_json{{"status", "ok"}, {"data", plan.pingData}}.dump());
        } else if (request.path.startsWith(QLatin1String("/api/v3/hub/report"))) {
            reply.body = QByteArray::fromStdString(
                nlohmann::ordered_json{{"status", "ok"}, {"data", plan.hubData}}.dump());
        } else {
            reply.status = 404;
            reply.body = R"({"status":"fail","reason":"no such route"})";
        }
        return reply;
    });
    return ApiHost{std::move(shared), std::move(server)};
}

std::unique_ptr<TestHttpServer> startPageServer(QByteArray html)
{
    return std::make_unique<TestHttpServer>([html](const HttpRequestRecord &) {
        HttpReplyPlan reply;
        reply.body = html;
        reply.contentType = "text/html; charset=utf-8";
        return reply;
    });
}

} // namespace corvalen::testing
