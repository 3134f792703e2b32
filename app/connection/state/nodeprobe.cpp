// The node probe: one TLS state request to a node, bounded in time and size; the socket
// work runs on the probe threads (probeworker.cpp), the retry rules here.
#include "app/connection/state/nodeprobe.h"

#include <atomic>
#include <memory>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "app/connection/state/nodemodel.h"
#include "app/connection/state/probeworker.h"
#include "app/connection/state/vpnservice.h"
#include "app/service/discovery/rootcertificate.h"
#include "platform/settings/settings.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/timeout.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

using ProbeClock = std::chrono::steady_clock;

// A probe that failed; the socket's error and text travel with it so that the retry rules
// can read them.
class NodeProbeError : public std::runtime_error {
public:
    NodeProbeError(const std::string &message,
                   QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError,
                   QString socketText = {})
        : std::runtime_error(message)
        , socketError(socketError)
        , socketText(std::move(socketText))
    {}
    QAbstractSocket::SocketError socketError;
    QString socketText;
};

// The latest probe's stamp per node: a newer probe of the same node supersedes an older one.
// Written here only; a probe thread reads an attempt's own entry.
using ProbeStamp = std::shared_ptr<std::atomic<qint64>>;
QHash<QString, ProbeStamp> &probeStamps()
{
    static QHash<QString, ProbeStamp> stamps;
    return stamps;
}

// Forgets the node's stamp unless a newer probe took it over.
void releaseProbeStamp(const QString &key, qint64 stamp)
{
    const auto found = probeStamps().find(key);
    if (found != probeStamps().end() && found.value()->load() == stamp)
        probeStamps().erase(found);
}

QString probeNodeKey(const NodeRecord &node)
{
    return node.id.value_or(QString()) + QLatin1Char('\n') + node.host.value_or(QString()) +
           QLatin1Char('\n') + node.ip.value_or(QString()) + QLatin1Char('\n') +
           node.port.value_or(QString());
}

qint64 nextProbeStamp()
{
    static qint64 last = 0;
    last = std::max(QDateTime::currentMSecsSinceEpoch(), last + 1);
    return last;
}

// The roots a probe trusts: the system's, and those of the setting "node_probe_ca_file".
QSslConfiguration probeTlsConfiguration()
{
    static std::optional<QString> loadedPath;
    static QSslConfiguration tls;
    prepareTls();
    const QString path = platform::Settings::instance().string("node_probe_ca_file", QString());
    if (path != loadedPath) {
        // Built once per file: every probe of a run shares it.
        loadedPath = path;
        QList<QSslCertificate> extra;
        QFile file(path);
        // A CA bundle is a few kilobytes; anything far larger is not one.
        if (!path.isEmpty() && file.open(QIODevice::ReadOnly) && file.size() < 1024 * 1024)
            extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (!path.isEmpty() && extra.isEmpty())
            qWarning("nodes: no certificate in node_probe_ca_file %s", qPrintable(path));
        tls = QSslConfiguration::defaultConfiguration();
        if (!extra.isEmpty())
            tls.addCaCertificates(extra);
    }
    return tls;
}

// Ends a probe quietly: the process is quitting, so nobody is told and nothing is retried.
struct NodeProbeCancelled {};

struct NodeProbeReply {
    std::chrono::milliseconds delay{0};
    NodeRecord record;
};

// A node's address: a literal one as it is, a host name looked up (its first IPv4 address
// where it has one, the way the tunnel reaches nodes). Null when it cannot be used in time.
QCoro::Task<QHostAddress> probeResolve(QString address, std::chrono::milliseconds limit)
{
    if (QHostAddress literal; literal.setAddress(address))
        co_return literal;
    if (address.trimmed().isEmpty())
        co_return QHostAddress();
    toolkit::Completer<QHostAddress> done;
    QObject context;
    const int lookup =
        QHostInfo::lookupHost(address, &context, [done](const QHostInfo &info) mutable {
            QHostAddress chosen;
            for (const QHostAddress &candidate : info.addresses()) {
                if (chosen.isNull())
                    chosen = candidate;
                if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                    chosen = candidate;
                    break;
                }
            }
            done.complete(info.error() == QHostInfo::NoError ? chosen : QHostAddress());
        });
    const std::optional<QHostAddress> resolved =
        co_await toolkit::withTimeout(done.future(), limit);
    if (!resolved)
        QHostInfo::abortHostLookup(lookup);
    co_return resolved.value_or(QHostAddress());
}

// One attempt, run on a probe thread: connection, handshake, request and the whole reply.
// Throws on failure; none when the node answered but counts as down.
QCoro::Task<std::optional<NodeProbeReply>>
probeOnce(NodeRecord record, QString address, quint16 port,
          std::shared_ptr<const std::atomic<qint64>> latestStamp, qint64 stamp)
{
    const QByteArray request = nodeProbeRequest(record.host.value_or(QString()));
    if (request.isEmpty())
        throw NodeProbeError("the node's host cannot go into a request");
    const auto deadline = ProbeClock::now() + regionSelectionTimings().probeLimit;
    const QHostAddress ip = co_await probeResolve(address, regionSelectionTimings().probeLimit);
    if (ip.isNull() || port == 0)
        throw NodeProbeError("the node's address is not usable");
    NodeProbeJob job;
    job.record = record;
    job.address = ip;
    job.port = port;
    job.request = request;
    job.tls = probeTlsConfiguration();
    job.deadline = deadline;
    job.latestStamp = std::move(latestStamp);
    job.stamp = stamp;
    const NodeProbeOutcome outcome = co_await runNodeProbe(std::move(job));
    switch (outcome.kind) {
    case NodeProbeOutcome::Kind::Answered:
        co_return NodeProbeReply{outcome.delay, outcome.record};
    case NodeProbeOutcome::Kind::Down:
        co_return std::nullopt;
    case NodeProbeOutcome::Kind::Cancelled:
        throw NodeProbeCancelled();
    case NodeProbeOutcome::Kind::Failed:
        break;
    }
    throw NodeProbeError(outcome.message.toStdString(), outcome.socketError, outcome.socketText);
}

bool probeTunneled()
{
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    return vpn && vpn->tunneled();
}

} // namespace

RegionSelectionTimings &regionSelectionTimings()
{
    static RegionSelectionTimings timings;
    return timings;
}

QByteArray nodeProbeRequest(const QString &host)
{
    // The host goes into the request line and a header as it is (a name, an address, in
    // any script as UTF-8); only what would end either line, or smuggle in another, is
    // never sent.
    if (host.isEmpty())
        return {};
    for (const QChar c : host)
        if (c.isSpace() || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            return {};
    const QByteArray name = host.toUtf8();
    return "GET /system/state?t=" + name + " HTTP/1.1\r\nHost: " + name +
           "\r\nConnection: close\r\n\r\n";
}

bool isAddressUnavailable(QAbstractSocket::SocketError error, const QString &errorText)
{
    // Qt has no error of its own for EADDRNOTAVAIL; its socket engine reports it with this
    // text (translated when a Qt translation is loaded).
    static const char *const kText = "The address is not available";
    static const char *const kTextContext = "QNativeSocketEngine";
    if (error == QAbstractSocket::ConnectionRefusedError ||
        error == QAbstractSocket::SocketTimeoutError)
        return false;
    return errorText == QLatin1String(kText) ||
           errorText == QCoreApplication::translate(kTextContext, kText);
}

QCoro::Task<bool>
probeNode(NodeRecord record,
          std::function<void(const NodeRecord &, std::chrono::milliseconds)> onResult,
          std::function<void(std::exception_ptr)> onFailure, bool firstAttempt)
{
    const qint64 stamp = nextProbeStamp();
    const QString stampKey = probeNodeKey(record);
    record.ms = stamp;
    ProbeStamp &latest = probeStamps()[stampKey];
    if (!latest)
        latest = std::make_shared<std::atomic<qint64>>(stamp);
    latest->store(stamp);
    const ProbeStamp latestStamp = latest;
    const bool tunneled = probeTunneled();
    const QString address =
        (tunneled && firstAttempt ? record.status_ip : record.ip).value_or(QString());
    bool portOk = false;
    const uint portNumber = record.port.value_or(QString()).trimmed().toUInt(&portOk);
    const quint16 port = portOk && portNumber <= 65535 ? quint16(portNumber) : 0;

    std::exception_ptr failure;
    bool retry = false;
    bool reapply = false;
    try {
        const std::optional<NodeProbeReply> reply =
            co_await probeOnce(record, address, port, latestStamp, stamp);
        if (reply) {
            releaseProbeStamp(stampKey, stamp);
            if (onResult)
                onResult(reply->record, reply->delay);
            co_return true;
        }
        failure = std::make_exception_ptr(std::runtime_error("server down"));
    } catch (const NodeProbeCancelled &) {
        releaseProbeStamp(stampKey, stamp);
        co_return false;
    } catch (const NodeProbeError &e) {
        failure = std::current_exception();
        if (firstAttempt) {
            reapply = isAddressUnavailable(e.socketError, e.socketText);
            retry = reapply || (tunneled && record.status_ip != record.ip);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (retry) {
        if (reapply) {
            if (const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>()) {
                try {
                    co_await vpn->applyTunnelSettings(record);
                } catch (const std::exception &e) {
                    qDebug("nodes: settings push before the probe's retry failed: %s", e.what());
                }
            }
        }
        const bool second = co_await probeNode(record, onResult, onFailure, false);
        co_return second;
    }
    releaseProbeStamp(stampKey, stamp);
    if (onFailure)
        onFailure(failure);
    co_return false;
}

} // namespace corvalen::app
