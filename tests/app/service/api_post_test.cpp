// The JSON POST transport: body order and signature, 503 retries, the single deadline.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QScopeGuard>

#include "app/service/httpexchange.h"
#include "tests/app/service/api_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// The service's own reading of a signed body: every member but "sign" in key order, each
// value as it arrived, then the salt.
QString recomputeSign(const Json &received, const QByteArray &salt)
{
    std::vector<std::string> keys;
    // The signature cannot cover itself, so "sign" is left out.
    for (auto it = received.begin(); it != received.end(); ++it)
        if (it.key() != "sign")
            keys.push_back(it.key());
    // Only the top-level keys are sorted; a nested object keeps the order in which it arrived.
    std::sort(keys.begin(), keys.end());
    QByteArray text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i)
            text += ',';
        // Builds compact JSON by hand: members b = "x" and a = 1 give {"a":1,"b":"x"}, with the
        // salt directly behind the closing brace. Keys are not escaped, so the tests must use
        // plain names.
        text += '"' + QByteArray::fromStdString(keys[i]) +
                "\":" + QByteArray::fromStdString(received.at(keys[i]).dump());
    }
    text += '}';
    text += salt;
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

// Relies on Json iterating in insertion order, which after parsing is the order on the wire.
std::vector<std::string> memberNames(const Json &object)
{
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it)
        names.push_back(it.key());
    return names;
}

// Runs a real HTTP server on the loopback address. The handlers record what arrives in the members
// below, and the tests read them once request() has returned.
class ApiPostTest : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        m_server.route(QStringLiteral("/api/v3/echo"), [this](const QHttpServerRequest &request) {
            m_bodies.push_back(request.body());
            m_contentTypes.push_back(request.value("Content-Type"));
            return QHttpServerResponse("application/json", R"({"data":{"ok":true}})");
        });
        m_server.route(QStringLiteral("/api/v3/busy"), [this]() {
            m_hits.push_back(m_clock.elapsed());
            // With m_busyAnswers at 3 the counter goes to 2, 1 and 0, and the third request gets
            // the 200. At 0 the first condition stops the decrement, so the counter never goes
            // negative and the answer stays 503.
            if (m_busyAnswers > 0 && --m_busyAnswers == 0)
                return QHttpServerResponse("application/json", R"({"data":{"finally":"here"}})");
            return QHttpServerResponse(QHttpServerResponse::StatusCode::ServiceUnavailable);
        });
        // The last path segment is converted to the int and sent back as the status, so one route
        // serves every failing case.
        m_server.route(QStringLiteral("/api/v3/failing/<arg>"), [this](int status) {
            m_hits.push_back(m_clock.elapsed());
            return QHttpServerResponse(QHttpServerResponse::StatusCode(status));
        });
        // Port 0 lets the system pick a free one; listen() returns the port chosen, or 0 on
        // failure.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(m_port, 0);
        useHost(localBase(m_port));
        // Must be running before the first request, because the handlers read it. The tests use
        // only differences between hits, so the starting point does not matter.
        m_clock.start();
    }

    QHttpServer m_server;
    quint16 m_port = 0;
    std::vector<QByteArray> m_bodies;
    std::vector<QByteArray> m_contentTypes;
    // Milliseconds on m_clock, one entry for each request to the busy or failing route. The size
    // is therefore the number of attempts.
    std::vector<qint64> m_hits;
    int m_busyAnswers = 0; // the n-th request answers 200; 0: always 503
    QElapsedTimer m_clock;
};

TEST_F(ApiPostTest, BodyMembersArriveInOrderAndTheSignatureVerifies)
{
    // The path has no leading slash here and must still reach the route.
    const Json result = request(
        QStringLiteral("api/v3/echo"),
        {.params = Json{{"zeta", "z"}, {"alpha", 1}, {"nested", Json{{"b", 1}, {"a", 2}}}}});
    EXPECT_EQ(result["data"]["ok"], true) << result.dump();
    ASSERT_EQ(m_bodies.size(), 1u);
    EXPECT_EQ(m_contentTypes.front(), QByteArray("application/json; charset=utf-8"));
    const Json body = Json::parse(m_bodies.front().toStdString());
    // The body is sent in insertion order, "zeta" before "alpha", although the signed text sorts
    // its keys. The timestamp and then "sign" come after everything else.
    EXPECT_EQ(memberNames(body),
              (std::vector<std::string>{"zeta", "alpha", "nested", "app", "version", "lang",
                                        "platform", "device", "channel", "timestamp", "sign"}));
    EXPECT_EQ(body["app"], "corvalen");
    EXPECT_EQ(body["version"], kTestAppVersion);
    EXPECT_EQ(body["platform"], "macos");
    EXPECT_EQ(body["device"], kTestDeviceId);
    EXPECT_TRUE(body["timestamp"].is_number_integer());
    // Both values are in milliseconds, so the tolerance is one minute.
    EXPECT_NEAR(double(body["timestamp"].get<qint64>()),
                double(QDateTime::currentMSecsSinceEpoch()), 60'000.0);
    EXPECT_EQ(jsonString(body, "sign"), recomputeSign(body, signingSalt().toUtf8()));
}

TEST_F(ApiPostTest, AnExistingTimestampKeepsItsPlaceAndTakesTheNewValue)
{
    request(QStringLiteral("/api/v3/echo"),
            {.params = Json{{"first", 1}, {"timestamp", 5}, {"last", 2}}});
    ASSERT_EQ(m_bodies.size(), 1u);
    const Json body = Json::parse(m_bodies.front().toStdString());
    // The stale 5 is overwritten in place, so "timestamp" stays second and is not moved behind the
    // common parameters. "sign" is still last.
    const auto names = memberNames(body);
    EXPECT_EQ(names[0], "first");
    EXPECT_EQ(names[1], "timestamp");
    EXPECT_EQ(names[2], "last");
    EXPECT_EQ(names.back(), "sign");
    EXPECT_GT(body["timestamp"].get<qint64>(), 5);
    EXPECT_EQ(jsonString(body, "sign"), recomputeSign(body, signingSalt().toUtf8()));
}

TEST_F(ApiPostTest, TheSaltComesFromTheSettings)
{
    corvalen::platform::Settings::instance().setForTesting(
        "signing_salt", "0123456789abcdef0123456789abcdef01234567");
    reloadSigningSettings();
    request(QStringLiteral("/api/v3/echo"), {.params = Json{{"x", 1}}});
    ASSERT_EQ(m_bodies.size(), 1u);
    const Json body = Json::parse(m_bodies.front().toStdString());
    // The salt is given literally and not through signingSalt(), so a reload that had no effect
    // would fail the check.
    EXPECT_EQ(jsonString(body, "sign"),
              recomputeSign(body, "0123456789abcdef0123456789abcdef01234567"));
}

TEST_F(ApiPostTest, UnsignedWithoutCommonParametersSendsNoBody)
{
    // With no parameters either, nothing is left to send: not even a timestamp is added, and no
    // content type is set for the empty body.
    request(QStringLiteral("/api/v3/echo"), {.withCommonParams = false, .sign = false});
    ASSERT_EQ(m_bodies.size(), 1u);
    EXPECT_TRUE(m_bodies.front().isEmpty());
    EXPECT_TRUE(m_contentTypes.front().isEmpty());
}

TEST_F(ApiPostTest, TwoBusyRepliesAreRetriedAfter500And750Milliseconds)
{
    // Two 503 replies, then a 200 on the third request.
    m_busyAnswers = 3;
    const Json result = request(QStringLiteral("/api/v3/busy"));
    EXPECT_EQ(result["data"]["finally"], "here") << result.dump();
    ASSERT_EQ(m_hits.size(), 3u);
    // A wait never ends early; a loaded machine may stretch it by a good part of a second.
    EXPECT_GE(m_hits[1] - m_hits[0], 480);
    EXPECT_LT(m_hits[1] - m_hits[0], 500 + 400);
    // The lower bound, 20 ms under the nominal 750, also rules out a second wait of 500.
    EXPECT_GE(m_hits[2] - m_hits[1], 730);
    EXPECT_LT(m_hits[2] - m_hits[1], 750 + 500);
    // Both waits together: half a second of stretch, short of the next pair's 1,875.
    EXPECT_LT(m_hits[2] - m_hits[0], 500 + 750 + 500);
}

// The waits grow by half each time from half a second.
TEST(RetryWaits, StartAtHalfASecondAndGrowByHalf)
{
    // The argument counts the retries already made, from 0: 500, then 500 * 1.5 = 750, then 750 *
    // 1.5 = 1125.
    EXPECT_EQ(retryDelay(0), std::chrono::milliseconds(500));
    EXPECT_EQ(retryDelay(1), std::chrono::milliseconds(750));
    EXPECT_EQ(retryDelay(2), std::chrono::milliseconds(1125));
}

TEST_F(ApiPostTest, AlwaysBusyGivesUpAfterThreeRetriesWithTheStatusAsCode)
{
    const Json result = request(QStringLiteral("/api/v3/busy"));
    // The first attempt plus three retries, with waits of 500, 750 and 1125 ms between them.
    ASSERT_EQ(m_hits.size(), 4u);
    EXPECT_GE(m_hits[3] - m_hits[2], 1100);
    // The lookups below need the key to exist, since operator[] on a const Json cannot add it. The
    // check is therefore fatal.
    ASSERT_TRUE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["error"]["code"], 503);
    EXPECT_EQ(result["error"]["reason"], "Service Unavailable");
    EXPECT_EQ(result["rawResponse"]["status"], 503);
    EXPECT_TRUE(eventsNamed(QStringLiteral("error_app_api")).empty())
        << "server errors are not reported";
}

// Joins the routes of ApiPostTest with an int parameter, the status the server is to answer with.
class ApiPostServerErrors : public ApiPostTest, public ::testing::WithParamInterface<int> {};

// Only "busy" (503) is worth another try: any other server error is the answer at once.
TEST_P(ApiPostServerErrors, AreNotRetried)
{
    const int status = GetParam();
    const Json result = request(QStringLiteral("/api/v3/failing/") + QString::number(status));
    EXPECT_EQ(m_hits.size(), 1u);
    ASSERT_TRUE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["error"]["code"], status);
    EXPECT_EQ(result["rawResponse"]["status"], status);
}

// 503 is left out because it is retried. The generator names the cases Status500, Status502 and
// Status504; googletest requires such names to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Statuses, ApiPostServerErrors, ::testing::Values(500, 502, 504),
                         [](const auto &info) { return "Status" + std::to_string(info.param); });

// The configured launch parameters go after the common ones and before "timestamp" and
// "sign", so that the signature covers them.
TEST_F(ApiPostTest, LaunchExtrasComeBeforeTheSignatureAndAreSigned)
{
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"req_append_clipboard_data", "src|ref"}}}}, QStringLiteral("en"));
    // "other" is missing from the configured list, so it must not appear in the body.
    setLaunchParametersSource([]() {
        return QHash<QString, QString>{{QStringLiteral("ref"), QStringLiteral("r 1")},
                                       {QStringLiteral("src"), QStringLiteral("s1")},
                                       {QStringLiteral("other"), QStringLiteral("o")}};
    });
    const auto restore = qScopeGuard([]() { setLaunchParametersSource({}); });
    request(QStringLiteral("/api/v3/echo"), {.params = Json{{"x", 1}}});
    ASSERT_EQ(m_bodies.size(), 1u);
    const Json body = Json::parse(m_bodies.front().toStdString());
    EXPECT_EQ(memberNames(body),
              (std::vector<std::string>{"x", "app", "version", "lang", "platform", "device",
                                        "channel", "src", "ref", "timestamp", "sign"}));
    EXPECT_EQ(body["src"], "s1");
    // In a JSON body the value goes as it is, with its space; no query escaping is applied.
    EXPECT_EQ(body["ref"], "r 1");
    EXPECT_EQ(jsonString(body, "sign"), recomputeSign(body, signingSalt().toUtf8()));
}

TEST_F(ApiPostTest, TheDeadlineCoversTheRetryWaits)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The first two attempts fall at about 0 and 500 ms. The next wait of 750 would end near 1250,
    // past the 900 allowed, so the request ends during that wait. Were the deadline restarted for
    // each attempt, all waits would run, about 2375 ms, and the result would be the 503.
    const Json result =
        request(QStringLiteral("/api/v3/busy"), {.timeout = std::chrono::milliseconds(900)});
    EXPECT_LT(elapsed.elapsed(), 1300);
    // An upper limit and not an exact count, because a slow machine may reach the deadline before
    // the second attempt.
    EXPECT_LE(m_hits.size(), 2u);
    EXPECT_EQ(result["error"]["error_code"], "9408") << result.dump();
    EXPECT_EQ(result["error"]["raw"]["type"], "TimeoutException");
}

} // namespace
