#pragma once

#include <memory>
#include <vector>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace corvalen::testing {

// An HTTP/1.1 server that keeps each request's head exactly as it came off the wire and
// answers every request with `reply` (a whole response, head and body), then closes, or,
// with `keepOpen`, leaves the connection open.
class RawHttpServer {
public:
    RawHttpServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    heads.push_back(buffer->left(end));
                    socket->write(reply);
                    if (!keepOpen)
                        socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    // The request line of request `i` ("GET /path?query HTTP/1.1").
    QByteArray requestLine(std::size_t i) const
    {
        return heads.at(i).left(heads.at(i).indexOf("\r\n"));
    }
    // The request target of request `i`, byte for byte.
    QByteArray target(std::size_t i) const
    {
        const QByteArray line = requestLine(i);
        const qsizetype first = line.indexOf(' ');
        return line.mid(first + 1, line.lastIndexOf(' ') - first - 1);
    }

    static QByteArray jsonReply(const QByteArray &body, const QByteArray &status = "200 OK",
                                const QByteArray &contentType = "application/json")
    {
        QByteArray out = "HTTP/1.1 " + status + "\r\n";
        if (!contentType.isEmpty())
            out += "Content-Type: " + contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
        return out;
    }

    QByteArray reply = jsonReply(R"({"data":{"ok":true}})");
    bool keepOpen = false;
    std::vector<QByteArray> heads;

private:
    QTcpServer m_server;
};

} // namespace corvalen::testing
