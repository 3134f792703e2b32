#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

class QSslServer;

namespace corvalen::nodefarm {

// One node of the farm. `name` is also its TLS host name ("n1.test"); `port` 0 picks a
// free port (read it back from nodes()).
struct FarmNode {
    QString name;
    QHostAddress ip;
    quint16 port = 0;
    enum Behaviour {
        Answer, // a state reply with the right "t", after `delay`
        WrongT, // a state reply whose "t" is another host
        NoBody, // headers only
        Refuse, // nothing listens
        Silent, // accepts, completes the handshake and never answers
    } behaviour = Answer;
    std::chrono::milliseconds delay{0};
    // Sent as the reply's "delay" (Answer only).
    int askedDelay = 0;
    // When not empty, the certificate is issued for this name instead of `name`.
    QString certificateName;
    // Extra members of the reply's JSON object (Answer only), e.g. "tls_mode".
    QHash<QString, QString> extra;
};

// TLS listeners that play VPN nodes answering the state request, with certificates issued
// at start by a CA generated for the farm (its certificate in caFile(); no private key is
// ever written). Runs on the thread that created it; not thread-safe.
class NodeFarm final : public QObject {
    Q_OBJECT
public:
    explicit NodeFarm(QObject *parent = nullptr);
    ~NodeFarm() override;
    Q_DISABLE_COPY_MOVE(NodeFarm)

    // Listens for every node of the plan; false (and nothing listening) when one could not
    // bind or the certificates could not be made.
    bool start(QList<FarmNode> plan);
    void stop();
    // The PEM file of the farm's CA.
    QString caFile() const;
    QByteArray caPem() const { return m_caPem; }
    // The plan with the ports actually bound.
    QList<FarmNode> nodes() const { return m_plan; }
    // The last request bytes a node received (empty when none).
    QByteArray lastRequest(const QString &name) const { return m_lastRequest.value(name); }
    // TLS connections a node accepted.
    int probeCount(const QString &name) const { return m_probeCount.value(name); }

Q_SIGNALS:
    // A node received a complete request.
    void requested(const QString &name);

private:
    struct Listener;
    void onConnection(Listener *listener);

    QList<FarmNode> m_plan;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    QTemporaryDir m_dir;
    QByteArray m_caPem;
    QHash<QString, QByteArray> m_lastRequest;
    QHash<QString, int> m_probeCount;
};

} // namespace corvalen::nodefarm
