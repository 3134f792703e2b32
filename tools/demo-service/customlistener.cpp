// The custom TCP protocol listener.
#include "tools/demo-service/customlistener.h"

#include <cstdio>
#include <memory>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "tools/demo-service/demoservice.h"

namespace corvalen::demo {

namespace {

using Json = nlohmann::ordered_json;

// A client that never completes its frame is dropped after this long.
constexpr int kFrameTimeoutMs = 30'000;

// Object name shared by the route group that creates the listener and customProtocolPort(), which
// finds it again by this name among the service's children.
const char kListenerName[] = "corvalenCustomProtocolListener";

// The option and its value are two separate arguments: "--custom-port", "9000" gives 9000. A
// missing option, a missing value or text that is no number gives 0, which lets the system pick a
// free port.
quint16 portOption(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--custom-port"));
    if (at < 0 || at + 1 >= arguments.size())
        return 0;
    return quint16(arguments.at(at + 1).toUInt());
}

// Turns the HTTP reply body into the one frame the client gets. The HTTP status plays no part
// here; only the body counts.
void answer(QTcpSocket *socket, const QByteArray &httpBody)
{
    // With exceptions off, an empty or malformed body parses to a discarded value. That is no
    // object, so it ends in the error reply below.
    Json reply = Json::parse(httpBody.toStdString(), nullptr, false);
    // A reply that carries "error" stays whole even when it also has "data", so that the client
    // sees the error.
    if (reply.is_object() && reply.contains("data") && reply["data"].is_object() &&
        !reply.contains("error"))
        reply = reply["data"];
    if (!reply.is_object())
        reply = Json{{"error", {{"message", "The service answered nothing readable"}}}};
    socket->write(scrambleReplyFrame(QByteArray::fromStdString(reply.dump())));
    // Closes only after the pending bytes are written; the disconnected signal then deletes the
    // socket and, with it, the network manager it owns.
    socket->disconnectFromHost();
}

// Passes one message to the HTTP routes of the same service.
void forward(DemoService &service, QTcpSocket *socket, const Json &message)
{
    const QString path = QString::fromStdString(message.value("path", std::string("/")));
    auto *manager = new QNetworkAccessManager(socket);
    // The base URL is read for each message because the HTTP port is not yet known when the route
    // group is installed.
    QNetworkRequest request(QUrl::fromEncoded((service.baseUrl() + path).toUtf8()));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    const Json data = message.value("data", Json::object());
    QNetworkReply *reply = manager->post(request, QByteArray::fromStdString(data.dump()));
    // The socket is the connection's context: if the client leaves first, the lambda is not run on
    // a deleted socket.
    QObject::connect(reply, &QNetworkReply::finished, socket, [socket, reply]() {
        answer(socket, reply->readAll());
        reply->deleteLater();
    });
}

void accept(DemoService &service, QTcpSocket *socket)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kFrameTimeoutMs, socket, [socket]() { socket->abort(); });
    auto buffer = std::make_shared<QByteArray>();
    auto handled = std::make_shared<bool>(false);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [&service, socket, buffer, handled]() {
        *buffer += socket->readAll();
        // One message per connection: bytes that arrive after the complete frame are ignored.
        if (*handled)
            return;
        // No length prefix: the frame is complete once it unscrambles to one object.
        const Json message =
            Json::parse(unscrambleRequestFrame(*buffer).toStdString(), nullptr, false);
        if (message.is_discarded() || !message.is_object())
            return;
        *handled = true;
        forward(service, socket, message);
    });
}

} // namespace

// The key is the frame's own length modulo 256, so a partial frame gets the wrong key: the first
// 100 bytes of a 300-byte frame are tried with 100, not 44. The caller therefore keeps the raw
// bytes and passes the whole buffer again after each read.
QByteArray unscrambleRequestFrame(QByteArray frame)
{
    const auto k = char(frame.size() % 256);
    for (char &c : frame)
        c ^= k;
    return frame;
}

// The first byte goes out as it is; each later one is XORed with the length modulo 256 and the
// plain byte before it. "{}" (7B 7D, length 2) becomes 7B 04, as 7D ^ 02 ^ 7B = 04.
QByteArray scrambleReplyFrame(QByteArray plain)
{
    const auto k = static_cast<unsigned char>(plain.size() % 256);
    unsigned char previous = 0;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const auto byte = static_cast<unsigned char>(plain[i]);
        if (i > 0)
            plain[i] = char(byte ^ k ^ previous);
        // Must be the plain byte, saved before the overwrite above could lose it; chaining on the
        // scrambled byte would give another format.
        previous = byte;
    }
    return plain;
}

// Returns 0 when there is no listener or when it failed to listen.
quint16 customProtocolPort(const DemoService &service)
{
    const auto *listener = service.findChild<QTcpServer *>(QString::fromLatin1(kListenerName));
    return listener ? listener->serverPort() : 0;
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(customprotocol)
{
    auto *listener = new QTcpServer(&service);
    listener->setObjectName(QString::fromLatin1(corvalen::demo::kListenerName));
    QObject::connect(listener, &QTcpServer::newConnection, listener, [&service, listener]() {
        // Takes every waiting connection, as several may be pending by the time the signal is
        // handled.
        while (QTcpSocket *socket = listener->nextPendingConnection())
            corvalen::demo::accept(service, socket);
    });
    if (listener->listen(QHostAddress::LocalHost,
                         corvalen::demo::portOption(service.arguments()))) {
        // Flushed at once, since a piped stdout is buffered and a reader waiting for the port
        // would not see the line.
        std::printf("custom protocol listening on %u\n", unsigned(listener->serverPort()));
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "demo-service: the custom protocol cannot listen: %s\n",
                     qPrintable(listener->errorString()));
    }
}
