// The custom protocol's reply limits under a sender that never stops: the size cap fails
// at once with memory held near the cap, and the time limit holds while bytes stream in.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <QElapsedTimer>

#include "app/service/apiexception.h"
#include "app/service/customprotocol.h"
#include "app/service/replybudget.h"
#include "tests/support/freshprocess.h"
#include "tests/support/runtask.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvalen::app;
using namespace corvalen::testing;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace api_custom_limits_test {

// A sender on 127.0.0.1 on a thread of its own, so that the bytes in flight cost the
// process nothing but `payload`: takes one connection, reads the request, then sends
// `payload` over and over until `total` bytes are out (or the peer goes away), in pieces
// of at most 64 KB with `pause` between them, and closes. With `holdAt`, it stops once
// that many bytes are out until the client holds them all (read, by the reply budget), so
// that the client's buffer holds exactly that much before the next byte comes. Bounded in
// time by the accept wait, the hold's wait and the byte count.
class FloodServer {
public:
    FloodServer(QByteArray payload, qint64 total, std::chrono::microseconds pause,
                qint64 holdAt = -1)
        : m_payload(std::move(payload))
        , m_total(total)
        , m_pause(pause)
        , m_holdAt(holdAt)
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
        m_thread = std::thread(&FloodServer::serve, this);
    }

    ~FloodServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }

    quint16 port() const { return m_port; }
    qint64 sent() const { return m_sent; }

private:
    void serve()
    {
        pollfd waiting{m_listen, POLLIN, 0};
        if (::poll(&waiting, 1, 10'000) != 1)
            return;
        const int peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        pollfd request{peer, POLLIN, 0};
        char sink[4096];
        if (::poll(&request, 1, 5'000) == 1)
            (void)::recv(peer, sink, sizeof sink, 0);
        while (!m_stop && m_sent < m_total) {
            const qint64 sent = m_sent;
            if (sent == m_holdAt)
                awaitClientHolding(sent);
            const qint64 offset = sent % qint64(m_payload.size());
            const qint64 untilHold = sent < m_holdAt ? m_holdAt - sent : m_total;
            const qint64 piece = std::min(
                {qint64(64 * 1024), qint64(m_payload.size()) - offset, m_total - sent, untilHold});
            const ssize_t n =
                ::send(peer, m_payload.constData() + offset, std::size_t(piece), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            m_sent += n;
            if (m_pause.count() > 0)
                std::this_thread::sleep_for(m_pause);
        }
        ::close(peer);
    }

    // The process's only reply under way is this one; the budget is read across threads.
    void awaitClientHolding(qint64 bytes) const
    {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!m_stop && ReplyBudget::shared()->held() < bytes &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
    }

    QByteArray m_payload;
    qint64 m_total;
    std::chrono::microseconds m_pause;
    qint64 m_holdAt;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

// The process's peak resident size (VmHWM) in bytes.
qint64 peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

// The current resident size, from /proc/self/statm, in bytes.
qint64 residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    qint64 pages = 0;
    qint64 resident = -1;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// "none" when the exchange succeeded.
struct Failure {
    std::string code = "none";
    qint64 elapsedMs = 0;
};

QUrl localAddress(quint16 port)
{
    return QUrl(QStringLiteral("tcp://127.0.0.1:%1/api/v3/user/get").arg(port));
}

QCoro::Task<Failure> exchangeFailure(QUrl address, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    Failure failure;
    try {
        co_await exchangeCustomMessage(std::move(address), timeout, Json::object());
    } catch (const CRVException &error) {
        failure.code = error.code().value_or(QString()).toStdString();
    }
    failure.elapsedMs = clock.elapsed();
    co_return failure;
}

constexpr qint64 kMiB = 1024 * 1024;

// The buffer reaches exactly the cap before the next byte comes (as it does when every
// read is a full one, on a loaded machine): a buffer that doubles as it fills would then
// move to a block twice the cap, copying what it held. In a process of its own: the peak
// is the process's, and an earlier test's would hide this one's.
TEST(CustomLimits, A64MegabyteReplyFailsWithTheSizeErrorAndLittleMemory)
{
    if (!inFreshProcess())
        return;
    FloodServer server(QByteArray(64 * 1024, '{'), 64 * kMiB, 0us, kMaxCustomReplyBytes);
    ASSERT_NE(server.port(), 0);
    const qint64 peakBefore = peakResidentBytes();
    const qint64 residentBefore = residentBytes();
    ASSERT_GT(peakBefore, 0);

    const auto failure = runTask(exchangeFailure(localAddress(server.port()), 10s), 15s);
    ASSERT_TRUE(failure.has_value());
    processEvents();

    EXPECT_EQ(failure->code, "6003");
    EXPECT_LT(failure->elapsedMs, 10'000) << "the size error comes before the deadline";
    EXPECT_EQ(ReplyBudget::shared()->held(), 0) << "the refused reply gave its bytes back";
    const qint64 peakGrowth = peakResidentBytes() - peakBefore;
    std::printf("peak resident growth: %lld KiB\n", static_cast<long long>(peakGrowth / 1024));
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine, so the resident size would count
    // every chunk the client has already let go.
    EXPECT_LE(peakGrowth, 20 * kMiB);
    EXPECT_LE(residentBytes() - residentBefore, 20 * kMiB);
#else
    (void)peakBefore;
    (void)residentBefore;
#endif
    EXPECT_LT(server.sent(), 64 * kMiB) << "the client stopped reading at the cap";
}

TEST(CustomLimits, TheTimeLimitHoldsWhileBytesKeepArriving)
{
    // About 16 MB a second: the cap lies well beyond the time limit.
    FloodServer server(QByteArray(64 * 1024, '{'), 64 * kMiB, 4ms);
    ASSERT_NE(server.port(), 0);
    const auto failure = runTask(exchangeFailure(localAddress(server.port()), 400ms), 10s);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, "6004");
    EXPECT_GE(failure->elapsedMs, 350);
    EXPECT_LT(failure->elapsedMs, 2'500);
    EXPECT_GT(server.sent(), 0) << "bytes were streaming when the limit fired";
}

TEST(CustomLimits, AReplyOfExactlyTheCapIsStillRead)
{
    // A JSON object of exactly kMaxCustomReplyBytes, scrambled as the server sends it.
    const std::string head = R"({"pad":")";
    const std::string tail = "\"}";
    QByteArray frame = QByteArray::fromStdString(
        head + std::string(std::size_t(kMaxCustomReplyBytes) - head.size() - tail.size(), 'p') +
        tail);
    scrambleReplyFrame(frame);

    std::optional<Json> result;
    std::string code;
    {
        FloodServer server(frame, frame.size(), 0us);
        ASSERT_NE(server.port(), 0);
        try {
            // The parse of 16 MiB takes seconds of processor time in this build: the watchdog
            // only guards against a hang, on a machine that may give the test a core in three.
            result = runTask(
                exchangeCustomMessage(localAddress(server.port()), 10s, Json::object()), 90s);
        } catch (const CRVException &error) {
            code = error.code().value_or(QString()).toStdString();
        }
    }
    ASSERT_TRUE(result.has_value()) << code;
    EXPECT_EQ((*result)["data"]["pad"].get<std::string>().size(),
              std::size_t(kMaxCustomReplyBytes) - head.size() - tail.size());
}

} // namespace api_custom_limits_test
