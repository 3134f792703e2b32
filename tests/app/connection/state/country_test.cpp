// Country detection end to end over IP services on 127.0.0.1: what each stored form
// becomes after a detection, which answers count as a country, and the caller's time limit
// holding through the fallback to the public-address pair.
#include <QElapsedTimer>
#include <QHttpServer>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include "tests/app/connection/connection_env.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace country_test {

using namespace std::chrono_literals;

// store() writes this key and storedCode() reads it straight from m_store, so the tests compare
// the persisted form as well as what the state object reports.
const QString kCountryKey = QStringLiteral("countryCode");
// Lies in a range reserved for documentation. The address route hands it out and the country route
// compares with it, so a country comes back only if the address arrived there intact.
const char kPublicIp[] = "198.51.100.7";

// The three IP services on one server. `infoCountry` is the information service's
// "country" (nullptr: it answers 500); `pairCountry` the IP-to-country answer.
class IpServices {
public:
    // The route handlers capture this and run later from the event loop, so the object has to stay
    // in place while requests may arrive. The texts are captured by value and do not depend on the
    // arguments' lifetime.
    IpServices(const char *infoCountry, const char *pairCountry)
    {
        const QString info = infoCountry ? QString::fromUtf8(infoCountry) : QString();
        // Kept apart from the text so that a null argument (answer 500) stays distinct from an
        // empty string (a successful answer with an empty country).
        const bool infoFails = !infoCountry;
        m_http.route(QStringLiteral("/json"), [this, info, infoFails]() {
            ++infoRequests;
            if (infoFails)
                return QHttpServerResponse(QHttpServerResponder::StatusCode::InternalServerError);
            return QHttpServerResponse(
                QJsonObject{{QStringLiteral("ip"), QString::fromLatin1(kPublicIp)},
                            {QStringLiteral("country"), info}});
        });
        m_http.route(QStringLiteral("/"), [this]() {
            ++ipRequests;
            // The newline makes the caller trim the answer: sent on untrimmed, the address would
            // not match in the country route and would get an empty body.
            return QHttpServerResponse("text/plain", QByteArray(kPublicIp) + '\n');
        });
        const QByteArray pair(pairCountry);
        m_http.route(QStringLiteral("/v1/ip/country/<arg>"), [this, pair](const QString &ip) {
            ++countryRequests;
            return QHttpServerResponse("text/plain",
                                       ip == QLatin1String(kPublicIp) ? pair : QByteArray());
        });
        // Port 0 lets the system pick a free port, so tests do not collide. The result is 0 if
        // listening fails.
        m_port = m_http.listen(QHostAddress::LocalHost, 0);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }

    // The counters go up before the answer is chosen, so failed and empty answers count as
    // requests too.
    int infoRequests = 0;
    int ipRequests = 0;
    int countryRequests = 0;

private:
    QHttpServer m_http;
    quint16 m_port = 0;
};

// Accepts connections and never answers.
class HangingService {
public:
    HangingService()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        // One signal may stand for several waiting connections, hence the loop until the queue is
        // empty. The sockets stay open as children of the server and nothing is written to them,
        // so a client waits until its own time limit ends.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                socket->setParent(&m_server);
        });
    }
    QString base() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
};

class CountryTest : public ConnectionEnv {
protected:
    CountryState &country() { return countryState(); }

    // With nullptr nothing is written, which leaves the key as it was rather than removing it. The
    // reset follows the write so that the state does not carry on with values from before it.
    void store(const char *value)
    {
        if (value)
            runTask(m_store->setString(kCountryKey, QString::fromLatin1(value)));
        country().resetForTesting();
    }

    // Sets the base of each service separately, so a test can let one fail and another hang. The
    // settings object is shared, so this has to run before the detection that should use it.
    static void pointAt(const QString &info, const QString &publicIp, const QString &ipCountry)
    {
        auto &settings = corvalen::platform::Settings::instance();
        settings.setForTesting("ip_info_service", info.toStdString());
        settings.setForTesting("public_ip_url", publicIp.toStdString());
        settings.setForTesting("ip_country_url", ipCountry.toStdString());
    }
    // One base can serve for the three because their paths differ: /json, / and /v1/ip/country/
    // followed by the address.
    static void pointAt(const IpServices &services)
    {
        pointAt(services.base(), services.base(), services.base());
    }

    std::optional<QString> storedCode() { return m_store->getString(kCountryKey); }
};

// A stored code has two forms. "us_auto" is automatic: chosen and detected are both "us". "de_fr"
// is a manual choice: "de" is chosen and "fr" was detected, so a later detection of "us" replaces
// just the second half and gives "de_us".
struct DetectRow {
    const char *name;
    const char *storedBefore; // nullptr: nothing stored
    const char *infoCountry;  // nullptr: the information service fails
    const char *pairCountry;
    const char *storedAfter;
    const char *chosen;
    const char *detected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DetectRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const DetectRow &row, std::ostream *os)
{
    *os << row.name;
}

class DetectedFormTest : public CountryTest, public ::testing::WithParamInterface<DetectRow> {};

TEST_P(DetectedFormTest, StoresTheDetectedCountry)
{
    const DetectRow &row = GetParam();
    IpServices services(row.infoCountry, row.pairCountry);
    ASSERT_NE(services.port(), 0);
    pointAt(services);
    store(row.storedBefore);

    // True also in the rows where no answer is a country, so it does not show that one was found;
    // the three comparisons below do.
    ASSERT_TRUE(runTask(country().detectCountry(5000ms)));

    EXPECT_EQ(storedCode().value_or(QStringLiteral("<none>")),
              QString::fromLatin1(row.storedAfter));
    EXPECT_EQ(country().chosenCode(), QString::fromLatin1(row.chosen));
    EXPECT_EQ(country().detectedCode(), QString::fromLatin1(row.detected));
}

// Where the information service answers "us", the pair's answer is empty, so the result can come
// from the first alone. " NL\n" is trimmed but keeps its case, giving "de_NL". The non-ASCII row
// holds two letters in four bytes, so counting characters would not be enough to reject it. The
// row names become test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rows, DetectedFormTest,
    ::testing::Values(
        DetectRow{"NothingStoredTakesIt", nullptr, "us", "", "us_auto", "us", "us"},
        DetectRow{"AutomaticMoves", "de_auto", "us", "", "us_auto", "us", "us"},
        DetectRow{"ManualKeepsTheChoice", "de_fr", "us", "", "de_us", "de", "us"},
        DetectRow{"FallbackPairAnswers", "de_fr", nullptr, " NL\n", "de_NL", "de", "NL"},
        // Anything but two ASCII letters is no answer: nothing changes.
        DetectRow{"ThreeLettersIsNoCountry", "de_fr", nullptr, "usa", "de_fr", "de", "fr"},
        DetectRow{"AnUnderscoreIsNoCountry", "de_auto", nullptr, "u_", "de_auto", "de", "de"},
        DetectRow{"DigitsAreNoCountry", "de_auto", nullptr, "12", "de_auto", "de", "de"},
        DetectRow{"NonAsciiIsNoCountry", "de_auto", nullptr, "\xc3\xbc\xc3\xa9", "de_auto", "de",
                  "de"},
        DetectRow{"AnEmptyAnswerIsNoCountry", nullptr, nullptr, "", "<none>", "", ""},
        // A bad information answer counts as its failure: the pair decides.
        DetectRow{"BadInformationFallsBack", "de_auto", "Germany", "fr", "fr_auto", "fr", "fr"}),
    [](const auto &info) { return std::string(info.param.name); });

// Records are kept per language, so both the plain one and the "zh_hans" one must be gone once the
// country has changed from nothing to "us_auto".
TEST_F(CountryTest, AutomaticDetectionClearsTheNodeListRecords)
{
    IpServices services("us", "");
    pointAt(services);
    useHost(QStringLiteral("http://127.0.0.1:1"));
    m_client->markFetched(QStringLiteral("node_list"));
    m_client->markFetched(QStringLiteral("node_list"), {.language = QStringLiteral("zh_hans")});
    // Proves that a record exists beforehand; otherwise its absence at the end would say nothing
    // about the detection.
    ASSERT_TRUE(m_client->fetchTime(QStringLiteral("node_list")).has_value());
    store(nullptr);

    ASSERT_TRUE(runTask(country().detectCountry(5000ms)));

    EXPECT_EQ(storedCode(), std::optional<QString>(QStringLiteral("us_auto")));
    EXPECT_FALSE(m_client->fetchTime(QStringLiteral("node_list")).has_value());
    EXPECT_FALSE(
        m_client->fetchTime(QStringLiteral("node_list"), QStringLiteral("zh_hans")).has_value());
}

TEST_F(CountryTest, AfterTheInformationServiceFailsThePairIsUsed)
{
    IpServices services(nullptr, "fr");
    pointAt(services);
    store(nullptr);
    ASSERT_TRUE(runTask(country().detectCountry(5000ms)));
    EXPECT_EQ(services.infoRequests, 1);
    EXPECT_EQ(services.ipRequests, 1);
    EXPECT_EQ(services.countryRequests, 1);
    EXPECT_TRUE(country().ipInfoFailed());

    // There is no store() between the two runs, since its reset would come between the recorded
    // failure and the second detection. The counts go from 1, 1, 1 to 1, 2, 2: the pair is asked
    // afresh each time.
    ASSERT_TRUE(runTask(country().detectCountry(5000ms)));
    EXPECT_EQ(services.infoRequests, 1) << "the information service is not asked again";
    EXPECT_EQ(services.ipRequests, 2);
    EXPECT_EQ(services.countryRequests, 2);
    EXPECT_EQ(country().detectedCode(), QStringLiteral("fr"));
}

// Both sources would answer "us", so a request that slipped through would show in the counters and
// could also turn "de_auto" into "us_auto". The detection still completes with true.
TEST_F(CountryTest, TunneledNothingIsAsked)
{
    IpServices services("us", "us");
    pointAt(services);
    store("de_auto");
    bringUp();
    ASSERT_TRUE(runTask(country().detectCountry(5000ms)));
    EXPECT_EQ(services.infoRequests + services.ipRequests + services.countryRequests, 0);
    EXPECT_EQ(storedCode(), std::optional<QString>(QStringLiteral("de_auto")));
}

// The information service fails at once, so the 700 ms are spent waiting for the hanging address
// service. The detection must then end normally and keep "de" from the stored code. The 3000 ms
// bound leaves room for a slow machine yet stays far below the request's own limit.
TEST_F(CountryTest, TheFallbackKeepsTheCallersTimeLimit)
{
    IpServices failingInfo(nullptr, "fr");
    HangingService hanging;
    pointAt(failingInfo.base(), hanging.base(), hanging.base());
    store("de_auto");

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runTask(country().detectCountry(700ms), 10s));
    // Without the limit the public-address request would wait its full 30 s.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(country().ipInfoFailed());
    EXPECT_EQ(country().detectedCode(), QStringLiteral("de"));
}

// Pasted into the URL, the dot segments would lead out of /v1/ip/country/, so the text has to be
// checked as an address first.
TEST_F(CountryTest, APublicAddressThatIsNoAddressIsNotSentOn)
{
    QHttpServer server;
    int countryRequests = 0;
    server.route(QStringLiteral("/"),
                 []() { return QHttpServerResponse("text/plain", "../../admin"); });
    server.route(QStringLiteral("/v1/ip/country/<arg>"), [&countryRequests](const QString &) {
        ++countryRequests;
        return QHttpServerResponse("text/plain", "us");
    });
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    pointAt(base, base, base);
    // Calls the pair directly, without the information service or a stored code. The outer
    // optional must hold a value, while the empty string inside means that no country was found.
    const auto code = runTask(country().lookupCountryByIp(*m_client, 5000ms));
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(code->isEmpty());
    EXPECT_EQ(countryRequests, 0);
}

TEST_F(CountryTest, TheDemoServiceCanFailItsInformationService)
{
    corvalen::demo::DemoService demo(
        {QStringLiteral("--country=NL"), QStringLiteral("--ip-info-fails")});
    ASSERT_NE(demo.listen(0), 0);
    // Unlike IpServices, the demo service has a separate prefix for each service, so the three
    // settings differ. As the information service fails, "NL" has to come through the pair, and
    // with nothing stored it becomes "NL_auto".
    pointAt(demo.baseUrl() + QStringLiteral("/ipinfo"),
            demo.baseUrl() + QStringLiteral("/publicip"),
            demo.baseUrl() + QStringLiteral("/ipcountry"));
    store(nullptr);
    ASSERT_TRUE(runTask(country().detectCountry(5000ms)));
    EXPECT_TRUE(country().ipInfoFailed());
    EXPECT_EQ(storedCode(), std::optional<QString>(QStringLiteral("NL_auto")));
}

} // namespace country_test
