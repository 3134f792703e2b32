// The country state: reading "countryCode", the stored forms, the 3 s stamp rule, and the
// detection over IP services served on 127.0.0.1.
#include <QHttpServer>
#include <QJsonObject>
#include <QSignalSpy>

#include "app/content/state/localemodel.h"
#include "tests/app/connection/connection_env.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// One stored text holds the whole state: the chosen code, then after an underscore either "auto"
// or the detected code. So "de_auto" is automatic mode on de, and "de_fr" is manual mode with de
// chosen and fr detected.
const QString kCountryKey = QStringLiteral("countryCode");
// Holds milliseconds since the epoch as an integer. The tests write it themselves to place the
// last stamp at a known distance in the past.
const QString kStampKey = QStringLiteral("lastCCC");

class CountryStateTest : public ConnectionEnv {
protected:
    CountryState &country() { return countryState(); }

    // Puts the country state into a known start. With a null `value` nothing is written, which
    // gives the case of a first start without any stored code.
    void store(const char *value)
    {
        if (value)
            runTask(m_store->setString(kCountryKey, QString::fromLatin1(value)));
        // The reset has to follow the write: the tests expect the values read afterwards to come
        // from the text just stored.
        country().resetForTesting();
    }

    // Reads the store directly and not through the country state, so a test sees what was really
    // persisted.
    std::optional<QString> storedCode() { return m_store->getString(kCountryKey); }

    // The three IP services on one local server; `infoWorks` false makes "/json" fail.
    void serveIpServices(bool infoWorks)
    {
        // The request is counted before the failure is decided, so a request answered with an
        // error counts as well. The second half of the failure test depends on that.
        m_services.route(QStringLiteral("/json"), [infoWorks, this]() {
            ++m_infoRequests;
            if (!infoWorks)
                return QHttpServerResponse(QHttpServerResponder::StatusCode::InternalServerError);
            // "loc" is served so that a test can check that it does not reach the log context,
            // while "city" does.
            return QHttpServerResponse(
                QJsonObject{{QStringLiteral("ip"), QStringLiteral("198.51.100.4")},
                            {QStringLiteral("city"), QStringLiteral("Berlin")},
                            {QStringLiteral("country"), QStringLiteral("de")},
                            {QStringLiteral("loc"), QStringLiteral("52.5,13.4")}});
        });
        m_services.route(QStringLiteral("/"),
                         []() { return QHttpServerResponse("text/plain", "198.51.100.4\n"); });
        // The spaces around "fr" have to be trimmed by the reader. Any other address gets an empty
        // body, which stands for a country that is not known.
        m_services.route(QStringLiteral("/v1/ip/country/<arg>"), [](const QString &ip) {
            return QHttpServerResponse("text/plain",
                                       ip == QLatin1String("198.51.100.4") ? " fr " : "");
        });
        // Port 0 lets the system choose a free port, and a return value of 0 means that listening
        // failed.
        const quint16 port = m_services.listen(QHostAddress::LocalHost, 0);
        // A fatal assertion leaves only this helper, not the calling test. The three settings
        // would then stay as they were, and the test would go on to fail at its own checks.
        ASSERT_NE(port, 0);
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        // All three settings get the same base without a path. The code under test adds "/json" or
        // "/v1/ip/country/" and the address itself, so the routes above must keep exactly those
        // paths.
        for (const char *key : {"ip_info_service", "public_ip_url", "ip_country_url"})
            corvalen::platform::Settings::instance().setForTesting(key, base);
    }

    // A member, not a local of the helper, because the routes have to keep answering until the
    // test has finished.
    QHttpServer m_services;
    int m_infoRequests = 0;
};

// One stored text and the three values that must be read from it. An empty expected code means
// that there is none.
struct StoredRow {
    const char *name;
    const char *stored; // nullptr: nothing stored
    bool automatic;
    const char *chosen;
    const char *detected;
};

class StoredCountryTest : public CountryStateTest,
                          public ::testing::WithParamInterface<StoredRow> {};

TEST_P(StoredCountryTest, ReadsTheThreeValues)
{
    const StoredRow &row = GetParam();
    store(row.stored);
    EXPECT_EQ(country().isAutomatic(), row.automatic);
    EXPECT_EQ(country().chosenCode(), QString::fromLatin1(row.chosen));
    EXPECT_EQ(country().detectedCode(), QString::fromLatin1(row.detected));
}

// Trace of the rows: "de_auto" gives de both as chosen and as detected code, "de_fr" splits into
// de and fr, and a bare "de" counts as manual with nothing detected. Only a missing text and the
// "auto" ending mean automatic mode.
INSTANTIATE_TEST_SUITE_P(Rows, StoredCountryTest,
                         ::testing::Values(StoredRow{"NothingStored", nullptr, true, "", ""},
                                           StoredRow{"Automatic", "de_auto", true, "de", "de"},
                                           StoredRow{"Manual", "de_fr", false, "de", "fr"},
                                           StoredRow{"ChosenOnly", "de", false, "de", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

// Starts without a stored code, so in automatic mode. After the detection and the choice of the
// same country, the text must still carry the "auto" ending: choosing a country does not by itself
// switch to manual mode.
TEST_F(CountryStateTest, AutomaticDetectionMovesTheChosenCountry)
{
    store(nullptr);
    // Gives the node list a fetch time that the country change can take away. Without it, the
    // check for a missing time below would prove nothing.
    m_client->markFetched(QStringLiteral("node_list"));
    country().setDetectedCountry(QStringLiteral("us"));
    country().setCountry(QStringLiteral("us"));
    EXPECT_EQ(storedCode(), std::optional<QString>(QStringLiteral("us_auto")));
    EXPECT_EQ(country().chosenCode(), QStringLiteral("us"));
    EXPECT_FALSE(m_client->fetchTime(QStringLiteral("node_list")).has_value())
        << "the node list is due again";
    EXPECT_EQ(logContext().value(QStringLiteral("country")), QStringLiteral("us"));
    // The log value "country_manual" follows the chosen code here too, although the mode is
    // automatic.
    EXPECT_EQ(logContext().value(QStringLiteral("country_manual")), QStringLiteral("us"));
}

// A detection in manual mode rewrites only the second half of the text: "de_fr" becomes "de_us",
// and the chosen de stays.
TEST_F(CountryStateTest, ManualModeKeepsTheChosenCountry)
{
    store("de_fr");
    country().setDetectedCountry(QStringLiteral("us"));
    EXPECT_EQ(country().chosenCode(), QStringLiteral("de"));
    EXPECT_EQ(storedCode(), std::optional<QString>(QStringLiteral("de_us")));
}

// Runs against the real clock, so it uses gaps well inside or just past the limit. The exact edge
// is covered by the rows with a replaced clock further down.
TEST_F(CountryStateTest, TheSameCountryWithinThreeSecondsIsNotStampedAgain)
{
    store("de_auto");
    // Taken before any detection. A stamp written by a later call is therefore at least `now`,
    // while the planted stamps are all below it, which is how the checks tell new from old.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    runTask(m_store->setInt(kStampKey, now - 1000));
    country().setDetectedCountry(QStringLiteral("de"));
    EXPECT_EQ(m_store->getInt(kStampKey), std::optional<qint64>(now - 1000));

    // 3001 ms is already past the limit when the call is made, and the time spent until then only
    // widens the gap.
    runTask(m_store->setInt(kStampKey, now - 3001));
    country().setDetectedCountry(QStringLiteral("de"));
    // A missing stamp becomes 0 and fails the comparison, so no separate check for presence is
    // needed.
    EXPECT_GE(m_store->getInt(kStampKey).value_or(0), now);

    // Only 10 ms old, so a new stamp can come from nothing but the changed code.
    runTask(m_store->setInt(kStampKey, now - 10));
    country().setDetectedCountry(QStringLiteral("fr"));
    EXPECT_GE(m_store->getInt(kStampKey).value_or(0), now)
        << "a different country is stamped at once";
    EXPECT_EQ(country().detectedCode(), QStringLiteral("fr"));
}

struct RestampRow {
    const char *name;
    qint64 sinceStamp; // ms from the stamp to the same country again
    bool stamped;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
// messages, where it would otherwise show the raw bytes of the struct.
void PrintTo(const RestampRow &row, std::ostream *out)
{
    *out << row.name;
}

class CountryRestamp : public CountryStateTest, public ::testing::WithParamInterface<RestampRow> {};

// "Within 3 s" of the stamp, its end included, the same country does nothing.
TEST_P(CountryRestamp, TheSameCountryWithinThreeSecondsIsLeftAlone)
{
    const RestampRow &row = GetParam();
    store("de_auto");
    // Any fixed moment will do, because only the distance to `now` matters. With the clock
    // replaced, that distance is exact to the millisecond.
    constexpr qint64 stamp = 1'700'000'000'000;
    const qint64 now = stamp + row.sinceStamp;
    country().setClockForTesting([now]() { return now; });
    runTask(m_store->setInt(kStampKey, stamp));
    country().setDetectedCountry(QStringLiteral("de"));
    // For the row with 3001 the expected value is stamp + 3001, the replaced clock's own time. For
    // 3000 the old stamp must still be there.
    EXPECT_EQ(m_store->getInt(kStampKey), std::optional<qint64>(row.stamped ? now : stamp));
}

// The rows close in on the limit from both sides: 3000 ms still counts as within, 3001 ms is the
// first gap that stamps again.
INSTANTIATE_TEST_SUITE_P(Gaps, CountryRestamp,
                         ::testing::Values(RestampRow{"Soon", 1000, false},
                                           RestampRow{"JustWithin", 2999, false},
                                           RestampRow{"ThreeSecondsExactly", 3000, false},
                                           RestampRow{"AMillisecondLater", 3001, true},
                                           RestampRow{"MuchLater", 60000, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// What tells the pages that show the country: changed() when the choice changes, passed on
// by the locale model; nothing when it stays.
enum class CountryStep { ChooseFrance, ChooseGermany, AutomaticOff, AutomaticOn, DetectUs };

// `changes` is the count expected from both signals, the state's own and the one passed on by the
// locale model.
struct ChangeRow {
    const char *name;
    const char *stored;
    CountryStep step;
    int changes;
};

void PrintTo(const ChangeRow &row, std::ostream *out)
{
    *out << row.name;
}

class CountryChange : public CountryStateTest, public ::testing::WithParamInterface<ChangeRow> {};

TEST_P(CountryChange, TellsTheCountryPagesOnlyWhenTheChoiceChanges)
{
    const ChangeRow &row = GetParam();
    store(row.stored);
    // Has to exist before the step runs, since it can pass on only the changes that happen while
    // it is alive.
    LocaleModel locale;
    // The spies are made after store(), so nothing emitted while the start state is set up is
    // counted.
    QSignalSpy stateChanges(&country(), &CountryState::changed);
    QSignalSpy localeChanges(&locale, &LocaleModel::changed);
    switch (row.step) {
    case CountryStep::ChooseFrance:
        country().setCountry(QStringLiteral("fr"));
        break;
    case CountryStep::ChooseGermany:
        country().setCountry(QStringLiteral("de"));
        break;
    case CountryStep::AutomaticOff:
        country().setAutomatic(false);
        break;
    case CountryStep::AutomaticOn:
        country().setAutomatic(true);
        break;
    case CountryStep::DetectUs:
        country().setDetectedCountry(QStringLiteral("us"));
        break;
    }
    EXPECT_EQ(stateChanges.count(), row.changes);
    // Equal counts show that the locale model passes each change on exactly once, neither dropping
    // nor doubling it.
    EXPECT_EQ(localeChanges.count(), row.changes);
}

// Turning automatic mode on or off counts as a change even if no code was picked, but repeating
// the present choice or mode does not. In the last row the detected code does move from fr to us,
// yet the choice stays de, so no signal is due.
INSTANTIATE_TEST_SUITE_P(
    Steps, CountryChange,
    ::testing::Values(ChangeRow{"AnotherCountry", "de_auto", CountryStep::ChooseFrance, 1},
                      ChangeRow{"TheSameCountry", "de_auto", CountryStep::ChooseGermany, 0},
                      ChangeRow{"AutomaticTurnedOff", "de_auto", CountryStep::AutomaticOff, 1},
                      ChangeRow{"AutomaticAlreadyOn", "de_auto", CountryStep::AutomaticOn, 0},
                      ChangeRow{"ManualTurnedOn", "de_fr", CountryStep::AutomaticOn, 1},
                      ChangeRow{"ADetectionInManualMode", "de_fr", CountryStep::DetectUs, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The answer of "/json" alone is enough here: it moves the detected and the chosen code to de, and
// the rest of the object goes to the log context without "loc".
TEST_F(CountryStateTest, DetectionAsksTheInformationService)
{
    serveIpServices(true);
    store(nullptr);
    ASSERT_TRUE(runTask(country().detectCountry(std::chrono::milliseconds(5000))));
    EXPECT_EQ(country().detectedCode(), QStringLiteral("de"));
    EXPECT_EQ(country().chosenCode(), QStringLiteral("de"));
    EXPECT_EQ(storedCode(), std::optional<QString>(QStringLiteral("de_auto")));
    const QVariantMap metadata = logContext().value(QStringLiteral("ip_metadata")).toMap();
    EXPECT_EQ(metadata.value(QStringLiteral("city")), QStringLiteral("Berlin"));
    EXPECT_FALSE(metadata.contains(QStringLiteral("loc")));
}

// With "/json" answering 500, the address and country services are left to give the code. The
// failure is remembered in ipInfoFailed(), and the second detection must not ask "/json" again.
TEST_F(CountryStateTest, AFailedInformationServiceLeavesThePairForGood)
{
    serveIpServices(false);
    store("de_fr");
    ASSERT_TRUE(runTask(country().detectCountry(std::chrono::milliseconds(5000))));
    EXPECT_TRUE(country().ipInfoFailed());
    EXPECT_EQ(country().detectedCode(), QStringLiteral("fr"));
    EXPECT_EQ(country().chosenCode(), QStringLiteral("de")) << "manual mode";
    // Remembers the count after the first detection, so the check holds however many requests that
    // one made.
    const int asked = m_infoRequests;
    ASSERT_TRUE(runTask(country().detectCountry(std::chrono::milliseconds(5000))));
    EXPECT_EQ(m_infoRequests, asked);
}

// The services are reachable, but with the tunnel up the detection must end without asking them.
// The detected de is still the one read from "de_auto".
TEST_F(CountryStateTest, NoDetectionThroughTheTunnelOrWithoutAnAnswer)
{
    store("de_auto");
    bringUp();
    serveIpServices(true);
    ASSERT_TRUE(runTask(country().detectCountry(std::chrono::milliseconds(5000))));
    EXPECT_EQ(m_infoRequests, 0);
    EXPECT_EQ(country().detectedCode(), QStringLiteral("de"));
}

// Finding no service is not an error for the caller: the task completes, and both the detected
// code and the stored text keep their values.
TEST_F(CountryStateTest, UnreachableServicesChangeNothing)
{
    store("de_auto");
    ASSERT_TRUE(runTask(country().detectCountry(std::chrono::milliseconds(3000))));
    EXPECT_EQ(country().detectedCode(), QStringLiteral("de"));
    EXPECT_EQ(storedCode(), std::optional<QString>(QStringLiteral("de_auto")));
}

// The demo service returns the code as it was given, in capitals, and the state keeps that
// spelling: the expected value is "NL", not "nl".
TEST_F(CountryStateTest, TheDemoServiceStandsInForTheIpServices)
{
    corvalen::demo::DemoService demo({QStringLiteral("--country=NL")});
    ASSERT_NE(demo.listen(0), 0);
    auto &settings = corvalen::platform::Settings::instance();
    // Here the three settings lead to three different paths of one server, unlike the single base
    // used by serveIpServices().
    settings.setForTesting("ip_info_service",
                           QString(demo.baseUrl() + QStringLiteral("/ipinfo")).toStdString());
    settings.setForTesting("public_ip_url",
                           QString(demo.baseUrl() + QStringLiteral("/publicip")).toStdString());
    settings.setForTesting("ip_country_url",
                           QString(demo.baseUrl() + QStringLiteral("/ipcountry")).toStdString());
    store(nullptr);
    ASSERT_TRUE(runTask(country().detectCountry(std::chrono::milliseconds(5000))));
    EXPECT_EQ(country().detectedCode(), QStringLiteral("NL"));

    // The pair gives the same answer.
    const QString pair =
        runTask(country().lookupCountryByIp(*m_client, std::chrono::milliseconds(5000)))
            .value_or(QString());
    // The pair is asked directly, because the detection above can be satisfied by the information
    // service alone. A failed lookup turns into an empty text and does not match.
    EXPECT_EQ(pair, QStringLiteral("NL"));
}

} // namespace
