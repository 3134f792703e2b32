// The HTTP exchange under the transports: nothing carries over from one request to the
// next, replies are held to their size, and the deadline holds while bytes stream in.
#include <atomic>
#include <cerrno>
#include <thread>

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSslServer>
#include <QSslSocket>

#include "app/service/httpexchange.h"
#include "tests/app/service/api_env.h"
#include "tests/app/service/api_rawhttp.h"
#include "tests/app/service/api_testcert.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/waitall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;

namespace {

// An HTTP/1.1 server that keeps a connection open unless the request asks it to close
// (its replies never say so themselves): a client that did not ask would send its next
// request down a connection that is already open.
class KeepAliveServer final : public QObject {
public:
    // One entry for each request head received. Two entries with the same connection number mean
    // that the client reused a connection.
    struct Seen {
        int connection;
        // Trimmed and in lower case; empty if the request had no such header.
        QByteArray connectionHeader;
    };

    // A null certificate gives the plain server, any other the TLS one; only that one listens. The
    // pointer is used during construction and not kept.
    explicit KeepAliveServer(const TestCertificate *tls)
    {
        if (tls) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(tls->certificate);
            config.setPrivateKey(tls->key);
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            // Offered so that a client asking for HTTP/2 would get it.
            config.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, "http/1.1"});
            m_tls.setSslConfiguration(config);
            QObject::connect(&m_tls, &QSslServer::pendingConnectionAvailable, this, [this]() {
                // Drains the queue, as one signal may stand for several connections. The cast
                // holds because QSslServer hands out QSslSocket objects.
                while (auto *socket = static_cast<QSslSocket *>(m_tls.nextPendingConnection())) {
                    // The handshake is over when the server offers the socket, so the negotiated
                    // protocol is already known.
                    protocols.append(socket->sslConfiguration().nextNegotiatedProtocol());
                    serve(socket);
                }
            });
            m_tls.listen(QHostAddress::LocalHost, 0);
        } else {
            QObject::connect(&m_plain, &QTcpServer::newConnection, this, [this]() {
                while (QTcpSocket *socket = m_plain.nextPendingConnection())
                    serve(socket);
            });
            m_plain.listen(QHostAddress::LocalHost, 0);
        }
    }

    // The flag must match the constructor's choice, because the other server is not listening and
    // its port is 0.
    QUrl url(bool tls) const
    {
        return QUrl(
            tls ? QStringLiteral("https://127.0.0.1:%1/api/v3/ping").arg(m_tls.serverPort())
                : QStringLiteral("http://127.0.0.1:%1/api/v3/ping").arg(m_plain.serverPort()));
    }

    QList<Seen> seen;
    QList<QByteArray> protocols;

private:
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        // Taken once per accepted socket and captured below, so requests sharing a connection are
        // recorded under the same number.
        const int index = m_connections++;
        // Kept between reads, because a head may arrive in several pieces.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index, buffer]() {
            *buffer += socket->readAll();
            // Handles each complete head in the buffer, as one read may bring more than one. Only
            // heads are expected: a request body would be taken for the beginning of the next
            // head.
            for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0;
                 end = buffer->indexOf("\r\n\r\n")) {
                QByteArray connection;
                for (const QByteArray &line : buffer->left(end).split('\n')) {
                    const QByteArray l = line.trimmed();
                    // "connection:" has 11 characters, so mid(11) is the header's value.
                    if (l.toLower().startsWith("connection:"))
                        connection = l.mid(11).trimmed().toLower();
                }
                // Removes the head together with the 4 bytes of the blank line that ends it.
                buffer->remove(0, end + 4);
                seen.append({index, connection});
                // The JSON has 19 characters and the line feed after it makes 20, the announced
                // length. On a connection that stays open, the client relies on this number to
                // find the end, so change both together.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: "
                              "application/json\r\nContent-Length: 20\r\n\r\n"
                              R"({"data":{"mark":1}})"
                              "\n");
                // Closing is left to the client's wish, so a missing "close" shows up as a
                // connection that can be reused.
                if (connection == "close") {
                    socket->disconnectFromHost();
                    return;
                }
            }
        });
    }

    QTcpServer m_plain;
    QSslServer m_tls;
    int m_connections = 0;
};

// A request with a generous deadline that accepts any certificate, since the test certificates
// have no trusted issuer. Tests change single fields afterwards.
HttpRequest getRequest(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    request.timeout = 5s;
    request.onBadCertificate = [](const QUrl &, const QList<QSslError> &) { return true; };
    return request;
}

struct ReuseRow {
    const char *name;
    bool tls;
};
// GoogleTest uses this to show the row by name; otherwise it would print the bytes of the struct.
void PrintTo(const ReuseRow &row, std::ostream *os)
{
    *os << row.name;
}

class ExchangeReuseTest : public ::testing::TestWithParam<ReuseRow> {};

TEST_P(ExchangeReuseTest, EveryRequestHasAConnectionOfItsOwn)
{
    const TestCertificate certificate = makeTestCertificate(-1, 30);
    KeepAliveServer server(GetParam().tls ? &certificate : nullptr);
    const QUrl url = server.url(GetParam().tls);

    // Two exchanges run at the same time and a third starts after both have ended, so both sharing
    // a connection and picking up an idle one would be noticed.
    std::vector<QCoro::Task<HttpOutcome>> together;
    together.push_back(httpExchange(getRequest(url)));
    together.push_back(httpExchange(getRequest(url)));
    auto outcomes = runTask(corvalen::toolkit::waitAll(std::move(together)));
    ASSERT_TRUE(outcomes);
    auto later = runTask(httpExchange(getRequest(url)));
    ASSERT_TRUE(later);
    outcomes->push_back(std::move(*later));

    for (const HttpOutcome &outcome : *outcomes) {
        ASSERT_TRUE(outcome.response) << outcome.failure->text.toStdString();
        EXPECT_EQ(outcome.response->status, 200);
    }
    ASSERT_EQ(server.seen.size(), 3);
    QSet<int> connections;
    for (const auto &s : std::as_const(server.seen)) {
        // The set drops duplicates: three requests over two connections would leave a size of 2.
        connections.insert(s.connection);
        EXPECT_EQ(s.connectionHeader, QByteArray("close"));
    }
    EXPECT_EQ(connections.size(), 3);
    if (GetParam().tls) {
        ASSERT_EQ(server.protocols.size(), 3);
        // HTTP/2 would carry several requests over one connection. The server offers it, so its
        // absence is due to the client.
        for (const QByteArray &p : std::as_const(server.protocols))
            EXPECT_NE(p, QSslConfiguration::ALPNProtocolHTTP2);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ExchangeReuseTest,
                         ::testing::Values(ReuseRow{"PlainHttp", false}, ReuseRow{"Tls", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ExchangeCookies, ACookieOfOneReplyIsNotSentWithTheNext)
{
    QList<QByteArray> heads;
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&]() {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&heads, socket]() {
                heads.append(socket->readAll());
                // Path=/ covers the requested /p, so a cookie store shared by the two requests
                // would send the cookie back.
                socket->write(
                    "HTTP/1.1 200 OK\r\nSet-Cookie: session=abc; Path=/\r\nContent-Length: 2\r\n"
                    "Connection: close\r\n\r\n{}");
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/p").arg(server.serverPort()));
    ASSERT_TRUE(runTask(httpExchange(getRequest(url))));
    ASSERT_TRUE(runTask(httpExchange(getRequest(url))));
    ASSERT_EQ(heads.size(), 2);
    // Searched in lower case because header names may be written in either.
    EXPECT_FALSE(heads[1].toLower().contains("cookie:")) << heads[1].toStdString();
}

// One way for a reply to break off after its head, with the failure it should become.
struct CutShortRow {
    const char *name;
    bool quit; // the app quits while the body is awaited; else the server hangs up
    RequestFailure::Kind kind;
    const char *typeName;
};
void PrintTo(const CutShortRow &row, std::ostream *os)
{
    *os << row.name;
}

class ExchangeCutShortTest : public ::testing::TestWithParam<CutShortRow> {
protected:
    // Clears the state that cancelPendingWork() set in the AppQuits row, so that it does not reach
    // the next test.
    void TearDown() override { corvalen::toolkit::resetPendingWorkForTesting(); }
};

// An empty or partial 200 taken for the answer reads as a refusal further up (a user
// request's "invalid token" signs the user out).
TEST_P(ExchangeCutShortTest, AReplyCutShortAfterItsHeadIsAFailure)
{
    const CutShortRow row = GetParam();
    // A head announcing 372 bytes and only the first 10 of them.
    RawHttpServer server;
    server.reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 372\r\n"
                   "Connection: close\r\n\r\n{\"data\":{\"";
    // In the AppQuits row the server keeps the connection open, so that cancelling is the only
    // thing that can end the exchange. In the other row it hangs up after the 10 bytes.
    server.keepOpen = row.quit;
    // Started here but awaited only at the end, because the cancellation has to happen while the
    // exchange is under way.
    auto exchange = httpExchange(
        getRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v3/user/get").arg(server.port()))));
    if (row.quit) {
        // The request must have reached the server first; cancelling earlier would test a
        // connection attempt and not a reply cut short.
        ASSERT_TRUE(waitUntil([&]() { return !server.heads.empty(); }));
        // Nothing tells when the head has reached the client: give it a moment.
        QEventLoop settle;
        QTimer::singleShot(300ms, &settle, &QEventLoop::quit);
        settle.exec();
        // By now the client should hold the head and part of the body, the state in which a 200
        // could be mistaken for a complete answer.
        corvalen::toolkit::cancelPendingWork();
    }
    const auto outcome = runTask(std::move(exchange));
    ASSERT_TRUE(outcome);
    // No response may be given, even though the status line said 200.
    ASSERT_FALSE(outcome->response) << "status " << outcome->response->status << ", body "
                                    << outcome->response->body.toStdString();
    ASSERT_TRUE(outcome->failure);
    // The kind tells the two causes apart: a server hanging up is a client failure, while quitting
    // is a cancellation under Other.
    EXPECT_EQ(outcome->failure->kind, row.kind) << outcome->failure->text.toStdString();
    EXPECT_EQ(outcome->failure->typeName, QLatin1String(row.typeName))
        << outcome->failure->text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExchangeCutShortTest,
    ::testing::Values(
        CutShortRow{"ServerHangsUp", false, RequestFailure::Kind::Client, "ClientException"},
        CutShortRow{"AppQuits", true, RequestFailure::Kind::Other, "CancelledException"}),
    [](const auto &info) { return std::string(info.param.name); });

// Resident memory of this process, in bytes.
qint64 residentBytes()
{
    // The fields of this file are counted in pages and the second is the resident size. With pages
    // of 4096 bytes, 5000 pages come to 20,480,000 bytes.
    QFile statm(QStringLiteral("/proc/self/statm"));
    // Callers can tell -1 from a measurement; the size test stops unless its first reading is
    // above 0.
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// How a streamed reply marks its end.
enum class Framing {
    Length,   // Content-Length
    Close,    // neither length nor chunks: the end of the connection ends the body
    Chunked,  // Transfer-Encoding: chunked, in pieces of 256 KiB
    OneChunk, // chunked, the whole body announced as one chunk
};

// Answers each request with a body of `total` bytes, written from a thread of its own (as a
// server elsewhere would, whatever this loop is doing) at the pace of a fast link, or, with
// `trickle`, a small piece every 10 ms without end. One connection at a time.
class StreamingServer {
public:
    // At this pace 64 MiB take about half a second, far less than the size test's deadline of 10
    // s.
    static constexpr qint64 kBytesPerSecond = 128LL * 1024 * 1024;

    // With `trickle` the total is not used, except that a framing with a length would still
    // announce it.
    StreamingServer(Framing framing, qint64 total, bool trickle = false)
        : m_framing(framing)
        , m_total(total)
        , m_trickle(trickle)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so bind() picks a free one and getsockname() reads it back. If
        // one of the calls fails, m_port stays 0.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 4) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        // Started last, when the listener and the port are ready, because run() uses the listener
        // immediately.
        m_thread = std::thread([this]() { run(); });
    }

    ~StreamingServer()
    {
        // The order matters: the flag lets each wait end within about 20 ms, join() then waits for
        // the thread, and only after that is the listener closed, so the thread cannot poll a
        // closed descriptor.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    // Copying is ruled out because the thread holds `this` and the object owns the listening
    // socket.
    StreamingServer(const StreamingServer &) = delete;
    StreamingServer &operator=(const StreamingServer &) = delete;

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/big").arg(m_port); }
    qint64 peakResident() const { return m_peak; }
    qint64 sent() const { return m_sent; }

    // Called from the server's thread before each chunk and from the test's own thread. A failed
    // exchange reloads `peak`, so the loop ends when the other side has stored more: with 100
    // stored and 120 measured, a 130 written in between stays.
    void sample()
    {
        const qint64 now = residentBytes();
        qint64 peak = m_peak;
        while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
        }
    }

private:
    // Waits up to 20 ms for `events` on `fd`; false when the server is stopping.
    bool await(int fd, short events)
    {
        pollfd entry{fd, events, 0};
        // The 20 ms limit one poll, not the whole wait, which goes on until the descriptor is
        // ready or the server stops. An error or hang-up also counts as ready, and the send or
        // receive that follows then reports it.
        while (!m_stop) {
            if (::poll(&entry, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void run()
    {
        // Connections are served one after another; a second client waits in the listen queue
        // until the first is done.
        while (await(m_listener, POLLIN)) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // serve() may return at many points without closing the socket; the close that follows
            // here covers them all.
            serve(connection);
            ::close(connection);
        }
    }

    // False once the client has gone.
    bool sendAll(int fd, const char *data, qint64 size)
    {
        while (size > 0) {
            if (!await(fd, POLLOUT))
                return false;
            // MSG_NOSIGNAL is needed because a client that drops the reply would otherwise raise
            // SIGPIPE and end the test process. MSG_DONTWAIT keeps a full socket buffer from
            // blocking the thread, so m_stop is still looked at.
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
            // Nothing was sent, but the connection is intact: wait and try again.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            // send() may take only part of the data, so the rest goes out in the next round.
            data += n;
            size -= n;
        }
        return true;
    }

    bool sendPiece(int fd, const QByteArray &piece, qint64 &body)
    {
        QByteArray out;
        // A chunk is its size in hexadecimal, a line break, the data and another line break. A
        // piece of 256 KiB is announced as 40000.
        if (m_framing == Framing::Chunked)
            out = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        else
            out = piece;
        if (!sendAll(fd, out.constData(), out.size()))
            return false;
        // Both counters leave out the framing bytes. m_sent adds up over all connections, while
        // `body` belongs to this one. They count what the system accepted, which may be more than
        // the client has read.
        m_sent += piece.size();
        body += piece.size();
        return true;
    }

    void serve(int fd)
    {
        QByteArray request;
        char buffer[4096];
        // Waits for the end of the head only. The body of a POST is not interpreted.
        while (!request.contains("\r\n\r\n") && await(fd, POLLIN)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, n);
        }
        // "Connection: close" applies to each framing, and for Framing::Close the end of the
        // connection is the only mark of the body's end.
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        if (m_framing == Framing::Length)
            head += "Content-Length: " + QByteArray::number(m_total) + "\r\n";
        if (m_framing == Framing::Chunked || m_framing == Framing::OneChunk)
            head += "Transfer-Encoding: chunked\r\n";
        head += "\r\n";
        // Announces the entire body as a single chunk, for 64 MiB as 4000000 in hexadecimal. The
        // pieces that follow then go out without sizes of their own.
        if (m_framing == Framing::OneChunk)
            head += QByteArray::number(m_total, 16) + "\r\n";
        if (!sendAll(fd, head.constData(), head.size()))
            return;
        qint64 body = 0;
        // Sends 1 KiB about every 10 ms until the client leaves or the server stops, so the body
        // has no regular end.
        if (m_trickle) {
            while (!m_stop && sendPiece(fd, QByteArray(1024, 'y'), body))
                std::this_thread::sleep_for(10ms);
            return;
        }
        const QByteArray chunk(256 * 1024, 'x');
        const auto started = std::chrono::steady_clock::now();
        while (body < m_total) {
            sample();
            // Each piece is timed from the start and not from the piece before, so a late one is
            // caught up. After the first 262,144 bytes the next is due at 1953 microseconds.
            std::this_thread::sleep_until(
                started + std::chrono::microseconds(body * 1000000 / kBytesPerSecond));
            // The last piece is cut to what is left: a total of 64 bytes gives one piece of 64,
            // and 3 MiB + 1 ends with a piece of a single byte.
            if (!sendPiece(fd, chunk.left(std::min<qint64>(chunk.size(), m_total - body)), body))
                return;
        }
        // The single chunk still lacks the line break after its data, so its tail begins with one.
        // Pieces sent as Chunked already have theirs and need only the closing chunk of size 0.
        const QByteArray tail = m_framing == Framing::OneChunk  ? QByteArray("\r\n0\r\n\r\n")
                                : m_framing == Framing::Chunked ? QByteArray("0\r\n\r\n")
                                                                : QByteArray();
        // After the tail only the sending side is shut. Closing the socket with unread request
        // bytes in it could reset the connection and cost the client the end of the reply.
        sendAll(fd, tail.constData(), tail.size());
        ::shutdown(fd, SHUT_WR);
        // Until the client has read it all and closed.
        while (await(fd, POLLIN) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }

    Framing m_framing;
    qint64 m_total;
    bool m_trickle;
    int m_listener = -1;
    quint16 m_port = 0;
    // This and the next two are atomic because the server's thread and the test's thread both use
    // them while the reply is running.
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

struct SizeRow {
    const char *name;
    bool post;
    Framing framing;
};
void PrintTo(const SizeRow &row, std::ostream *os)
{
    *os << row.name;
}

// Runs through ApiClient and not httpExchange() alone, so the size failure is also seen as the
// error map a caller gets.
class ExchangeSizeTest : public ApiEnv, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(ExchangeSizeTest, A64MegabyteReplyFailsWithTheSizeErrorBeforeItsDeadline)
{
    // Well above the 20 MiB by which memory may grow below, so a client that collected the
    // complete reply before refusing it would be found out.
    constexpr qint64 kReply = 64LL * 1024 * 1024;
    constexpr auto kDeadline = 10s;
    StreamingServer server(GetParam().framing, kReply);
    // The baseline is taken with the server already running, so that its start-up does not count
    // as growth caused by the reply.
    const qint64 before = residentBytes();
    ASSERT_GT(before, 0);
    server.sample();

    QElapsedTimer clock;
    clock.start();
    // The address is used as given, with no signature and no common parameters.
    ApiRequestOptions options{
        .withCommonParams = false, .sign = false, .absoluteUrl = true, .timeout = kDeadline};
    std::optional<Json> result;
    if (GetParam().post) {
        options.params = Json{{"device", "a"}};
        result = runTask(m_client->apiPost(server.url(), options));
    } else {
        // Without retries, because a second attempt would add to sent() and to the elapsed time
        // and so blur both limits.
        result = runTask(m_client->apiGet(server.url(), options, {.retries = 0}));
    }
    const qint64 elapsed = clock.elapsed();
    // Also catches memory taken since the server's last sample, which was made before a chunk went
    // out.
    server.sample();

    ASSERT_TRUE(result);
    ASSERT_TRUE(result->contains("error")) << result->dump().substr(0, 300);
    EXPECT_EQ((*result)["error"]["error_code"], "9500");
    EXPECT_EQ((*result)["error"]["raw"]["type"], "ReplySizeException");
    // The size error has to come from the bytes counted so far; running into the deadline would
    // give 9408.
    EXPECT_LT(elapsed, std::chrono::milliseconds(kDeadline).count());
    EXPECT_LT(server.sent(), kReply) << "the client stopped taking the reply";
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine, so the resident size would count
    // every chunk the client has already let go.
    EXPECT_LE(server.peakResident() - before, 20LL * 1024 * 1024)
        << "grew by " << (server.peakResident() - before) / 1024 << " KiB";
#endif
}

// Each of the four framings is tried with GET and with POST, as the limit must hold whether or not
// the length is known beforehand.
INSTANTIATE_TEST_SUITE_P(Rows, ExchangeSizeTest,
                         ::testing::Values(SizeRow{"GetAnnouncedLength", false, Framing::Length},
                                           SizeRow{"GetUnannouncedLength", false, Framing::Close},
                                           SizeRow{"GetChunked", false, Framing::Chunked},
                                           SizeRow{"PostAnnouncedLength", true, Framing::Length},
                                           SizeRow{"PostUnannouncedLength", true, Framing::Close},
                                           SizeRow{"PostChunked", true, Framing::Chunked},
                                           // A chunk longer than the socket's buffer.
                                           SizeRow{"GetOneLongChunk", false, Framing::OneChunk},
                                           SizeRow{"PostOneLongChunk", true, Framing::OneChunk}),
                         [](const auto &info) { return std::string(info.param.name); });

class ExchangeDeadlineTest : public ApiEnv {};

TEST_F(ExchangeDeadlineTest, BytesThatKeepComingDoNotStretchTheDeadline)
{
    // No length is announced and a piece comes about every 10 ms. A timer restarted by each
    // arriving piece would not run out here.
    StreamingServer server(Framing::Close, 0, true);
    QElapsedTimer clock;
    clock.start();
    const auto result = runTask(m_client->apiGet(
        server.url(),
        {.withCommonParams = false, .sign = false, .absoluteUrl = true, .timeout = 600ms},
        {.retries = 0}));
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["error"]["error_code"], "9408") << result->dump().substr(0, 300);
    // The margin of 10 ms allows for a timer that fires slightly early, and the 1500 ms below for
    // a slow machine.
    EXPECT_GE(elapsed, 590);
    EXPECT_LT(elapsed, 600 + 1500);
}

// The limit itself is allowed: 3,145,728 bytes pass and 3,145,729 fail. Framing::Close announces
// no length, so the client has to find out by counting.
TEST(ExchangeSize, AReplyAtTheLimitIsWhole)
{
    StreamingServer server(Framing::Close, 3 * 1024 * 1024);
    HttpRequest request = getRequest(QUrl(server.url()));
    request.maxReplyBytes = 3 * 1024 * 1024;
    const auto outcome = runTask(httpExchange(request));
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->response) << outcome->failure->text.toStdString();
    EXPECT_EQ(outcome->response->body.size(), 3 * 1024 * 1024);

    StreamingServer over(Framing::Close, 3 * 1024 * 1024 + 1);
    // The same request with the same limit; only the address changes.
    request.url = QUrl(over.url());
    const auto failed = runTask(httpExchange(request));
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->failure);
    EXPECT_EQ(failed->failure->kind, RequestFailure::Kind::Other);
    EXPECT_EQ(failed->failure->typeName, QStringLiteral("ReplySizeException"));
}

// The loop blocked past a request's deadline while its reply comes in: the reply's finished
// and the deadline's timer are due together when the loop runs again. Either outcome is
// right; touching the wait after it ended (the race of QCoro 0.8's timed wait) is not, and
// shows as a crash or, in the sanitizer build, as a use after free.
TEST(ExchangeStall, AReplyFinishingWhileTheLoopIsBlockedPastItsDeadline)
{
    // At 64 bytes the whole reply fits into the socket's buffer and can arrive while the loop is
    // asleep.
    StreamingServer server(Framing::Length, 64);
    int answered = 0;
    int timedOut = 0;
    // Which of the two events is handled first depends on timing, so the situation is repeated
    // many times to meet both orders.
    for (int run = 0; run < 100; ++run) {
        HttpRequest request = getRequest(QUrl(server.url()));
        // The deadline of 20 ms passes during the 80 ms for which the loop is blocked.
        request.timeout = 20ms;
        // A retry would begin a new exchange after the time-out and hide how the first one ended.
        request.retries = 0;
        QObject context;
        // Queued, so the sleep does not happen here but once runTask() turns the loop, after the
        // exchange has been started. The context object lives for one run, and a call still
        // waiting when it is destroyed is dropped.
        QMetaObject::invokeMethod(
            &context, []() { std::this_thread::sleep_for(80ms); }, Qt::QueuedConnection);
        // The 5 s bound the run from outside, so an exchange that never finishes fails the test
        // and does not hang it.
        const auto outcome = runTask(httpExchange(request), 5s);
        ASSERT_TRUE(outcome) << "run " << run;
        if (outcome->response) {
            EXPECT_EQ(outcome->response->body, QByteArray(64, 'x'));
            ++answered;
        } else {
            ASSERT_TRUE(outcome->failure);
            // With the server answering normally, the deadline is the only failure accepted.
            EXPECT_EQ(outcome->failure->kind, RequestFailure::Kind::Timeout)
                << outcome->failure->text.toStdString();
            ++timedOut;
        }
        // What the stall left queued runs now, with the exchange over.
        QCoreApplication::processEvents();
        // processEvents() does not by itself carry out deleteLater() requests made at this level,
        // so they are sent explicitly. Objects of the finished exchange are then destroyed in this
        // run and not in a later one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The split is printed and not checked, since it depends on the machine's timing.
    std::fprintf(stderr, "stalled exchanges: %d answered, %d timed out\n", answered, timedOut);
}

} // namespace
