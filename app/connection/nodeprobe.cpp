// The node probe: one TLS state request to a node, bounded in time and size.
#include <cmath>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTimer>

#include "app/connection/nodemodel.h"
#include "app/connection/regionselection.h"
#include "app/connection/vpnservice.h"
#include "platform/settings/settings.h"
#include "toolkit/async/completer.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

using ProbeJson = nlohmann::ordered_json;
using ProbeClock = std::chrono::steady_clock;

// A probe that failed; the socket's error and text travel with it so that the retry rules
// can read them.
class NodeProbeError : public std::runtime_error {
public:
    // A failure that does not come from the socket, such as a malformed reply, keeps the defaults,
    // and isAddressUnavailable then says no to it.
    NodeProbeError(const std::string &message, QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError,
                   QString socketText = {})
        : std::runtime_error(message), socketError(socketError), socketText(std::move(socketText))
    {
    }
    QAbstractSocket::SocketError socketError;
    QString socketText;
};

// The latest probe's stamp per node: a newer probe of the same node supersedes an older one.
QHash<QString, qint64> &probeStamps()
{
    // A missing entry reads as 0, which is no probe's stamp. So an older probe notices that it was
    // superseded even after the newer one has finished and removed its entry.
    static QHash<QString, qint64> stamps;
    return stamps;
}

// The line breaks keep the fields apart: id "1" with host "2a" and id "12" with host "a" would
// otherwise give the same key.
QString probeNodeKey(const NodeRecord &node)
{
    return node.id.value_or(QString()) + QLatin1Char('\n') + node.host.value_or(QString()) + QLatin1Char('\n')
           + node.ip.value_or(QString()) + QLatin1Char('\n') + node.port.value_or(QString());
}

// Uses the clock, but goes one past the last stamp when two probes fall into the same millisecond
// or the clock steps back: after 5000, a reading of 4990 gives 5001. Stamps therefore rise
// strictly and no two probes share one.
qint64 nextProbeStamp()
{
    static qint64 last = 0;
    last = std::max(QDateTime::currentMSecsSinceEpoch(), last + 1);
    return last;
}

// The roots a probe trusts: the system's, and those of the setting "node_probe_ca_file".
QSslConfiguration probeTlsConfiguration()
{
    // The certificates are cached by path: the file is read when the setting names another one,
    // not for each probe.
    static QString loadedPath;
    static QList<QSslCertificate> extra;
    const QString path = platform::Settings::instance().string("node_probe_ca_file", QString());
    if (path != loadedPath) {
        loadedPath = path;
        extra.clear();
        QFile file(path);
        // A CA bundle is a few kilobytes; anything far larger is not one.
        if (!path.isEmpty() && file.open(QIODevice::ReadOnly) && file.size() < 1024 * 1024)
            extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        // An unreadable, oversized or unparsable file leaves the list empty, and the default roots
        // then apply alone. The warning comes once per path, as the next probe finds the path
        // already loaded.
        if (!path.isEmpty() && extra.isEmpty())
            qWarning("nodes: no certificate in node_probe_ca_file %s", qPrintable(path));
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!extra.isEmpty())
        tls.addCaCertificates(extra);
    return tls;
}

enum class ProbeWait { Connected, Encrypted, Data };

struct ProbeSocketDeleter {
    void operator()(QSslSocket *socket) const
    {
        // Closes the connection right away instead of leaving it open until the deferred delete
        // runs.
        socket->abort();
        socket->deleteLater();
    }
};

// Clamped at 0 because a timer takes no negative interval. With 0 it fires on the next turn, and a
// wait begun too late ends as out of time.
std::chrono::milliseconds probeRemaining(ProbeClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProbeClock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Waits for the socket to reach the step, to fail, or for the deadline. 1 reached (for
// Data: bytes arrived or the peer closed), 0 failed, -1 out of time.
QCoro::Task<int> probeAwait(QSslSocket *socket, ProbeWait step, ProbeClock::time_point deadline)
{
    toolkit::Completer<int> done;
    QObject scope; // the connections end with this wait
    // Resumed on a later turn, never inside the socket's signal: the wait's frame (and
    // with it these connections) ends as soon as it resumes.
    auto finish = [done](int outcome) {
        // The lambdas hold copies of the completer, so an outcome still queued when the wait ends
        // does not reach into the destroyed frame.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, outcome]() mutable { done.complete(outcome); }, Qt::QueuedConnection);
    };
    switch (step) {
    case ProbeWait::Connected:
        // The step may have been reached before this wait began, and its signal would not come
        // again. The encrypted case below tests for the same reason.
        if (socket->state() == QAbstractSocket::ConnectedState)
            co_return 1;
        QObject::connect(socket, &QAbstractSocket::connected, &scope, [finish]() mutable { finish(1); });
        break;
    case ProbeWait::Encrypted:
        if (socket->isEncrypted())
            co_return 1;
        QObject::connect(socket, &QSslSocket::encrypted, &scope, [finish]() mutable { finish(1); });
        break;
    case ProbeWait::Data:
        // A connection that is already closed counts as reached, so that the caller goes on to
        // read what is left and sees the end for itself.
        if (socket->bytesAvailable() > 0 || socket->state() != QAbstractSocket::ConnectedState)
            co_return 1;
        QObject::connect(socket, &QIODevice::readyRead, &scope, [finish]() mutable { finish(1); });
        break;
    }
    // The peer's closing ends the reply, so it is a success while waiting for data and a failure
    // while connecting or shaking hands.
    const int closedOutcome = step == ProbeWait::Data ? 1 : 0;
    QObject::connect(socket, &QAbstractSocket::disconnected, &scope,
                     [finish, closedOutcome]() mutable { finish(closedOutcome); });
    // Qt reports a close by the peer as an error too. It must give the same outcome as the
    // disconnected signal, or a complete reply would count as failed.
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &scope,
                     [finish, closedOutcome](QAbstractSocket::SocketError error) mutable {
                         finish(error == QAbstractSocket::RemoteHostClosedError ? closedOutcome : 0);
                     });
    // Tied to scope like the connections, so the timer goes away with the wait when a signal comes
    // first.
    QTimer::singleShot(probeRemaining(deadline), &scope, [finish]() mutable { finish(-1); });
    const int outcome = co_await done;
    co_return outcome;
}

// Text and code are copied into the exception, since leaving probeOnce closes the socket they come
// from.
[[noreturn]] void throwProbeSocketError(const QSslSocket &socket, const char *step)
{
    const QString text = socket.errorString();
    throw NodeProbeError(std::string(step) + ": " + text.toStdString(), socket.error(), text);
}

// delay is the figure the node states in its reply; the round trip is not measured here.
struct ProbeReply {
    std::chrono::milliseconds delay{0};
    NodeRecord record;
};

// A null member reads as missing. A value that is no string gives its JSON text, so 42 and "42"
// read alike and a bare true becomes "true", which the ip6 test relies on.
std::optional<QString> probeText(const ProbeJson &object, const char *key)
{
    if (!object.contains(key) || object[key].is_null())
        return std::nullopt;
    const ProbeJson &value = object[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

// The reply's body as the state object; none when the node counts as down.
std::optional<ProbeReply> readProbeReply(const QByteArray &reply, const NodeRecord &record)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Must be a QString and not auto: the decoder returns a proxy that decodes on conversion, and
    // hasError tells nothing before that.
    const QString text = utf8(reply);
    if (utf8.hasError())
        throw NodeProbeError("the reply is not UTF-8");
    const QString separator = QStringLiteral("\r\n\r\n");
    // A reply without a blank line is treated as this empty object. It parses, but has no "t" to
    // match the host, so the node counts as down.
    QString body = QStringLiteral("{}");
    // The body runs from the first blank line to the next one, or to the end when there is none:
    // head, blank line, {...}, blank line, rest gives just {...}. The status line and the headers
    // are not looked at.
    if (const qsizetype start = text.indexOf(separator); start >= 0) {
        const qsizetype from = start + separator.size();
        const qsizetype end = text.indexOf(separator, from);
        body = text.mid(from, end < 0 ? -1 : end - from);
    }
    const auto parsed = toolkit::parseBoundedJson(body.toStdString());
    if (!parsed || !parsed.value->is_object())
        return std::nullopt;
    const ProbeJson &state = *parsed.value;
    // The reply has to name the very host that was asked. A missing "t" compares as no value and
    // fails too.
    if (probeText(state, "t") != record.host)
        return std::nullopt;
    ProbeReply out{std::chrono::milliseconds(0), record};
    if (const auto delay = probeText(state, "delay")) {
        bool ok = false;
        const double value = delay->trimmed().toDouble(&ok);
        // "12.7" gives 12 ms, while text, nan or a huge number leaves the delay at 0. The bound
        // also keeps the cast to qint64 within range.
        if (ok && std::isfinite(value) && std::abs(value) < 1e12)
            out.delay = std::chrono::milliseconds(qint64(std::trunc(value)));
    }
    // These overwrite what the caller's record held: a field missing from the reply ends up empty,
    // and a missing ip6 ends up false.
    out.record.tls_mode = probeText(state, "tls_mode");
    out.record.dns_protocol = probeText(state, "dns_protocol");
    out.record.linkup_limit = probeText(state, "linkup_limit");
    out.record.linkdown_limit = probeText(state, "linkdown_limit");
    out.record.ipv6_enable = probeText(state, "ip6") == QStringLiteral("true");
    return out;
}

// One attempt: connection, handshake, request and the whole reply. Throws on failure;
// none when the node answered but counts as down.
QCoro::Task<std::optional<ProbeReply>> probeOnce(NodeRecord record, QString address, quint16 port, QString stampKey,
                                                 qint64 stamp)
{
    const QByteArray request = nodeProbeRequest(record.host.value_or(QString()));
    if (request.isEmpty())
        throw NodeProbeError("the node's host is not a DNS name");
    // Takes literal addresses only, so no name lookup takes place. An empty address fails here,
    // and so does port 0, which is how probeNode passes on an unusable port.
    const QHostAddress ip(address);
    if (ip.isNull() || port == 0)
        throw NodeProbeError("the node's address is not usable");
    // One deadline covers all the steps: if the limit were 3000 ms and connecting took 1200,
    // handshake and reply would share the remaining 1800.
    const auto deadline = ProbeClock::now() + regionSelectionTimings().probeLimit;
    // Deleted on a later turn: the socket may still be delivering a signal.
    std::unique_ptr<QSslSocket, ProbeSocketDeleter> socket(new QSslSocket);
    socket->setSslConfiguration(probeTlsConfiguration());
    // The connection goes to a bare address, so the certificate has to be matched against the
    // node's host name instead. Like the configuration, this must be set before the handshake
    // starts.
    socket->setPeerVerifyName(*record.host);
    // 0 means no limit in the socket; the reading loop applies kNodeProbeReplyCap itself.
    socket->setReadBufferSize(0);

    socket->connectToHost(ip, port);
    int outcome = co_await probeAwait(socket.get(), ProbeWait::Connected, deadline);
    if (outcome < 0)
        throw NodeProbeError("Connection timed out", QAbstractSocket::SocketTimeoutError);
    if (outcome == 0)
        throwProbeSocketError(*socket, "Connection failed");
    // Another probe of the same node may have replaced the stamp during the wait. This attempt
    // then stops before it spends a handshake, and the same test after the handshake spares the
    // request.
    if (probeStamps().value(stampKey) != stamp)
        throw NodeProbeError("Speed test cancelled");

    socket->startClientEncryption();
    outcome = co_await probeAwait(socket.get(), ProbeWait::Encrypted, deadline);
    if (outcome < 0)
        throw NodeProbeError("TLS handshake timed out", QAbstractSocket::SocketTimeoutError);
    if (outcome == 0)
        throwProbeSocketError(*socket, "TLS handshake failed");
    if (probeStamps().value(stampKey) != stamp)
        throw NodeProbeError("Speed test cancelled");

    socket->write(request);
    QByteArray reply;
    // Each round reads first, then tests the state, and only then waits. The size is tested every
    // round, so a peer that never stops sending is cut off at the cap and not at the deadline.
    for (;;) {
        reply += socket->readAll();
        if (reply.size() > kNodeProbeReplyCap)
            throw NodeProbeError("the reply is too long");
        if (socket->state() != QAbstractSocket::ConnectedState)
            break;
        // Outcome 1 means either new bytes or a close; the next round tells them apart by the
        // socket's state.
        outcome = co_await probeAwait(socket.get(), ProbeWait::Data, deadline);
        if (outcome < 0)
            throw NodeProbeError("the reply did not end in time", QAbstractSocket::SocketTimeoutError);
        if (outcome == 0 && socket->error() != QAbstractSocket::RemoteHostClosedError)
            throwProbeSocketError(*socket, "reading the reply failed");
    }
    // Picks up bytes that came in between the last read and the close, which is why the cap is
    // tested once more.
    reply += socket->readAll();
    if (reply.size() > kNodeProbeReplyCap)
        throw NodeProbeError("the reply is too long");
    co_return readProbeReply(reply, record);
}

bool probeTunneled()
{
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    return vpn && vpn->tunneled();
}

} // namespace

// True makes probeNode push the tunnel settings again before its second attempt. A refusal or a
// timeout says no whatever the text; any other error is judged by its text alone.
bool isAddressUnavailable(QAbstractSocket::SocketError error, const QString &errorText)
{
    // Qt has no error of its own for EADDRNOTAVAIL; its socket engine reports it with this
    // text (translated when a Qt translation is loaded).
    static const char *const kText = "The address is not available";
    static const char *const kTextContext = "QNativeSocketEngine";
    if (error == QAbstractSocket::ConnectionRefusedError || error == QAbstractSocket::SocketTimeoutError)
        return false;
    return errorText == QLatin1String(kText) || errorText == QCoreApplication::translate(kTextContext, kText);
}

// Makes at most two attempts: a first failure that qualifies calls this method again with
// firstAttempt false, and that call cannot ask for another. A failure that leads to the second
// attempt is not reported; onFailure hears of the last one.
QCoro::Task<bool> probeNode(NodeRecord record,
                            std::function<void(const NodeRecord &, std::chrono::milliseconds)> onResult,
                            std::function<void(std::exception_ptr)> onFailure, bool firstAttempt)
{
    const qint64 stamp = nextProbeStamp();
    const QString stampKey = probeNodeKey(record);
    // Travels with the record through the reply, so onResult gets it back along with the node's
    // answers.
    record.ms = stamp;
    probeStamps().insert(stampKey, stamp);
    const bool tunneled = probeTunneled();
    // Through the tunnel the first attempt goes to status_ip; without it, or on the second
    // attempt, to ip. A missing address becomes an empty string, which probeOnce refuses.
    const QString address = (tunneled && firstAttempt ? record.status_ip : record.ip).value_or(QString());
    bool portOk = false;
    const uint portNumber = record.port.value_or(QString()).trimmed().toUInt(&portOk);
    // A bare cast would turn 70000 into 4464. Out of range or unreadable, the port becomes 0
    // instead and probeOnce refuses it.
    const quint16 port = portOk && portNumber <= 65535 ? quint16(portNumber) : 0;

    std::exception_ptr failure;
    bool retry = false;
    bool reapply = false;
    try {
        const std::optional<ProbeReply> reply = co_await probeOnce(record, address, port, stampKey, stamp);
        if (reply) {
            // A newer probe may have put its own stamp here; removing that one would cancel it.
            if (probeStamps().value(stampKey) == stamp)
                probeStamps().remove(stampKey);
            if (onResult)
                onResult(reply->record, reply->delay);
            co_return true;
        }
        // The node was reached and counts as down, so retry stays false and this goes straight to
        // onFailure.
        failure = std::make_exception_ptr(std::runtime_error("server down"));
    } catch (const NodeProbeError &e) {
        failure = std::current_exception();
        if (firstAttempt) {
            reapply = isAddressUnavailable(e.socketError, e.socketText);
            // Without the address error a second attempt is worth making only if it goes
            // elsewhere. That needs the tunnel and two different addresses; otherwise it would
            // repeat the same connection.
            retry = reapply || (tunneled && record.status_ip != record.ip);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // C++ does not allow co_await inside a catch handler, so the handlers above only set flags and
    // the waiting is done here.
    if (retry) {
        if (reapply) {
            if (const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>()) {
                try {
                    co_await vpn->applyTunnelSettings(record);
                } catch (const std::exception &e) {
                    // A failed push is only logged; the second attempt goes ahead regardless.
                    qDebug("nodes: settings push before the probe's retry failed: %s", e.what());
                }
            }
        }
        // The inner call takes a new stamp under the same key and removes it itself, so this one
        // returns without touching the map.
        const bool second = co_await probeNode(record, onResult, onFailure, false);
        co_return second;
    }
    if (probeStamps().value(stampKey) == stamp)
        probeStamps().remove(stampKey);
    if (onFailure)
        onFailure(failure);
    co_return false;
}

} // namespace corvalen::app
