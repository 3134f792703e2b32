// Hostile replies of many members, from an API host over HTTP, from a custom-protocol host
// and from a pointer page: each is refused (or read) without holding the event loop up for
// more than 50 ms at any one time, measured between the ticks of a 2 ms timer meanwhile.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include <QElapsedTimer>
#include <QTimer>

#include "app/service/apiexception.h"
#include "app/service/customframe.h"
#include "app/service/customprotocol.h"
#include "app/service/discovery/needlepage.h"
#include "tests/app/service/api_customserver.h"
#include "tests/app/service/api_env.h"
#include "tests/app/service/api_rawhttp.h"
#include "tests/support/buildspeed.h"
#include "toolkit/async/background.h"

using namespace corvalen;
using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;

namespace api_reply_stall_test {

// The most work the loop's thread did between two ticks of a 2 ms timer while it runs: how
// long the loop was held up at the worst. Counted in the thread's own processor time, so
// that a loaded machine that leaves the process waiting for a processor is no stall.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this]() {
            const qint64 now = threadCpuMs();
            m_longest = std::max(m_longest, now - m_lastTick);
            m_lastTick = now;
        });
        m_lastTick = threadCpuMs();
        m_timer.start(2);
    }
    // Up to now: a loop held up until the very end never ticked again.
    qint64 longestMs() const { return std::max(m_longest, threadCpuMs() - m_lastTick); }

private:
    static qint64 threadCpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
    }

    QTimer m_timer;
    qint64 m_lastTick = 0;
    qint64 m_longest = 0;
};

// {"k0":0,"k1":1,...}: an object of `count` members.
QByteArray objectOf(int count)
{
    QByteArray members;
    members.reserve(count * 14);
    for (int i = 0; i < count; ++i) {
        if (i)
            members += ',';
        members += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
    }
    return "{" + members + "}";
}

enum class Source {
    ApiHost,      // {"data": the object}
    ApiHostError, // status 404, the object itself: its members join the error map
    CustomHost,   // {"data": the object}
    PointerPage,  // the object as the page
};

struct StallRow {
    const char *name;
    Source source;
    int members;
    bool read; // within the limits: the reply is taken
};

class ReplyStall : public ApiEnv, public ::testing::WithParamInterface<StallRow> {};

QCoro::Task<std::optional<std::string>> customFailureCode(QUrl address)
{
    try {
        co_await exchangeCustomMessage(std::move(address), 10s, Json::object());
    } catch (const CRVException &error) {
        co_return error.code().value_or(QString()).toStdString();
    }
    co_return std::nullopt;
}

TEST_P(ReplyStall, NoReplyHoldsTheLoopUpFor50Milliseconds)
{
    const StallRow &row = GetParam();
    const QByteArray text = row.source == Source::ApiHostError || row.source == Source::PointerPage
                                ? objectOf(row.members)
                                : "{\"data\":" + objectOf(row.members) + "}";
    RawHttpServer http;
    http.reply = RawHttpServer::jsonReply(text, row.source == Source::ApiHostError ? "404 Not Found"
                                                                                   : "200 OK");
    CustomProtocolServer custom;
    // Scrambled beforehand, so that the server's own work in this loop stays small.
    QByteArray frame = text;
    scrambleReplyFrame(frame);
    custom.behaviour = CustomProtocolServer::Behaviour::ReplyRaw;
    custom.reply = frame;
    const QString httpAddress = QStringLiteral("http://127.0.0.1:%1/api/v3/big").arg(http.port());
    // What the process does once, before its first reply (the network thread, the worker
    // pool), is no reply's doing: done before the measuring starts.
    {
        RawHttpServer small;
        const QString smallAddress =
            QStringLiteral("http://127.0.0.1:%1/api/v3/small").arg(small.port());
        runTask(m_client->apiGet(smallAddress,
                                 {.withCommonParams = false, .sign = false, .absoluteUrl = true},
                                 {.retries = 0}));
        runTask(toolkit::runInBackground([]() { return 0; }));
    }

    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> stall;
    switch (row.source) {
    case Source::ApiHost: {
        StallProbe probe;
        const auto result = runTask(m_client->apiGet(
            httpAddress,
            {.withCommonParams = false, .sign = false, .absoluteUrl = true, .timeout = 10s},
            {.retries = 0}));
        stall = probe.longestMs();
        ASSERT_TRUE(result);
        if (row.read) {
            ASSERT_FALSE(result->contains("error")) << result->dump().substr(0, 300);
            EXPECT_EQ((*result)["data"].size(), std::size_t(row.members));
        } else {
            ASSERT_TRUE(result->contains("error"));
            EXPECT_EQ((*result)["error"]["error_code"], "9500");
            EXPECT_NE(jsonString((*result)["error"], "reason")
                          .indexOf(QStringLiteral("more than 10000 members")),
                      -1)
                << (*result)["error"].dump().substr(0, 300);
        }
        break;
    }
    case Source::ApiHostError: {
        StallProbe probe;
        const auto result = runTask(m_client->apiGet(
            httpAddress,
            {.withCommonParams = false, .sign = false, .absoluteUrl = true, .timeout = 10s},
            {.retries = 0}));
        stall = probe.longestMs();
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->contains("error"));
        if (row.read) {
            // The reply's members after the three the error map starts with.
            const Json &error = (*result)["error"];
            EXPECT_EQ(error["k9999"], 9999);
            EXPECT_EQ(std::next(error.begin(), 3).key(), "k0");
        }
        break;
    }
    case Source::CustomHost: {
        StallProbe probe;
        const auto code = runTask(customFailureCode(
            QUrl(QStringLiteral("http://127.0.0.1:%1/api/v3/big").arg(custom.port()))));
        stall = probe.longestMs();
        ASSERT_TRUE(code);
        if (row.read)
            EXPECT_EQ(*code, std::nullopt);
        else
            EXPECT_EQ(*code, std::optional<std::string>("6007"));
        break;
    }
    case Source::PointerPage: {
        StallProbe probe;
        const auto hosts = runTask(readNeedlePage(*m_client, httpAddress, 10s));
        stall = probe.longestMs();
        ASSERT_TRUE(hosts);
        EXPECT_TRUE(hosts->isEmpty());
        break;
    }
    }
    std::printf("%s: %lld ms in all, the loop's thread busy %lld ms at the longest between ticks\n",
                row.name, static_cast<long long>(clock.elapsed()), static_cast<long long>(*stall));
    EXPECT_LE(*stall, 50 * kBuildSlowdown);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyStall,
    ::testing::Values(StallRow{"ApiHost20000Members", Source::ApiHost, 20000, false},
                      StallRow{"ApiHost80000Members", Source::ApiHost, 80000, false},
                      StallRow{"ApiHostAtTheMemberLimit", Source::ApiHost, 10000, true},
                      StallRow{"ApiHostErrorAtTheMemberLimit", Source::ApiHostError, 10000, true},
                      StallRow{"CustomHost20000Members", Source::CustomHost, 20000, false},
                      StallRow{"CustomHost80000Members", Source::CustomHost, 80000, false},
                      StallRow{"CustomHostAtTheMemberLimit", Source::CustomHost, 10000, true},
                      StallRow{"PointerPage20000Members", Source::PointerPage, 20000, false},
                      StallRow{"PointerPage80000Members", Source::PointerPage, 80000, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace api_reply_stall_test
