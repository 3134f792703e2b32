/*
 * Runs one QSslServer per node, each with a certificate from a CA made anew in start(). Behaviour
 * is chosen in three places: start() gives a Refuse node no server, onConnection() leaves a Silent
 * node's request unanswered, and farmReply() shapes the remaining answers. A request is collected
 * until its headers end, then recorded and announced, and answered after the node's delay.
 * Everything runs from the event loop of the farm's thread, so nothing is answered unless that
 * loop runs.
 */
#include "tools/node-farm/nodefarm.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include "tools/node-farm/farmcertificates.h"

namespace corvalen::nodefarm {

namespace {

// A request larger than this is not a probe; the connection is dropped.
constexpr qsizetype kFarmRequestCap = 16 * 1024;

// A port nothing listens on: bound once to learn a free one, then let go.
quint16 farmRefusingPort(const QHostAddress &ip)
{
    QTcpServer probe;
    if (!probe.listen(ip, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The reply has no Content-Length; closing the connection marks its end. NoBody stops after its
// second header line, so neither the blank line nor a body follows. WrongT carries only "t".
QByteArray farmReply(const FarmNode &node)
{
    QByteArray head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    if (node.behaviour == FarmNode::NoBody)
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    QJsonObject body;
    body.insert(QStringLiteral("t"),
                node.behaviour == FarmNode::WrongT ? QStringLiteral("other.test") : node.name);
    if (node.behaviour == FarmNode::Answer) {
        body.insert(QStringLiteral("delay"), node.askedDelay);
        // Inserted last, so an extra member named "t" or "delay" replaces the value set above.
        for (auto it = node.extra.constBegin(); it != node.extra.constEnd(); ++it)
            body.insert(it.key(), it.value());
    }
    return head + QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace

// Held by unique_ptr, so its address stays the same when the vector grows; the signal handlers
// keep a raw pointer to it.
struct NodeFarm::Listener {
    FarmNode node;
    std::unique_ptr<QSslServer> server;
};

NodeFarm::NodeFarm(QObject *parent)
    : QObject(parent)
{}

NodeFarm::~NodeFarm()
{
    // Destroys the servers while the hashes their handlers write to still exist.
    stop();
}

void NodeFarm::stop()
{
    // Destroying the servers closes their ports and sockets. The plan, counters and last requests
    // are kept and stay readable until the next start().
    m_listeners.clear();
}

QString NodeFarm::caFile() const
{
    return m_dir.isValid() ? m_dir.filePath(QStringLiteral("farm-ca.pem")) : QString();
}

// The plan is taken by value because the ports chosen here are written into it; that copy becomes
// nodes().
bool NodeFarm::start(QList<FarmNode> plan)
{
    // Frees the ports of an earlier run first, so the same fixed ports can be bound again.
    stop();
    m_plan.clear();
    m_lastRequest.clear();
    m_probeCount.clear();
    if (!m_dir.isValid())
        return false;
    try {
        // Lives only for this block, so no more certificates can be issued after start(). Each
        // start makes another CA, and clients must load the new certificate.
        const FarmAuthority authority;
        m_caPem = authority.certificatePem();
        QFile ca(caFile());
        if (!ca.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            ca.write(m_caPem) != m_caPem.size())
            return false;
        ca.close();
        QHash<QString, FarmIdentity> identities;
        for (FarmNode &node : plan) {
            // Handled before any certificate or server is made. A port is still filled in, so that
            // nodes() gives clients something to connect to.
            if (node.behaviour == FarmNode::Refuse) {
                if (node.port == 0)
                    node.port = farmRefusingPort(node.ip);
                if (node.port == 0)
                    return false;
                continue;
            }
            const QString certName =
                node.certificateName.isEmpty() ? node.name : node.certificateName;
            // Nodes that share a certificate name share one key and certificate.
            if (!identities.contains(certName))
                identities.insert(certName, authority.issue(certName));
            const FarmIdentity &identity = identities[certName];
            auto listener = std::make_unique<Listener>();
            listener->server = std::make_unique<QSslServer>();
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(QSslCertificate(identity.certificatePem));
            tls.setPrivateKey(QSslKey(identity.keyPem, QSsl::Ec));
            // Clients are not asked for a certificate.
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            listener->server->setSslConfiguration(tls);
            if (!listener->server->listen(node.ip, node.port)) {
                qWarning("node farm: %s cannot listen on %s:%u", qPrintable(node.name),
                         qPrintable(node.ip.toString()), node.port);
                stop();
                return false;
            }
            // Replaces a port of 0 with the bound one; it has to happen before the listener copies
            // the node.
            node.port = listener->server->serverPort();
            listener->node = node;
            Listener *raw = listener.get();
            // Counted when the handshake starts, so a client that then rejects the certificate
            // counts too, though requested() never fires for it. Nodes with the same name share
            // one counter.
            connect(raw->server.get(), &QSslServer::startedEncryptionHandshake, this,
                    [this, raw](QSslSocket *) { ++m_probeCount[raw->node.name]; });
            connect(raw->server.get(), &QTcpServer::pendingConnectionAvailable, this,
                    [this, raw]() { onConnection(raw); });
            m_listeners.push_back(std::move(listener));
        }
    } catch (const std::exception &e) {
        qWarning("node farm: %s", e.what());
        stop();
        return false;
    }
    // Set only on success; after a failed start nodes() is empty.
    m_plan = plan;
    return true;
}

void NodeFarm::onConnection(Listener *listener)
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *next = listener->server->nextPendingConnection()) {
        auto *socket = qobject_cast<QSslSocket *>(next);
        if (!socket) {
            next->deleteLater();
            continue;
        }
        // The server owns the socket, so stopping the farm ends every connection.
        socket->setParent(listener->server.get());
        const FarmNode node = listener->node;
        struct Received {
            QByteArray bytes;
            bool complete = false;
        };
        // Shared with the readyRead handler, since a request may arrive in several pieces after
        // this function has returned.
        auto buffer = std::make_shared<Received>();
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QIODevice::readyRead, this, [this, socket, node, buffer]() {
            buffer->bytes.append(socket->readAll());
            // Exactly 16384 bytes are still accepted; one more aborts the connection, even after
            // the request was complete.
            if (buffer->bytes.size() > kFarmRequestCap) {
                socket->abort();
                return;
            }
            // The blank line ends the headers, and a body is not waited for. The flag keeps later
            // bytes from causing a second record or reply.
            if (buffer->complete || !buffer->bytes.contains("\r\n\r\n"))
                return;
            buffer->complete = true;
            m_lastRequest.insert(node.name, buffer->bytes);
            Q_EMIT requested(node.name);
            // Checked after recording, so a Silent node still reports its request. The connection
            // then stays open until the client or stop() ends it.
            if (node.behaviour == FarmNode::Silent)
                return;
            QPointer<QSslSocket> guard(socket);
            // With the socket as context, the timer is dropped if the client leaves during the
            // delay. disconnectFromHost() sends the pending reply before it closes.
            QTimer::singleShot(node.delay, socket, [guard, node]() {
                if (!guard)
                    return;
                guard->write(farmReply(node));
                guard->disconnectFromHost();
            });
        });
    }
}

} // namespace corvalen::nodefarm
