/*
 * Carries out one HTTP/1.1 request and its reply on a socket of its own. exchange() starts the
 * connection and waits on a slot; socket signals then drive sending, parsing and body collection,
 * while timers bound the whole exchange, the reply head and the silence between bytes. Each
 * outcome goes through succeed() or fail() into complete(), which drops the socket and queues the
 * slot's completion. The first outcome wins: m_done turns later signals, timers and cancellations
 * into no-ops.
 */
#include "app/service/httpconnection.h"

#include <algorithm>

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include "app/service/discovery/rootcertificate.h"

namespace corvalen::app {

namespace {

QString addressText(const QUrl &url)
{
    return QString::fromUtf8(url.toEncoded());
}

bool isHttpProxy(const QNetworkProxy &proxy)
{
    return proxy.type() == QNetworkProxy::HttpProxy ||
           proxy.type() == QNetworkProxy::HttpCachingProxy;
}

// The request target: the path and query as encoded, or the whole address for a proxy.
QByteArray requestTarget(const QUrl &url, bool absolute)
{
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo |
                                   QUrl::FullyEncoded);
    if (!absolute)
        format |= QUrl::RemoveScheme | QUrl::RemoveAuthority;
    QUrl copy = url;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    return copy.toEncoded(format);
}

QByteArray hostField(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyEncoded);
    // An IPv6 literal needs its brackets back, since QUrl::host() gives it without them: address
    // ::1 with port 8080 becomes [::1]:8080. A name that is no address parses to another protocol
    // and stays bare.
    QByteArray out = QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol
                         ? '[' + host.toLatin1() + ']'
                         : host.toLatin1();
    if (url.port() != -1)
        out += ':' + QByteArray::number(url.port());
    return out;
}

// Gives zero for a passed deadline and the largest duration for an endless one, so the result can
// go straight into std::min() with another timeout.
std::chrono::milliseconds remainingOf(const QDeadlineTimer &deadline)
{
    if (deadline.isForever())
        return std::chrono::milliseconds::max();
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

// Fields that sendRequest() decides itself. A caller's copy is skipped, as a second Host or a
// different Content-Length would contradict the request as written.
bool isOwnField(const QByteArray &name)
{
    for (const char *own : {"host", "connection", "content-length", "transfer-encoding"}) {
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<const HttpConnection *> &liveConnections()
{
    static QList<const HttpConnection *> live;
    return live;
}

} // namespace

const QList<const HttpConnection *> &HttpConnection::all()
{
    return liveConnections();
}

HttpConnection::HttpConnection(HttpHop hop, HttpHopOptions options, QObject *parent)
    : QObject(parent)
    , m_hop(std::move(hop))
    , m_options(std::move(options))
    , m_parser(m_hop.method.compare("HEAD", Qt::CaseInsensitive) == 0)
{
    liveConnections().append(this);
    // Bodies kept in memory are charged to this lease, so replies that share the budget are
    // limited together; takeBody() grows it and fail() releases it.
    m_reply->lease = ReplyLease(m_options.budget);
    // A coarse timer may fire 5 % late.
    for (QTimer *timer : {&m_deadlineTimer, &m_headTimer}) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
    }
    connect(&m_deadlineTimer, &QTimer::timeout, this, &HttpConnection::checkDeadline);
    connect(&m_headTimer, &QTimer::timeout, this, [this]() {
        if (!m_headSeen)
            fail(socketFailure(QStringLiteral("The reply head timed out after %1 ms")
                                   .arg(m_options.headTimeout.count())));
    });
    m_idleTimer.setSingleShot(true);
    // Started only when idleTimeout has a value, which is why the handler may dereference it.
    connect(&m_idleTimer, &QTimer::timeout, this, [this]() {
        fail(RequestFailure::timeout(
            QStringLiteral("TimeoutException: no byte came for %1 ms, uri=%2")
                .arg(m_options.idleTimeout->count())
                .arg(addressText(m_hop.url))));
    });
}

HttpConnection::~HttpConnection()
{
    liveConnections().removeOne(this);
    dropSocket();
}

QCoro::Task<std::shared_ptr<HttpHopReply>> HttpConnection::exchange()
{
    // Nothing of this object is touched after the wait; the slot outlives it.
    const QPointer self(this);
    auto slot = m_slot;
    // This may fail at once, for example on an unknown scheme. The slot is still completed from
    // the event loop, after the wait below has begun.
    start();
    std::shared_ptr<HttpHopReply> reply = co_await slot;
    co_return reply;
}

void HttpConnection::cancel(const RequestFailure &why)
{
    // Without effect once the exchange has an outcome, even if the waiter has not resumed yet.
    fail(why);
}

void HttpConnection::start()
{
    const QUrl &url = m_hop.url;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        fail(RequestFailure::client(
            QStringLiteral("ClientException: Protocol \"%1\" is unknown, uri=%2")
                .arg(url.scheme(), addressText(url))));
        return;
    }
    if (!url.isValid() || url.host().isEmpty()) {
        fail(RequestFailure::client(QStringLiteral("ClientException: Invalid address, uri=") +
                                    addressText(url)));
        return;
    }
    // With no time left the request ends as a timeout before any socket is made.
    if (m_options.deadline.hasExpired()) {
        checkDeadline();
        return;
    }
    const bool tls = scheme == QLatin1String("https");
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    QNetworkProxy proxy = m_options.proxy;
    // Plain HTTP speaks to the proxy itself and sends it the absolute address. HTTPS leaves the
    // proxy to the socket, which tunnels through it.
    m_viaHttpProxy = !tls && isHttpProxy(proxy);
    if (tls) {
        // A plain address needs no TLS configuration: reading the default one loads the TLS
        // backend and every system root.
        prepareTls();
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // With tickets, sharing and persistence off, each connection makes a full handshake and
        // resumes no earlier session.
        config.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
        config.setSslOption(QSsl::SslOptionDisableSessionSharing, true);
        config.setSslOption(QSsl::SslOptionDisableSessionPersistence, true);
        socket->setSslConfiguration(config);
        // Waits for the finished handshake and not for the TCP connection, so the request leaves
        // encrypted.
        connect(socket.get(), &QSslSocket::encrypted, this, &HttpConnection::sendRequest);
        connect(socket.get(), &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            // Kept for socketFailed(), which builds its message from these reasons when the
            // handshake is given up.
            m_reply->sslErrors = errors;
            // Errors are ignored only if the callback accepts them for this address.
            // ignoreSslErrors() has to be called during this signal; otherwise the handshake fails
            // and socketFailed() reports it.
            if (m_options.onBadCertificate && m_options.onBadCertificate(m_hop.url, errors))
                static_cast<QSslSocket *>(m_socket.get())->ignoreSslErrors();
        });
        // Qt's caching proxy type has no tunnelling, which TLS needs, so the same proxy is used as
        // a plain HTTP proxy.
        if (isHttpProxy(proxy))
            proxy.setType(QNetworkProxy::HttpProxy);
        m_socket = std::move(socket);
    } else {
        m_socket = std::make_unique<QTcpSocket>();
        connect(m_socket.get(), &QTcpSocket::connected, this, &HttpConnection::sendRequest);
    }
    // On the direct route to an HTTP proxy the socket itself must use none, or Qt would try to
    // reach the proxy through a proxy.
    m_socket->setProxy(m_viaHttpProxy ? QNetworkProxy(QNetworkProxy::NoProxy) : proxy);
    m_socket->setReadBufferSize(kHttpSocketBufferBytes);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &HttpConnection::readAvailable);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &HttpConnection::peerClosed);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, &HttpConnection::socketFailed);
    // An endless deadline has no interval to set, so the timer stays off.
    if (!m_options.deadline.isForever())
        m_deadlineTimer.start(remainingOf(m_options.deadline));
    // Runs from before the connection is made, so a silent connect or handshake counts as idle
    // time too.
    if (m_options.idleTimeout)
        m_idleTimer.start(*m_options.idleTimeout);

    // The socket goes to the proxy here, while the Host field still names the host of the address.
    if (m_viaHttpProxy)
        m_socket->connectToHost(m_options.proxy.hostName(), m_options.proxy.port());
    else if (tls)
        static_cast<QSslSocket *>(m_socket.get())->connectToHostEncrypted(url.host(), port);
    else
        m_socket->connectToHost(url.host(), port);
}

void HttpConnection::sendRequest()
{
    if (m_done)
        return;
    QByteArray head =
        m_hop.method + ' ' + requestTarget(m_hop.url, m_viaHttpProxy) + " HTTP/1.1\r\n";
    head += "Host: " + hostField(m_hop.url) + "\r\n";
    bool agent = false;
    for (const auto &[name, value] : std::as_const(m_hop.headers)) {
        if (isOwnField(name))
            continue;
        agent = agent || name.compare("user-agent", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    // The connection serves a single request, so the peer's close may also mark the end of a body;
    // peerClosed() lets the parser decide that.
    head += "Connection: close\r\n";
    // Some hosts refuse a request that names no agent at all.
    if (!agent)
        head += "User-Agent: Mozilla/5.0\r\n";
    // A POST, PUT or PATCH without a body announces a length of 0, while a GET without one sends
    // no Content-Length at all.
    const bool bodyExpected =
        m_hop.body || m_hop.method == "POST" || m_hop.method == "PUT" || m_hop.method == "PATCH";
    if (bodyExpected)
        head +=
            "Content-Length: " + QByteArray::number(m_hop.body ? m_hop.body->size() : 0) + "\r\n";
    head += "\r\n";
    if (m_hop.body)
        head += *m_hop.body;
    m_socket->write(head);
}

void HttpConnection::readAvailable()
{
    if (m_done)
        return;
    // The timer may be late behind a busy loop; the deadline itself is never late.
    if (m_options.deadline.hasExpired()) {
        checkDeadline();
        return;
    }
    // Each arrival of readable bytes restarts the full idle period; the overall deadline is not
    // extended by it.
    if (m_options.idleTimeout && m_socket->bytesAvailable() > 0)
        m_idleTimer.start(*m_options.idleTimeout);
    // At most the socket's buffer: it reads no more from the system until this takes it.
    while (!m_done && m_socket->bytesAvailable() > 0) {
        // take() may end the exchange and empty m_socket, so the loop tests m_done before it
        // touches the socket again.
        const QByteArray bytes = m_socket->read(kHttpReadBytes);
        if (bytes.isEmpty())
            break;
        take(bytes);
    }
}

void HttpConnection::take(const QByteArray &bytes)
{
    const bool started = m_parser.started();
    QList<QByteArrayView> body;
    const HttpReplyParser::State state = m_parser.feed(bytes, body);
    // The head timeout counts from the first bytes of a reply whose head is still incomplete, so a
    // server's time to start answering is not part of it. With a limit of 10 seconds and 4 left
    // before the deadline, the timer runs for 4.
    if (!started && m_parser.started() && state == HttpReplyParser::State::Head)
        m_headTimer.start(std::min(m_options.headTimeout, remainingOf(m_options.deadline)));
    if (state == HttpReplyParser::State::Failed) {
        const auto problem = m_parser.problem();
        // An oversized head is reported as a size failure, like an oversized body; other parser
        // problems become client errors that name the address.
        if (problem == HttpReplyParser::Problem::HeadTooLarge ||
            problem == HttpReplyParser::Problem::TooManyFields)
            fail(sizeFailure(m_parser.problemText()));
        else
            fail(RequestFailure::client(QStringLiteral("ClientException: ") +
                                        m_parser.problemText() + QStringLiteral(", uri=") +
                                        addressText(m_hop.url)));
        return;
    }
    // Runs once, ahead of body bytes that came in the same read, so the status and announced
    // length are checked before any of them is taken.
    if (!m_headSeen && state != HttpReplyParser::State::Head) {
        headArrived();
        if (m_done)
            return;
    }
    for (const QByteArrayView piece : std::as_const(body)) {
        // False means that takeBody() has already recorded the failure.
        if (!takeBody(piece))
            return;
    }
    // The total is -1 when the reply announces no length. A cancel() from inside this callback
    // holds, because succeed() then does nothing.
    if (!body.isEmpty() && m_options.onProgress)
        m_options.onProgress(m_received, m_parser.head().contentLength.value_or(-1));
    if (state == HttpReplyParser::State::Complete)
        succeed();
}

void HttpConnection::headArrived()
{
    m_headSeen = true;
    m_headTimer.stop();
    const int status = m_parser.head().status;
    // A streaming reader gets no bytes of an error page: a 404 ends here with its head and an
    // empty body. The exchange still counts as successful, so the caller has to look at the
    // status.
    if (m_options.onBody && (status < 200 || status > 299)) {
        succeed();
        return;
    }
    const std::optional<qint64> announced = m_parser.head().contentLength;
    // Refuses an oversized reply before taking its body; a length equal to the limit passes.
    if (announced && *announced > m_options.maxBodyBytes)
        fail(sizeFailure(
            QStringLiteral("the reply is larger than %1 bytes").arg(m_options.maxBodyBytes)));
}

bool HttpConnection::takeBody(QByteArrayView bytes)
{
    // Counts the bytes that really came, which also holds replies without an announced length to
    // the limit.
    m_received += bytes.size();
    if (m_received > m_options.maxBodyBytes) {
        fail(sizeFailure(
            QStringLiteral("the reply is larger than %1 bytes").arg(m_options.maxBodyBytes)));
        return false;
    }
    // Streamed bytes go to the reader alone and are neither stored in the reply nor charged to the
    // lease.
    if (m_options.onBody) {
        if (m_options.onBody(bytes))
            return true;
        fail(RequestFailure::other(
            QStringLiteral("WriteException"),
            QStringLiteral("WriteException: the reply's reader took no more of it")));
        return false;
    }
    if (!m_reply->lease.grow(bytes.size())) {
        fail(sizeFailure(QStringLiteral("the replies under way hold more than %1 bytes")
                             .arg(m_reply->lease.limit())));
        return false;
    }
    // Room for the announced length at once, or for one read and then for the whole limit:
    // a buffer that doubles as it fills copies itself each time.
    QByteArray &body = m_reply->body;
    if (body.capacity() - body.size() < bytes.size()) {
        const qint64 needed = body.size() + bytes.size();
        const std::optional<qint64> announced = m_parser.head().contentLength;
        const qint64 room =
            announced ? *announced
                      : (needed <= kHttpReadBytes ? kHttpReadBytes : m_options.maxBodyBytes);
        // The larger value wins, so the bytes at hand fit even where the announced length is
        // smaller.
        body.reserve(qsizetype(std::max(needed, room)));
    }
    body.append(bytes);
    return true;
}

// Reached through the disconnected signal or through socketFailed(); whichever comes first settles
// the outcome and the other finds m_done set.
void HttpConnection::peerClosed()
{
    if (m_done)
        return;
    // What the socket still holds came before the end.
    while (!m_done && m_socket && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->read(kHttpReadBytes);
        if (bytes.isEmpty())
            break;
        take(bytes);
    }
    if (m_done)
        return;
    // A close is a proper end only if the parser agrees; a reply cut short becomes a socket
    // failure with the parser's reason.
    if (m_parser.finish() == HttpReplyParser::State::Complete) {
        succeed();
        return;
    }
    fail(socketFailure(m_parser.problemText()));
}

void HttpConnection::socketFailed()
{
    if (m_done || !m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    // Qt reports the peer's close as an error, yet it is an ordinary end for a reply that runs
    // until the connection closes.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        peerClosed();
        return;
    }
    if (error == QAbstractSocket::SslHandshakeFailedError) {
        QString text = QStringLiteral("HandshakeException: ") + m_socket->errorString();
        // Certificate errors noted earlier explain more than the socket's own text, so they
        // replace it, joined by semicolons.
        if (!m_reply->sslErrors.isEmpty()) {
            QStringList reasons;
            for (const QSslError &e : std::as_const(m_reply->sslErrors))
                reasons.append(e.errorString());
            text =
                QStringLiteral(
                    "HandshakeException: Handshake error in client (CERTIFICATE_VERIFY_FAILED: ") +
                reasons.join(QStringLiteral("; ")) + QLatin1Char(')');
        }
        fail(RequestFailure::tls(QStringLiteral("HandshakeException"), text));
        return;
    }
    fail(socketFailure(m_socket->errorString()));
}

void HttpConnection::checkDeadline()
{
    if (m_done)
        return;
    // A timer that wakes early waits out the rest.
    if (!m_options.deadline.hasExpired()) {
        // At least 1 ms, since a remainder rounded down to 0 would fire again at once.
        m_deadlineTimer.start(
            std::max(std::chrono::milliseconds(1), remainingOf(m_options.deadline)));
        return;
    }
    fail(RequestFailure::timeout(
        QStringLiteral("TimeoutException after %1 ms: the request did not complete")
            .arg(m_options.timeout.count())));
}

void HttpConnection::succeed()
{
    if (m_done)
        return;
    // The head is copied only on success; a failed reply carries its failure without the parsed
    // head.
    m_reply->head = m_parser.head();
    complete();
}

void HttpConnection::fail(RequestFailure failure)
{
    if (m_done)
        return;
    m_reply->failure = std::move(failure);
    // A refused body is let go at once.
    m_reply->body = QByteArray();
    m_reply->lease.release();
    complete();
}

void HttpConnection::complete()
{
    // Set before the socket is dropped, so nothing that runs during the teardown can start a
    // second outcome.
    m_done = true;
    m_deadlineTimer.stop();
    m_headTimer.stop();
    m_idleTimer.stop();
    dropSocket();
    // The waiter resumes from the event loop, never inside a socket's signal.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // The local copy of the slot remains if the resumed waiter destroys this connection.
            // With this object as the call's context, destroying it earlier cancels the queued
            // call.
            auto slot = m_slot;
            slot.complete(m_reply);
        },
        Qt::QueuedConnection);
}

void HttpConnection::dropSocket()
{
    if (!m_socket)
        return;
    // Must come before abort(), which can emit signals at once and would lead back into this
    // object's handlers.
    m_socket->disconnect(this);
    m_socket->abort();
    // May be inside one of the socket's own signals.
    m_socket.release()->deleteLater();
}

RequestFailure HttpConnection::socketFailure(const QString &why) const
{
    return RequestFailure::client(QStringLiteral("ClientException with SocketException: ") + why +
                                  QStringLiteral(", uri=") + addressText(m_hop.url));
}

RequestFailure HttpConnection::sizeFailure(const QString &why) const
{
    return RequestFailure::other(QStringLiteral("ReplySizeException"),
                                 QStringLiteral("ReplySizeException: ") + why);
}

} // namespace corvalen::app
