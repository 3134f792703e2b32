#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include "app/service/customprotocol.h"

#include <sys/socket.h>

namespace corvalen::testing {

// A custom-protocol server on 127.0.0.1. It reads until the bytes received so far, XORed
// with their length mod 256, form one JSON object (the client writes no terminator), then
// acts as `behaviour` says.
class CustomProtocolServer {
public:
    enum class Behaviour {
        Reply,       // answer `reply` scrambled, then close
        ReplyRaw,    // answer `reply` bytes as they are, then close
        CloseAtOnce, // close on accept without reading
        Silent,      // read and never answer
        Reset,       // after the request, reset the connection
    };

    CustomProtocolServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    void close() { m_server.close(); }

    Behaviour behaviour = Behaviour::Reply;
    QByteArray reply = R"({"ok":true})";
    std::vector<QByteArray> rawFrames;            // as received
    std::vector<nlohmann::ordered_json> messages; // unscrambled and parsed

private:
    void accept(QTcpSocket *socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (behaviour == Behaviour::CloseAtOnce) {
            socket->disconnectFromHost();
            return;
        }
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
            *buffer += socket->readAll();
            QByteArray plain = *buffer;
            app::scrambleFrame(plain);
            auto parsed = nlohmann::ordered_json::parse(plain.toStdString(), nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object())
                return;
            rawFrames.push_back(*buffer);
            messages.push_back(parsed);
            respond(socket);
        });
    }

    void respond(QTcpSocket *socket)
    {
        switch (behaviour) {
        case Behaviour::Reply: {
            QByteArray frame = reply;
            app::scrambleReplyFrame(frame);
            socket->write(frame);
            socket->disconnectFromHost();
            break;
        }
        case Behaviour::ReplyRaw:
            socket->write(reply);
            socket->disconnectFromHost();
            break;
        case Behaviour::Reset: {
            const linger hard{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                         sizeof hard);
            socket->abort();
            break;
        }
        case Behaviour::Silent:
        case Behaviour::CloseAtOnce:
            break;
        }
    }

    QTcpServer m_server;
};

} // namespace corvalen::testing
