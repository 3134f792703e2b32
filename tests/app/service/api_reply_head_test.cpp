// Reply heads past their bounds: a head of 16 MiB, or of 200,000 lines, fails at once and
// costs the client next to nothing (Qt's HTTP layer read such a head a byte at a time, on
// its network thread, for half a minute of processor time), and a head that trickles in
// fails at its own deadline, counted from its first byte.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include <QElapsedTimer>

#include "app/service/httpexchange.h"
#include "tests/support/runtask.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;

namespace api_reply_head_test {

qint64 cpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// What the server sends after reading the request: `prefix`, then `repeated` over and over
// until `repeatedBytes` of it are out (in pieces of `pieceBytes`, `pacing` apart), then
// `suffix`; the first byte after `firstByteDelay`.
struct Script {
    QByteArray prefix{};
    QByteArray repeated{};
    qint64 repeatedBytes = 0;
    QByteArray suffix{};
    qsizetype pieceBytes = 64 * 1024;
    std::chrono::milliseconds pacing{0};
    std::chrono::milliseconds firstByteDelay{0};
};

// A server on 127.0.0.1 on a thread of its own, for one connection: it sends as fast as
// the client takes, and stops when the client goes. Its own processor time is counted, so
// that the client's can be told from it.
class ScriptServer {
public:
    explicit ScriptServer(Script script)
        : m_script(std::move(script))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread(&ScriptServer::serve, this);
    }

    ~ScriptServer()
    {
        finish();
        ::close(m_listen);
    }

    // Stops sending and waits for the server's thread to end.
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/api/v3/user/get").arg(m_port));
    }
    quint16 port() const { return m_port; }
    qint64 sent() const { return m_sent; }
    // The server thread's processor time, once it has ended.
    qint64 cpuMs() const { return m_cpuMs; }

private:
    bool sendAll(int fd, const char *data, qint64 size)
    {
        qint64 off = 0;
        while (off < size && !m_stop) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 100) != 1)
                continue;
            const ssize_t n = ::send(fd, data + off, std::size_t(size - off), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += n;
            m_sent += n;
        }
        return !m_stop;
    }

    void serve()
    {
        pollfd waiting{m_listen, POLLIN, 0};
        if (::poll(&waiting, 1, 10'000) == 1) {
            const int peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer >= 0) {
                run(peer);
                ::close(peer);
            }
        }
        m_cpuMs = api_reply_head_test::cpuMs(CLOCK_THREAD_CPUTIME_ID);
    }

    void run(int peer)
    {
        char sink[4096];
        pollfd request{peer, POLLIN, 0};
        if (::poll(&request, 1, 5'000) == 1)
            (void)::recv(peer, sink, sizeof sink, 0);
        std::this_thread::sleep_for(m_script.firstByteDelay);
        QByteArray piece;
        while (piece.size() < m_script.pieceBytes && !m_script.repeated.isEmpty())
            piece += m_script.repeated;
        piece.truncate(m_script.pieceBytes);
        if (!sendAll(peer, m_script.prefix.constData(), m_script.prefix.size()))
            return;
        for (qint64 out = 0; out < m_script.repeatedBytes && !m_stop;) {
            const qint64 size = std::min<qint64>(piece.size(), m_script.repeatedBytes - out);
            // Pieces keep their place in the pattern however the last one was cut.
            if (!sendAll(peer, piece.constData(), size))
                return;
            out += size;
            if (m_script.pacing.count() > 0)
                std::this_thread::sleep_for(m_script.pacing);
        }
        if (!sendAll(peer, m_script.suffix.constData(), m_script.suffix.size()))
            return;
        ::shutdown(peer, SHUT_WR);
        // Until the client has read it all and gone.
        while (!m_stop) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 100) == 1 && ::recv(peer, sink, sizeof sink, 0) <= 0)
                break;
        }
    }

    Script m_script;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::atomic<qint64> m_cpuMs{0};
    std::thread m_thread;
};

HttpRequest requestTo(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    request.retries = 0;
    request.timeout = 30s;
    return request;
}

constexpr qint64 kMiB = 1024 * 1024;

struct HostileRow {
    const char *name;
    QByteArray line; // repeated to make up the head
    qint64 headBytes;
    const char *why; // in the failure's text
};
void PrintTo(const HostileRow &row, std::ostream *os)
{
    *os << row.name;
}

class HostileHead : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileHead, FailsAtOnceWithTheSizeErrorAndLittleWork)
{
    const HostileRow row = GetParam();
    // The head never ends: were it read whole, the reply would still fail, long after.
    ScriptServer server({.prefix = "HTTP/1.1 200 OK\r\n",
                         .repeated = row.line,
                         .repeatedBytes = row.headBytes,
                         .suffix = "Content-Length: 2\r\n\r\n{}"});
    ASSERT_NE(server.port(), 0);
    const qint64 cpuBefore = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer clock;
    clock.start();
    const auto outcome = runTask(httpExchange(requestTo(server.url())), 60s);
    const qint64 elapsed = clock.elapsed();
    const qint64 sentWhenRefused = server.sent();
    server.finish();
    // The process's processor time, less the server thread's: the client's reading.
    const qint64 clientCpu = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore - server.cpuMs();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->failure) << "status " << outcome->response->status;
    EXPECT_EQ(outcome->failure->typeName, QStringLiteral("ReplySizeException"))
        << outcome->failure->text.toStdString();
    EXPECT_TRUE(outcome->failure->text.contains(QLatin1String(row.why)))
        << outcome->failure->text.toStdString();
    // A head that fits in the two sockets' buffers (some MiB on loopback) is all sent
    // whatever the client does.
    if (row.headBytes >= 16 * kMiB) {
        EXPECT_LT(sentWhenRefused, row.headBytes) << "the client stopped reading";
    }
    std::printf("%s: refused after %lld ms, %lld ms of processor time\n", row.name,
                static_cast<long long>(elapsed), static_cast<long long>(clientCpu));
    EXPECT_LT(clientCpu, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileHead,
    ::testing::Values(HostileRow{"OneLineOf16MiB", "X-Pad: " + QByteArray(64 * 1024 - 7, 'a'),
                                 16 * kMiB, "larger than 65536 bytes"},
                      HostileRow{"TwoHundredThousandLines", "X-P: a\r\n", 200'000 * 8,
                                 "more than 100 header fields"},
                      HostileRow{"LinesOf16MiB", "X-Pad: " + QByteArray(70, 'a') + "\r\n",
                                 16 * kMiB, "more than 100 header fields"},
                      HostileRow{"FewLongFields", "X-Pad: " + QByteArray(4000, 'a') + "\r\n",
                                 16 * kMiB, "larger than 65536 bytes"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReplyHead, AHeadThatTricklesInFailsAtItsOwnDeadline)
{
    // One byte every 20 ms: the head would take minutes, the request has 30 s.
    ScriptServer server({.prefix = "HTTP/1.1 200 OK\r\n",
                         .repeated = "a",
                         .repeatedBytes = 100'000,
                         .pieceBytes = 1,
                         .pacing = 20ms});
    ASSERT_NE(server.port(), 0);
    HttpRequest request = requestTo(server.url());
    request.headTimeout = 600ms;
    QElapsedTimer clock;
    clock.start();
    const auto outcome = runTask(httpExchange(request), 20s);
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->failure);
    // Reported as the HTTP client's own time-out ("7408"), not the request's ("9408").
    EXPECT_EQ(outcome->failure->kind, RequestFailure::Kind::Client)
        << outcome->failure->text.toStdString();
    EXPECT_TRUE(outcome->failure->text.contains(QLatin1String("timed out")))
        << outcome->failure->text.toStdString();
    EXPECT_GE(elapsed, 550);
    EXPECT_LT(elapsed, 10'000);
}

TEST(ReplyHead, TheHeadsDeadlineStartsWithItsFirstByte)
{
    // The service thinks for longer than a head may take, then answers at once.
    ScriptServer server(
        {.prefix = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", .firstByteDelay = 900ms});
    ASSERT_NE(server.port(), 0);
    HttpRequest request = requestTo(server.url());
    request.headTimeout = 300ms;
    const auto outcome = runTask(httpExchange(request), 20s);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->response) << outcome->failure->text.toStdString();
    EXPECT_EQ(outcome->response->body, QByteArray("{}"));
}

TEST(ReplyHead, AHeadJustWithinItsBoundsIsRead)
{
    // 100 fields in all, the head a little under 64 KiB.
    QByteArray fields;
    for (int i = 0; i < 98; ++i)
        fields += "X-Pad-" + QByteArray::number(i) + ": " + QByteArray(640, 'a') + "\r\n";
    const QByteArray head =
        "HTTP/1.1 200 OK\r\n" + fields + "Connection: close\r\nContent-Length: 2\r\n\r\n";
    ASSERT_LE(head.size(), kMaxReplyHeadBytes);
    ASSERT_GT(head.size(), kMaxReplyHeadBytes - 2048);
    ScriptServer server({.prefix = head + "{}", .pieceBytes = 1000});
    ASSERT_NE(server.port(), 0);
    const auto outcome = runTask(httpExchange(requestTo(server.url())), 20s);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->response) << outcome->failure->text.toStdString();
    EXPECT_EQ(outcome->response->headers.size(), kMaxReplyHeaderFields);
    EXPECT_EQ(outcome->response->body, QByteArray("{}"));
}

} // namespace api_reply_head_test
