// The HTTP exchange under the transports: nothing carries over from one request to the
// next, replies are held to their size, and the deadline holds while bytes stream in.
#include <unistd.h>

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

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;

namespace {

// An HTTP/1.1 server that keeps a connection open unless the request asks it to close
// (its replies never say so themselves): a client that did not ask would send its next
// request down a connection that is already open.
class KeepAliveServer final : public QObject {
public:
    struct Seen {
        int connection;
        QByteArray connectionHeader;
    };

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
                while (auto *socket = static_cast<QSslSocket *>(m_tls.nextPendingConnection())) {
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

    QUrl url(bool tls) const
    {
        return QUrl(tls ? QStringLiteral("https://127.0.0.1:%1/api/v3/ping").arg(m_tls.serverPort())
                        : QStringLiteral("http://127.0.0.1:%1/api/v3/ping").arg(m_plain.serverPort()));
    }

    QList<Seen> seen;
    QList<QByteArray> protocols;

private:
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        const int index = m_connections++;
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index, buffer]() {
            *buffer += socket->readAll();
            for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0; end = buffer->indexOf("\r\n\r\n")) {
                QByteArray connection;
                for (const QByteArray &line : buffer->left(end).split('\n')) {
                    const QByteArray l = line.trimmed();
                    if (l.toLower().startsWith("connection:"))
                        connection = l.mid(11).trimmed().toLower();
                }
                buffer->remove(0, end + 4);
                seen.append({index, connection});
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n"
                              R"({"data":{"mark":1}})"
                              "\n");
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
        connections.insert(s.connection);
        EXPECT_EQ(s.connectionHeader, QByteArray("close"));
    }
    EXPECT_EQ(connections.size(), 3);
    if (GetParam().tls) {
        ASSERT_EQ(server.protocols.size(), 3);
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
                socket->write("HTTP/1.1 200 OK\r\nSet-Cookie: session=abc; Path=/\r\nContent-Length: 2\r\n"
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
    EXPECT_FALSE(heads[1].toLower().contains("cookie:")) << heads[1].toStdString();
}

struct CutShortRow {
    const char *name;
    bool quit;  // the app quits while the body is awaited; else the server hangs up
    RequestFailure::Kind kind;
    const char *typeName;
};
void PrintTo(const CutShortRow &row, std::ostream *os)
{
    *os << row.name;
}

class ExchangeCutShortTest : public ::testing::TestWithParam<CutShortRow> {
protected:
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
    server.keepOpen = row.quit;
    auto exchange =
        httpExchange(getRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v3/user/get").arg(server.port()))));
    if (row.quit) {
        ASSERT_TRUE(waitUntil([&]() { return !server.heads.empty(); }));
        // Nothing tells when the head has reached the client's network thread: give it a moment.
        QEventLoop settle;
        QTimer::singleShot(300ms, &settle, &QEventLoop::quit);
        settle.exec();
        corvalen::toolkit::cancelPendingWork();
    }
    const auto outcome = runTask(std::move(exchange));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->response) << "status " << outcome->response->status << ", body "
                                    << outcome->response->body.toStdString();
    ASSERT_TRUE(outcome->failure);
    EXPECT_EQ(outcome->failure->kind, row.kind) << outcome->failure->text.toStdString();
    EXPECT_EQ(outcome->failure->typeName, QLatin1String(row.typeName)) << outcome->failure->text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, ExchangeCutShortTest,
                         ::testing::Values(CutShortRow{"ServerHangsUp", false, RequestFailure::Kind::Client, "ClientException"},
                                           CutShortRow{"AppQuits", true, RequestFailure::Kind::Other, "CancelledException"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Resident memory of this process, in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Answers any request with a body of `total` bytes, written as fast as the client takes
// them but never more than a little ahead, so that the server itself holds little. Or,
// with `trickle`, a small piece every few milliseconds without end.
class StreamingServer final : public QObject {
public:
    StreamingServer(bool announceLength, qint64 total, bool trickle = false)
        : m_announce(announceLength)
        , m_total(total)
        , m_trickle(trickle)
        , m_chunk(256 * 1024, 'x')
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() { start(socket); });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/big").arg(m_server.serverPort()); }
    qint64 peakResident() const { return m_peak; }
    qint64 sent() const { return m_sent; }

    void sample() { m_peak = std::max(m_peak, residentBytes()); }

private:
    void start(QTcpSocket *socket)
    {
        socket->readAll();
        if (socket->property("started").toBool())
            return;
        socket->setProperty("started", true);
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
        if (m_announce)
            head += "Content-Length: " + QByteArray::number(m_total) + "\r\n";
        socket->write(head + "Connection: close\r\n\r\n");
        if (m_trickle) {
            auto *timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket]() { socket->write(QByteArray(1024, 'y')); });
            QObject::connect(socket, &QTcpSocket::disconnected, timer, &QTimer::stop);
            timer->start(10);
            return;
        }
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket]() { feed(socket); });
        feed(socket);
    }

    void feed(QTcpSocket *socket)
    {
        sample();
        while (m_sent < m_total && socket->bytesToWrite() < 2 * m_chunk.size()) {
            const qint64 n = std::min<qint64>(m_chunk.size(), m_total - m_sent);
            socket->write(m_chunk.constData(), n);
            m_sent += n;
        }
        if (m_sent >= m_total)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    bool m_announce;
    qint64 m_total;
    bool m_trickle;
    QByteArray m_chunk;
    qint64 m_sent = 0;
    qint64 m_peak = 0;
};

struct SizeRow {
    const char *name;
    bool announceLength;
};
void PrintTo(const SizeRow &row, std::ostream *os)
{
    *os << row.name;
}

class ExchangeSizeTest : public ApiEnv, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(ExchangeSizeTest, A64MegabyteReplyFailsWithTheSizeErrorBeforeItsDeadline)
{
    constexpr qint64 kReply = 64LL * 1024 * 1024;
    constexpr auto kDeadline = 10s;
    StreamingServer server(GetParam().announceLength, kReply);
    const qint64 before = residentBytes();
    ASSERT_GT(before, 0);
    server.sample();

    QElapsedTimer clock;
    clock.start();
    const auto result = runTask(m_client->apiGet(
        server.url(), {.withCommonParams = false, .sign = false, .absoluteUrl = true, .timeout = kDeadline},
        {.retries = 0}));
    const qint64 elapsed = clock.elapsed();
    server.sample();

    ASSERT_TRUE(result);
    ASSERT_TRUE(result->contains("error")) << result->dump().substr(0, 300);
    EXPECT_EQ((*result)["error"]["error_code"], "9500");
    EXPECT_EQ((*result)["error"]["raw"]["type"], "ReplySizeException");
    EXPECT_LT(elapsed, std::chrono::milliseconds(kDeadline).count());
    EXPECT_LT(server.sent(), kReply) << "the client stopped taking the reply";
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine, so the resident size would count
    // every chunk the client has already let go.
    EXPECT_LE(server.peakResident() - before, 20LL * 1024 * 1024)
        << "grew by " << (server.peakResident() - before) / 1024 << " KiB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Rows, ExchangeSizeTest,
                         ::testing::Values(SizeRow{"AnnouncedLength", true}, SizeRow{"UnannouncedLength", false}),
                         [](const auto &info) { return std::string(info.param.name); });

class ExchangeDeadlineTest : public ApiEnv {};

TEST_F(ExchangeDeadlineTest, BytesThatKeepComingDoNotStretchTheDeadline)
{
    StreamingServer server(false, 0, true);
    QElapsedTimer clock;
    clock.start();
    const auto result = runTask(m_client->apiGet(
        server.url(), {.withCommonParams = false, .sign = false, .absoluteUrl = true, .timeout = 600ms},
        {.retries = 0}));
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["error"]["error_code"], "9408") << result->dump().substr(0, 300);
    EXPECT_GE(elapsed, 590);
    EXPECT_LT(elapsed, 600 + 1500);
}

TEST(ExchangeSize, AReplyAtTheLimitIsWhole)
{
    StreamingServer server(false, 3 * 1024 * 1024);
    HttpRequest request = getRequest(QUrl(server.url()));
    request.maxReplyBytes = 3 * 1024 * 1024;
    const auto outcome = runTask(httpExchange(request));
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->response) << outcome->failure->text.toStdString();
    EXPECT_EQ(outcome->response->body.size(), 3 * 1024 * 1024);

    StreamingServer over(false, 3 * 1024 * 1024 + 1);
    request.url = QUrl(over.url());
    const auto failed = runTask(httpExchange(request));
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->failure);
    EXPECT_EQ(failed->failure->kind, RequestFailure::Kind::Other);
    EXPECT_EQ(failed->failure->typeName, QStringLiteral("ReplySizeException"));
}

} // namespace
