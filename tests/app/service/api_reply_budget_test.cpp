// One budget for the reply bytes of all requests together: with two replies of 11 MiB held
// under way (one over HTTP, one over the custom protocol), a third that would take the
// total past 32 MiB fails with its size error, while the two go on to their end; every
// reply gives its share back.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <QCoro/QCoroTimer>
#include <QTimer>

#include "app/service/apiexception.h"
#include "app/service/customprotocol.h"
#include "app/service/httpexchange.h"
#include "app/service/replybudget.h"
#include "tests/support/runtask.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvalen::app;
using namespace corvalen::testing;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace api_reply_budget_test {

constexpr qint64 kMiB = 1024 * 1024;

// A server on 127.0.0.1 on a thread of its own, for one connection: after the request it
// sends `head`, then `held` bytes of `fill`, and then, once released, `rest` more and
// closes. Without a release it goes on at once.
class HoldServer {
public:
    // When a socket call fails, the port stays 0 and no thread starts; the test checks port()
    // before going on. The system picks the port, and getsockname() tells which.
    HoldServer(QByteArray head, qint64 held, qint64 rest, bool waitForRelease)
        : m_head(std::move(head))
        , m_held(held)
        , m_rest(rest)
        , m_released(!waitForRelease)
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
        m_thread = std::thread(&HoldServer::serve, this);
    }

    ~HoldServer()
    {
        // Set before the join, because the sending and waiting loops look at it to end early.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }

    quint16 port() const { return m_port; }
    void release() { m_released = true; }

private:
    // Sends piece by piece as the client takes the bytes; while the client is not reading, the
    // poll runs out every 100 ms and `m_stop` is looked at again. Gives false when stopped or when
    // the connection fails.
    bool sendAll(int fd, const char *data, qint64 size)
    {
        for (qint64 off = 0; off < size && !m_stop;) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 100) != 1)
                continue;
            // MSG_NOSIGNAL turns a client that has gone into an error return; a SIGPIPE would end
            // the whole test process. The third server meets this case, as its reply is refused
            // partway.
            const ssize_t n = ::send(fd, data + off, std::size_t(size - off), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += n;
        }
        return !m_stop;
    }

    bool sendFill(int fd, qint64 bytes)
    {
        const QByteArray piece(64 * 1024, '{');
        for (qint64 out = 0; out < bytes;) {
            // The last piece is cut to fit: 11 MiB less 1024 bytes makes 175 full pieces and one
            // of 64,512 bytes.
            const qint64 size = std::min<qint64>(piece.size(), bytes - out);
            if (!sendAll(fd, piece.constData(), size))
                return false;
            out += size;
        }
        return true;
    }

    void serve()
    {
        pollfd waiting{m_listen, POLLIN, 0};
        if (::poll(&waiting, 1, 20'000) != 1)
            return;
        const int peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        char sink[4096];
        pollfd request{peer, POLLIN, 0};
        if (::poll(&request, 1, 5'000) == 1)
            (void)::recv(peer, sink, sizeof sink, 0);
        if (sendAll(peer, m_head.constData(), m_head.size()) && sendFill(peer, m_held)) {
            // Bounds the wait if no release comes; the rest is then sent anyway.
            const auto giveUp = std::chrono::steady_clock::now() + 30s;
            while (!m_released && !m_stop && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(2ms);
            if (sendFill(peer, m_rest)) {
                ::shutdown(peer, SHUT_WR);
                // The sending side is already shut, which tells the client that the reply is over;
                // the custom reply has no length to tell it. The socket stays open until the
                // client closes or the server is stopped.
                while (!m_stop) {
                    pollfd p{peer, POLLIN, 0};
                    if (::poll(&p, 1, 100) == 1 && ::recv(peer, sink, sizeof sink, 0) <= 0)
                        break;
                }
            }
        }
        ::close(peer);
    }

    QByteArray m_head;
    qint64 m_held;
    qint64 m_rest;
    // Atomic because the test's thread sets it while the server's thread polls it.
    std::atomic<bool> m_released;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// `length` must be the held and the remaining bytes together, or the body would not match its
// announced size.
QByteArray httpHead(qint64 length)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) +
           "\r\nConnection: close\r\n\r\n";
}

HttpRequest httpRequestTo(quint16 port)
{
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/api/v3/node/get").arg(port));
    // HoldServer accepts one connection only, so a second try would find nobody to answer it. The
    // timeout is longer than the server's own 30 s wait for a release.
    request.retries = 0;
    request.timeout = 40s;
    return request;
}

// The custom exchange's failure code, "none" when it succeeded.
QCoro::Task<std::string> customCode(quint16 port)
{
    // The exception becomes a plain value that Outcomes can carry. An exception without a code
    // gives an empty string, which stays distinct from "none".
    try {
        co_await exchangeCustomMessage(
            QUrl(QStringLiteral("tcp://127.0.0.1:%1/api/v3/node/get").arg(port)), 40s,
            Json::object());
    } catch (const CRVException &error) {
        co_return error.code().value_or(QString()).toStdString();
    }
    co_return "none";
}

// Waits without blocking the thread, so the event loop keeps reading the other replies; a plain
// sleep would stop them.
QCoro::Task<void> pause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}

// Of `third` and `thirdCode`, only the one for the row's protocol is filled in. The HTTP outcomes
// keep their bodies, and a body keeps its share of the budget as long as it lives.
struct Outcomes {
    qint64 heldBeforeTheThird = 0;
    std::optional<HttpOutcome> third;
    std::string thirdCode;
    HttpOutcome http;
    std::string custom;
};

// The first two start and hold 11 MiB each; then the third runs to its end; then the first
// two are released.
QCoro::Task<Outcomes> threeReplies(HoldServer &http, HoldServer &custom, quint16 third,
                                   bool thirdIsCustom, qint64 heldBoth)
{
    Outcomes out;
    // A QCoro task starts running when it is called, so both exchanges are under way before either
    // is awaited.
    QCoro::Task<HttpOutcome> first = httpExchange(httpRequestTo(http.port()));
    QCoro::Task<std::string> second = customCode(custom.port());
    // Gives up after 4000 pauses of 5 ms, at least 20 s; the amount recorded next then shows the
    // shortfall.
    for (int i = 0; i < 4000 && ReplyBudget::shared()->held() < heldBoth; ++i)
        co_await pause(5ms);
    out.heldBeforeTheThird = ReplyBudget::shared()->held();
    if (thirdIsCustom)
        out.thirdCode = co_await customCode(third);
    else
        out.third = co_await httpExchange(httpRequestTo(third));
    // Not before the third has ended, or the first two could finish and give back the room it has
    // to be refused for.
    http.release();
    custom.release();
    out.http = co_await std::move(first);
    out.custom = co_await std::move(second);
    co_return out;
}

struct BudgetRow {
    const char *name;
    bool thirdIsCustom;
};
void PrintTo(const BudgetRow &row, std::ostream *os)
{
    *os << row.name;
}

class ReplyBudgetTest : public ::testing::TestWithParam<BudgetRow> {};

TEST_P(ReplyBudgetTest, AReplyPastTheBudgetOfAllFailsWhileTheOthersGoOn)
{
    // The budget is shared by the whole process, so a share left over from an earlier test would
    // shift all the sums below.
    ASSERT_EQ(ReplyBudget::shared()->held(), 0);
    ASSERT_LE(kReplyBudgetBytes, 32 * kMiB);
    constexpr qint64 kEach = 11 * kMiB;
    constexpr qint64 kTail = 1024;
    // The 1024 bytes kept back leave the reply unfinished while the third runs. Two such replies
    // hold 22 MiB less 2 KiB, so of 32 MiB about 10 MiB are free, too little for another 11.
    HoldServer http(httpHead(kEach), kEach - kTail, kTail, true);
    HoldServer custom({}, kEach - kTail, kTail, true);
    // Within its own cap (16 MiB), past what the budget has left.
    HoldServer third(GetParam().thirdIsCustom ? QByteArray() : httpHead(kEach), kEach, 0, false);
    ASSERT_NE(http.port(), 0);
    ASSERT_NE(custom.port(), 0);
    ASSERT_NE(third.port(), 0);

    auto out = runTask(
        threeReplies(http, custom, third.port(), GetParam().thirdIsCustom, 2 * (kEach - kTail)),
        90s);
    ASSERT_TRUE(out);
    // Exact, so the bytes of the HTTP head are not part of the count.
    EXPECT_EQ(out->heldBeforeTheThird, 2 * (kEach - kTail));
    if (GetParam().thirdIsCustom) {
        EXPECT_EQ(out->thirdCode, "6003");
    } else {
        ASSERT_TRUE(out->third);
        ASSERT_TRUE(out->third->failure) << "status " << out->third->response->status;
        EXPECT_EQ(out->third->failure->typeName, QStringLiteral("ReplySizeException"));
        EXPECT_TRUE(out->third->failure->text.contains(QLatin1String("replies under way")))
            << out->third->failure->text.toStdString();
    }

    ASSERT_TRUE(out->http.response) << out->http.failure->text.toStdString();
    EXPECT_EQ(out->http.response->body.size(), kEach);
    // All '{': read whole, then refused as JSON, not for its size.
    EXPECT_EQ(out->custom, "6007");
    // Only one share is left although both replies were read whole: customCode() kept just a code,
    // while `out` still owns the HTTP body. Dropping `out` must bring the count to 0, which the
    // next row's first check relies on.
    EXPECT_EQ(ReplyBudget::shared()->held(), kEach) << "the kept HTTP body still holds its share";
    out.reset();
    EXPECT_EQ(ReplyBudget::shared()->held(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplyBudgetTest,
                         ::testing::Values(BudgetRow{"ThirdOverHttp", false},
                                           BudgetRow{"ThirdOverTheCustomProtocol", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace api_reply_budget_test
