// The background entries: the scheduled-run record and a headless configuration refresh.
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

#include "app/foundation/servertime.h"
#include "app/shell/backgroundtasks.h"
#include "platform/settings/settings.h"
#include "tests/app/service/api_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace background_run_test {

QCoro::Task<void> skipRegistration()
{
    co_return;
}

// The background-run state lives outside the fixture, so it is reset on both sides of a test and
// one run cannot colour the next.
class BackgroundEnv : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        resetBackgroundRunForTesting();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the run state is reset while the service environment is still
        // up.
        resetBackgroundRunForTesting();
        ApiEnv::TearDown();
    }
    // Gives the parameters of the newest run event, or an empty map when none was logged. Absent
    // keys read as 0 or as empty text, so a test expecting such values has to check first that the
    // map is not empty.
    QVariantMap lastRunEvent() const
    {
        const auto events = eventsNamed(QStringLiteral("scheduled_process_run"));
        return events.empty() ? QVariantMap() : events.back().parameters;
    }
};

TEST_F(BackgroundEnv, FirstRunIsMarkedAndStored)
{
    // The blanks and the capital are deliberate: the event's type keeps the name as given, while
    // the storage key uses it trimmed and in lower case, " Background " becoming
    // "backgroundLastRun".
    ASSERT_TRUE(
        runTask(logScheduledRun(QStringLiteral(" Background "), QStringLiteral("headless"))));
    const QVariantMap event = lastRunEvent();
    ASSERT_FALSE(event.isEmpty());
    EXPECT_EQ(event.value(QStringLiteral("value")).toInt(), 1);
    EXPECT_EQ(event.value(QStringLiteral("type")).toString(),
              QStringLiteral(" Background  - headless"));
    // With no earlier run stored there is nothing to measure from, so the duration is 0 and the
    // last run is empty.
    EXPECT_EQ(event.value(QStringLiteral("duration")).toInt(), 0);
    EXPECT_EQ(event.value(QStringLiteral("last_run")).toString(), QString());
    const std::optional<QString> stored = m_store->getString(QStringLiteral("backgroundLastRun"));
    ASSERT_TRUE(stored);
    // The time is stored as local time without a UTC marker, which is why it can be compared with
    // the local clock below.
    EXPECT_FALSE(stored->endsWith(QLatin1Char('Z')));
    const std::optional<QDateTime> parsed = tryParseDate(*stored);
    ASSERT_TRUE(parsed);
    EXPECT_LE(std::abs(parsed->secsTo(QDateTime::currentDateTime())), 60);
}

TEST_F(BackgroundEnv, LaterRunTellsTheMinutesAndCutsTheLastRun)
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-125 * 60);
    const QString text = before.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Seeds the key that the name "foreground" leads to, so the run finds a predecessor.
    ASSERT_TRUE(runTask(m_store->setString(QStringLiteral("foregroundLastRun"), text)));
    ASSERT_TRUE(runTask(logScheduledRun(QStringLiteral("foreground"), QString())));
    const QVariantMap event = lastRunEvent();
    EXPECT_EQ(event.value(QStringLiteral("value")).toInt(), 0);
    // An empty second argument adds no dash, but the blank after the name stays.
    EXPECT_EQ(event.value(QStringLiteral("type")).toString(), QStringLiteral("foreground "));
    // The run reads the clock a little later than the test did, so 125 minutes may come out one
    // off.
    EXPECT_NEAR(event.value(QStringLiteral("duration")).toInt(), 125, 1);
    EXPECT_EQ(event.value(QStringLiteral("last_run")).toString(),
              before.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // The run replaces the seeded time with its own, ready for the next one to measure from.
    EXPECT_NE(m_store->getString(QStringLiteral("foregroundLastRun")), text);
}

class BackgroundConfig : public BackgroundEnv {
protected:
    void SetUp() override
    {
        BackgroundEnv::SetUp();
        m_server.route(
            QStringLiteral("/api/v3/configurations"), [this](const QHttpServerRequest &request) {
                // Parsing with exceptions off turns a malformed body into a discarded value
                // instead of throwing inside the request handler.
                m_requests.push_back(Json::parse(request.body().toStdString(), nullptr, false));
                const Json reply{
                    {"data", {{"status", "ok"}, {"config", {{"from_background", "yes"}}}}}};
                return QHttpServerResponse("application/json",
                                           QByteArray::fromStdString(reply.dump()));
            });
        // Port 0 lets the system pick a free port. The host list below needs that number, so
        // listening comes first; a result of 0 means it failed.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(m_port, 0);
        // The only built-in host is this server; no host has answered yet.
        corvalen::platform::Settings::instance().setForTesting(
            "api_hosts", Json::array({localBase(m_port).toStdString()}));
    }
    QHttpServer m_server;
    quint16 m_port = 0;
    std::vector<Json> m_requests;
};

TEST_F(BackgroundConfig, HeadlessRunRefreshesTheConfigurationWithoutATimer)
{
    BackgroundRunSteps steps;
    steps.registerServices = &skipRegistration;
    steps.initDeviceIdentity = &skipRegistration;
    ASSERT_TRUE(runTask(runBackgroundTask(QStringLiteral("background"), true, steps)));
    EXPECT_TRUE(isBackgroundRun());
    // Exactly one request, and the assertion also guards the index below.
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_requests[0].value("state", std::string()), "bh");
    // The value exists only in the server's reply, so finding it shows the reply was applied and
    // not merely fetched.
    EXPECT_EQ(remoteConfig().value(QStringLiteral("from_background")), QStringLiteral("yes"));
    EXPECT_FALSE(RemoteConfig::shared().isRefreshTimerActive());
    EXPECT_EQ(lastRunEvent().value(QStringLiteral("type")).toString(),
              QStringLiteral("background - headless"));
}

TEST_F(BackgroundConfig, NothingIsFetchedWhileTheNextRefreshIsAhead)
{
    const QString ahead = localTimeText(QDateTime::currentDateTime().addSecs(600));
    // A stored next refresh ten minutes ahead is what makes the run skip its request.
    ASSERT_TRUE(runTask(m_store->setString(QStringLiteral("nextConfig"), ahead)));
    BackgroundRunSteps steps;
    steps.registerServices = &skipRegistration;
    steps.initDeviceIdentity = &skipRegistration;
    ASSERT_TRUE(runTask(runBackgroundTask(QStringLiteral("background"), true, steps)));
    EXPECT_TRUE(m_requests.empty());
    // The run is still recorded.
    EXPECT_FALSE(lastRunEvent().isEmpty());
    // A headless run without an interval of its own works with a quarter of an hour.
    EXPECT_EQ(RemoteConfig::shared().configRefreshMinutes(), 15);
}

} // namespace background_run_test
