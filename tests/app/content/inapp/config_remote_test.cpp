// The remote configuration: fetch, secure copy, apply, throttle, the refresh timer.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QScopeGuard>
#include <QTest>
#include <QWidget>

#include "app/account/state/usermodel.h"
#include "app/content/state/configrefresh.h"
#include "app/content/state/contenthooks.h"
#include "app/service/configfetch.h"
#include "app/shell/composition.h"
#include "app/shell/localnotifications.h"
#include "app/ui/pagetour.h"
#include "tests/app/foundation/records_testing.h"
#include "tests/app/service/api_env.h"
#include "tests/support/userrecords.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// Builds the reply body the client expects, with the useful part under "data". The configuration
// is copied into the reply and the requested language is written into that copy as "served_for",
// so a test can read back which language's reply was applied while the fixture's own configuration
// stays as it was.
Json configReply(const Json &config, const QString &language)
{
    Json data{{"status", "ok"},
              {"config", config},
              {"app_update", {{"version", "9.9.9"}}},
              {"last_modified", {{"translation", 1000}}}};
    data["config"]["served_for"] = language.toStdString();
    return Json{{"data", data}};
}

// Fixture with a local HTTP server in place of the configuration service. A test changes m_config
// or m_failing to steer later replies and reads m_requests to see how often, and with what body,
// the client asked. Replies are delivered by the event loop, so they arrive only while runTask,
// waitUntil or processEvents lets it run.
class ConfigTest : public ApiEnv {
protected:
    void SetUp() override
    {
        // The base class goes first: the services composed next, and useHost at the end, work on
        // what it sets up.
        ApiEnv::SetUp();
        // What the app root puts in place for the apply's content and notifications.
        composeServices();
        setBuiltInTourLoader(&loadPageTours);
        m_server.route(
            QStringLiteral("/api/v3/configurations"), [this](const QHttpServerRequest &request) {
                // With exceptions turned off, a body that is not JSON becomes a discarded value
                // instead of throwing here. It is recorded before the failure switch is looked at,
                // so refused requests count as well.
                const Json body = Json::parse(request.body().toStdString(), nullptr, false);
                m_requests.push_back(body);
                if (m_failing)
                    return QHttpServerResponse(
                        QHttpServerResponse::StatusCode::InternalServerError);
                const QString lang = QString::fromStdString(body.value("lang", std::string()));
                return QHttpServerResponse(
                    "application/json",
                    QByteArray::fromStdString(configReply(m_config, lang).dump()));
            });
        // Port 0 lets the system pick a free port, and a result of 0 means that listening failed.
        // The host can be set only afterwards, because its address contains the chosen port.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(m_port, 0);
        useHost(localBase(m_port));
    }

    // Runs one refresh to its end and returns its error text, or nullopt when it succeeded. When
    // runTask yields no result the answer is "hung", so a test expecting nullopt also fails for a
    // refresh that never finished, and one expecting a given error shows the difference.
    std::optional<QString> refresh(RefreshConfigOptions options = {})
    {
        return runTask(refreshRemoteConfig(std::move(options))).value_or(QStringLiteral("hung"));
    }

    RemoteConfig &config() { return RemoteConfig::shared(); }

    QHttpServer m_server;
    quint16 m_port = 0;
    // The interval is text, not a number, and the greeting holds a backslash followed by the
    // letter n plus an HTML entity. Both have to be converted on the way to the applied values:
    // "20" to 20, the two characters to one line break, the entity to a space.
    Json m_config = Json{{"api_version", "3"},
                         {"config_update_interval", "20"},
                         {"greeting", "two\\nlines&nbsp;here"}};
    std::vector<Json> m_requests;
    bool m_failing = false;
};

TEST_F(ConfigTest, IsFetchedStoredAndApplied)
{
    RemoteConfigHooks &hooks = config().hooks();
    int menus = 0;
    // The hooks are set before the refresh, because the request reads isAppActive and the apply
    // calls loadConfiguredMenus while it runs.
    hooks.loadConfiguredMenus = [&menus]() { ++menus; };
    hooks.isAppActive = []() { return false; };
    UserModel users;
    users.setUser(corvalen::testing::userRecord(QStringLiteral("42"), QStringLiteral("Ann"),
                                                QStringLiteral("tok")));

    EXPECT_EQ(refresh({.state = QStringLiteral("launch")}), std::nullopt);
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_requests.front()["active"], false);
    EXPECT_EQ(m_requests.front()["token"], "tok");
    EXPECT_EQ(m_requests.front()["state"], "launch");
    EXPECT_TRUE(m_requests.front().contains("sign"));

    // The applied value is the converted text, whereas the secure copy checked further down still
    // has the characters as the server sent them. A later apply from that copy therefore has to
    // convert again.
    EXPECT_EQ(remoteConfig().value(QStringLiteral("greeting")), QStringLiteral("two\nlines here"));
    // The server did not send "currentLang"; it is added to the applied values on the client's
    // side.
    EXPECT_EQ(remoteConfig().value(QStringLiteral("currentLang")), QStringLiteral("en"));
    EXPECT_EQ(config().updateMap().value(QStringLiteral("version")).toString(),
              QStringLiteral("9.9.9"));
    EXPECT_EQ(config().updateMap().value(QStringLiteral("isUpdating")).toBool(), false);
    EXPECT_EQ(config().configRefreshMinutes(), 20);
    EXPECT_TRUE(config().isRefreshTimerActive());
    EXPECT_EQ(menus, 1);
    EXPECT_TRUE(m_client->serverStamp(QStringLiteral("translation")).has_value());
    EXPECT_FALSE(m_client->isFetchInProgress(QStringLiteral("config")));

    // The secure copy may be written after the refresh has returned, so the test waits for an
    // entry before reading. The check against end() has to come first, since the first account
    // cannot be looked at in an empty map.
    ASSERT_TRUE(waitUntil([this]() {
        return m_secure->accounts.begin() != m_secure->accounts.end() &&
               !m_secure->accounts.begin()->second.empty();
    }));
    const auto stored = runTask(readSecureJson(QStringLiteral("serverConfig")));
    // Two levels of optional: the outer one tells whether the read task finished, the inner one
    // whether an entry was found under the key.
    ASSERT_TRUE(stored && stored->has_value());
    EXPECT_EQ((**stored)["config"]["greeting"], "two\\nlines&nbsp;here");

    ASSERT_TRUE(waitUntil(
        [this]() { return m_store->getString(QStringLiteral("nextConfig")).has_value(); }));
    const QString next = *m_store->getString(QStringLiteral("nextConfig"));
    // Local date and time, without a zone.
    const QDateTime nextTime =
        QDateTime::fromString(next, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    ASSERT_TRUE(nextTime.isValid()) << next.toStdString();
    // The interval of 20 minutes less 3 gives 17 minutes, or 1020 seconds from now. The tolerance
    // of 5 seconds covers the time the test itself has used since the fetch.
    EXPECT_NEAR(double(QDateTime::currentDateTime().secsTo(nextTime)), 17 * 60.0, 5.0);
}

// A language has its own fetch age. The second refresh is within 60 seconds of the first in the
// same language and sends nothing, while the switch to "zh_hans" makes a request due at once
// although the English one is still fresh.
TEST_F(ConfigTest, IsThrottledPerLanguage)
{
    refresh();
    refresh({.maxAge = std::chrono::seconds(60)});
    EXPECT_EQ(m_requests.size(), 1u);
    setCurrentLanguage(QStringLiteral("zh_hans"));
    refresh({.maxAge = std::chrono::seconds(60)});
    ASSERT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(m_requests.back()["lang"], "zh_hans");
    EXPECT_EQ(remoteConfig().value(QStringLiteral("served_for")), QStringLiteral("zh_hans"));
    setCurrentLanguage(QStringLiteral("en"));
    // Back in English the first reply is still younger than 60 seconds, so the count stays at 2.
    // With reapplyWhenNotDue the remembered English reply is applied again; "served_for" turning
    // back to "en" proves it, since the last applied values were the Chinese ones.
    refresh({.maxAge = std::chrono::seconds(60), .reapplyWhenNotDue = true});
    EXPECT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(remoteConfig().value(QStringLiteral("served_for")), QStringLiteral("en"))
        << "re-applied from memory";
}

TEST_F(ConfigTest, SwitchingTheLanguageDuringAFetchFetchesAgain)
{
    // The path repeats the API prefix because the test passes a host that already ends in
    // "/api/v3/switching", and the client appends its usual configuration path to that host.
    m_server.route(
        QStringLiteral("/api/v3/switching/api/v3/configurations"),
        [this](const QHttpServerRequest &request) {
            m_requests.push_back(Json::parse(request.body().toStdString(), nullptr, false));
            // The request is recorded first, so a size of 1 means the first one. The language
            // changes while that request is still unanswered; its reply is for "en" and already
            // outdated when it arrives, which is what has to cause the second request.
            if (m_requests.size() == 1)
                setCurrentLanguage(QStringLiteral("zh_hans"));
            const QString lang =
                QString::fromStdString(m_requests.back().value("lang", std::string()));
            return QHttpServerResponse(
                "application/json", QByteArray::fromStdString(configReply(m_config, lang).dump()));
        });
    EXPECT_EQ(refresh({.host = localBase(m_port) + QStringLiteral("/api/v3/switching")}),
              std::nullopt);
    ASSERT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(m_requests[0]["lang"], "en");
    EXPECT_EQ(m_requests[1]["lang"], "zh_hans");
    EXPECT_EQ(remoteConfig().value(QStringLiteral("currentLang")), QStringLiteral("zh_hans"));
    // Ends in English, the language that the first test of this fixture expects to find in its
    // applied values.
    setCurrentLanguage(QStringLiteral("en"));
}

TEST_F(ConfigTest, AFetchAlreadyRunningIsSkipped)
{
    // Sets the flag by hand as if another fetch were under way. The refresh then reports no error
    // and sends nothing, so a caller cannot tell a skipped refresh from a successful one by the
    // result alone.
    m_client->setFetchInProgress(QStringLiteral("config"), true);
    EXPECT_EQ(refresh(), std::nullopt);
    EXPECT_TRUE(m_requests.empty());
}

TEST_F(ConfigTest, TheTimerRefreshesWithoutBeingAsked)
{
    // Shortens the tick before the first refresh, because the apply at the end of that refresh is
    // what starts the timer.
    config().setRefreshTickForTesting(std::chrono::milliseconds(50));
    refresh();
    ASSERT_EQ(m_requests.size(), 1u);
    processEvents();
    // The configuration has just been fetched, so a tick would find it fresh and ask for nothing.
    // Clearing the throttles makes it due again, and the next tick has to send the second request
    // unprompted.
    m_client->clearFetchThrottles();
    ASSERT_TRUE(waitUntil([this]() { return m_requests.size() >= 2; }, std::chrono::seconds(5)));
    waitUntil([this]() { return !m_client->isFetchInProgress(QStringLiteral("config")); });
    const std::size_t afterTick = m_requests.size();
    // A condition that is never true turns waitUntil into a pause that keeps the event loop
    // running. In 200 ms the 50 ms timer can tick about four times, and none of those ticks may
    // add a request.
    waitUntil([]() { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(m_requests.size(), afterTick) << "fresh again: later ticks fetch nothing";
}

TEST_F(ConfigTest, AFailedFetchFallsBackToTheStoredCopyBeforeAHostAnswered)
{
    refresh();
    // Waits for the secure copy, which the first half of the test depends on. value_or turns an
    // unfinished read into the same empty result as a missing entry, so the loop simply tries
    // again in both cases.
    ASSERT_TRUE(waitUntil([this]() {
        return runTask(readSecure(QStringLiteral("serverConfig")))
            .value_or(std::nullopt)
            .has_value();
    }));
    // Forgets the configuration in memory, so that the greeting seen after the failed fetch can
    // only come from the stored copy. The throttles are cleared to make the refresh really ask the
    // server.
    config().resetForTesting();
    m_client->clearFetchThrottles();
    m_failing = true;
    // While no host has answered, a failed fetch is covered by the stored copy and reported as
    // success. Once hostReady is true, as in the second half, the same failure is returned as an
    // error and the stored copy is not applied.
    m_client->hostState().hostReady = false;
    EXPECT_EQ(refresh(), std::nullopt);
    EXPECT_EQ(remoteConfig().value(QStringLiteral("greeting")), QStringLiteral("two\nlines here"));

    config().resetForTesting();
    m_client->hostState().hostReady = true;
    m_client->clearFetchThrottles();
    // A value different from the expected "3", so that the check below sees the failed refresh
    // change it. The change does not come from an applied configuration, because the applied
    // values are still empty afterwards.
    config().setConfiguredApiVersion(QStringLiteral("1"));
    const auto error = refresh();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith(QStringLiteral("ApiException"))) << error->toStdString();
    EXPECT_EQ(config().configuredApiVersion(), QStringLiteral("3"));
    EXPECT_TRUE(remoteConfig().isEmpty()) << "nothing applied";
}

TEST_F(ConfigTest, AStatusOtherThanOkIsAnErrorWithTheReason)
{
    // A second server, separate from the fixture's, so that the fixture's request list can show
    // which host was asked. It answers with HTTP success and puts the refusal in the body only.
    QHttpServer refusing;
    refusing.route(QStringLiteral("/api/v3/configurations"), []() {
        return QHttpServerResponse("application/json",
                                   R"({"data":{"status":"fail","reason":"not today"}})");
    });
    const quint16 port = refusing.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);
    const QString host = localBase(port);
    // The lower-level fetch throws, with the server's reason as the message, and refresh turns the
    // same failure into a returned text. ADD_FAILURE is reached when nothing was thrown, which
    // would otherwise pass unnoticed.
    try {
        runTask(fetchConfigurations(*m_client, host, false, QString(), std::nullopt, QString()));
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "not today");
    }
    EXPECT_EQ(refresh({.host = host}), QStringLiteral("not today"));
    EXPECT_TRUE(remoteConfig().isEmpty());
    EXPECT_TRUE(m_requests.empty()) << "the given host was asked, not the current one";
}

TEST_F(ConfigTest, AnUpdateFlagCarriesOverAndTheServerStampStartsARefresh)
{
    refresh();
    // The flag is false after the first apply and is set by hand here. The next apply brings a new
    // update map from the server, which does not carry the flag, so it has to be taken over from
    // the old map.
    config().updateMap().insert(QStringLiteral("isUpdating"), true);
    runTask(applyRemoteConfig(configReply(m_config, QStringLiteral("en"))["data"]));
    EXPECT_TRUE(config().updateMap().value(QStringLiteral("isUpdating")).toBool());

    // A reply announcing a newer configuration starts a refresh by itself.
    m_server.route(QStringLiteral("/api/v3/stamped"), []() {
        return QHttpServerResponse(
            "application/json",
            QByteArray::fromStdString(
                Json{{"data", Json::object()},
                     {"last_modified", {{"config", QDateTime::currentMSecsSinceEpoch() + 60'000}}}}
                    .dump()));
    });
    // Counted before the stamped request. That reply dates the configuration one minute (60'000
    // ms) ahead of now, hence later than the fetch just made, and exactly one more configuration
    // request has to follow.
    const std::size_t before = m_requests.size();
    request(QStringLiteral("/api/v3/stamped"));
    EXPECT_TRUE(waitUntil([&]() { return m_requests.size() == before + 1; }));
    // Let that refresh end here, so that its apply cannot land in the next test.
    EXPECT_TRUE(
        waitUntil([this]() { return !m_client->isFetchInProgress(QStringLiteral("config")); }));
}

TEST_F(ConfigTest, TheApplyLoadsTextsAndContentWhenScreensExist)
{
    // Stands in for existing screens; with it the apply also loads texts and content.
    config().hooks().hasNavigatorContext = []() { return true; };
    int ads = 0;
    // The counter is raised in the plain outer lambda, and the coroutine is an inner lambda
    // without captures. Captures live in the lambda object and not in the coroutine's frame, so a
    // capturing coroutine could outlive what it refers to.
    setContentLoaders(
        {.loadAds = [&ads](QString, std::optional<std::chrono::milliseconds>) -> QCoro::Task<bool> {
             ++ads;
             return []() -> QCoro::Task<bool> { co_return false; }();
         },
         .loadTours = {}});
    // Puts in one failed unit, so that the empty map after the refresh shows that the apply
    // cleared it.
    failedAdUnits().insert(QStringLiteral("unit"), QVariantMap{{QStringLiteral("timestamp"), 1}});
    m_server.route(QStringLiteral("/api/v3/translations"), []() {
        return QHttpServerResponse("application/json", R"({"data":{"hello":"Remote hello"}})");
    });
    refresh();
    EXPECT_TRUE(failedAdUnits().isEmpty());
    EXPECT_TRUE(waitUntil(
        []() { return translate(QStringLiteral("hello")) == QStringLiteral("Remote hello"); }));
    EXPECT_EQ(ads, 1);
    // The loaders are shared beyond this test and refer to its local counter, so they have to be
    // removed before the counter goes out of scope.
    setContentLoaders({});
}

// Every apply replaces the server's stamps: those the new configuration does not carry go.
TEST_F(ConfigTest, TheApplyReplacesTheServerStamps)
{
    // Puts in a stamp that the next configuration does not mention. Merging the stamps would keep
    // it; replacing them has to drop it, and an empty "last_modified" object later has to drop the
    // remaining one too.
    m_client->storeLastModified(Json{{"old", 1700000000000}});
    runTask(applyRemoteConfig(
        Json{{"config", m_config}, {"last_modified", {{"translation", 1700000000001}}}}));
    EXPECT_FALSE(m_client->serverStamp(QStringLiteral("old")).has_value());
    ASSERT_TRUE(m_client->serverStamp(QStringLiteral("translation")).has_value());
    runTask(applyRemoteConfig(Json{{"config", m_config}, {"last_modified", Json::object()}}));
    EXPECT_FALSE(m_client->serverStamp(QStringLiteral("translation")).has_value())
        << "none carried: none kept";
}

// The refresh timer starts again only when the interval changes: applies with the same
// interval, closer together than its tick, still let it tick.
TEST_F(ConfigTest, ApplyingTheSameIntervalKeepsTheRefreshTimerRunning)
{
    using namespace std::chrono_literals;
    config().setRefreshTickForTesting(150ms);
    runTask(applyRemoteConfig(Json{{"config", m_config}}));
    ASSERT_TRUE(config().isRefreshTimerActive());
    QElapsedTimer clock;
    clock.start();
    // The applies come about every 50 ms, the tick needs 150 ms. If an apply restarted the timer,
    // it would never get that far and the loop would end after 1500 ms without a request. Applying
    // alone does not count as a fetch, so the first tick finds the configuration due.
    while (m_requests.empty() && clock.elapsed() < 1500) {
        waitUntil([]() { return false; }, 50ms);
        runTask(applyRemoteConfig(Json{{"config", m_config}}));
    }
    EXPECT_FALSE(m_requests.empty()) << "no tick came through applies every 50 ms";
    EXPECT_TRUE(
        waitUntil([this]() { return !m_client->isFetchInProgress(QStringLiteral("config")); }));
}

// The fetch is still in progress while its configuration is applied.
TEST_F(ConfigTest, TheFetchIsInProgressUntilItsApplyEnded)
{
    // Starts empty to tell three outcomes apart: the hook was never called, it was called after
    // the fetch had been marked as ended, or it was called during the fetch, which is the one
    // expected.
    std::optional<bool> duringApply;
    config().hooks().loadConfiguredMenus = [&]() {
        duringApply = m_client->isFetchInProgress(QStringLiteral("config"));
    };
    EXPECT_EQ(refresh(), std::nullopt);
    EXPECT_EQ(duringApply, std::optional<bool>(true));
    EXPECT_FALSE(m_client->isFetchInProgress(QStringLiteral("config")));
}

// "nextConfig" is the last fetch plus the interval less 3 minutes, not the apply's time.
TEST_F(ConfigTest, TheNextRefreshCountsFromTheLastFetch)
{
    // Stored as local date and time: nine hours apart from UTC here.
    const ScopedTimeZone tokyo("JST-9");
    m_client->hostState().hostReady = true;
    // Sets the fetch time without a request. The pause of 60 ms then separates it from the apply,
    // and since the stored text has milliseconds, a time counted from the apply would not equal
    // the expected one.
    m_client->markFetched(QStringLiteral("config"));
    const QDateTime fetched = *m_client->fetchTime(QStringLiteral("config"));
    waitUntil([]() { return false; }, std::chrono::milliseconds(60));
    runTask(applyRemoteConfig(Json{{"config", m_config}}));
    const QString expected =
        fetched.addSecs(17 * 60).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    EXPECT_TRUE(waitUntil([&]() {
        return m_store->getString(QStringLiteral("nextConfig")) == expected;
    })) << m_store->getString(QStringLiteral("nextConfig")).value_or(QString()).toStdString()
        << " != " << expected.toStdString();
}

// One row: whether a host has answered, and whether the ads and regions are then expected to load.
struct ContentLoadRow {
    const char *name;
    bool hostReady;
    bool loaded;
};

class ConfigContentLoad : public ConfigTest,
                          public ::testing::WithParamInterface<ContentLoadRow> {};

// With screens and an answering host, the apply loads the ads and the region names of the
// applied language; before any host answered, neither.
TEST_P(ConfigContentLoad, FollowsTheHostAndTheLanguage)
{
    const ContentLoadRow &row = GetParam();
    // Screens exist in both rows, so the difference in the result comes from hostReady alone.
    config().hooks().hasNavigatorContext = []() { return true; };
    QStringList adLanguages;
    setContentLoaders(
        {.loadAds = [&adLanguages](QString language,
                                   std::optional<std::chrono::milliseconds>) -> QCoro::Task<bool> {
             adLanguages.append(language);
             return []() -> QCoro::Task<bool> { co_return false; }();
         },
         .loadTours = {}});
    // Removes the loaders however the test ends, because they refer to the local list above.
    const auto restore = qScopeGuard([]() { setContentLoaders({}); });
    QStringList regionLanguages;
    config().hooks().loadRegions = [&regionLanguages](const QString &language,
                                                      std::optional<std::chrono::milliseconds>) {
        regionLanguages.append(language);
    };
    m_client->hostState().hostReady = row.hostReady;
    // The language is handed to the apply explicitly, and both loaders have to receive that one.
    // Comparing whole lists also catches a second call, which would add another entry.
    runTask(applyRemoteConfig(Json{{"config", m_config}}, QStringLiteral("zh_hans")));
    const QStringList expected =
        row.loaded ? QStringList{QStringLiteral("zh_hans")} : QStringList{};
    EXPECT_EQ(adLanguages, expected);
    EXPECT_EQ(regionLanguages, expected);
    processEvents();
}

INSTANTIATE_TEST_SUITE_P(Hosts, ConfigContentLoad,
                         ::testing::Values(ContentLoadRow{"NoHostAnsweredYet", false, false},
                                           ContentLoadRow{"AHostAnswered", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Derived values, one configuration value at a time.
struct DerivedCase {
    const char *name;
    Json config;
    // Reads the derived value through its accessor and compares it; the test prints the
    // configuration of the row when this returns false.
    std::function<bool(const RemoteConfig &)> check;
};

// Needs no configuration server: the rows are applied directly, without a fetch.
class ConfigDerived : public ApiEnv, public ::testing::WithParamInterface<DerivedCase> {};

TEST_P(ConfigDerived, FollowTheTable)
{
    runTask(applyRemoteConfig(Json{{"config", GetParam().config}}, QStringLiteral("en")));
    EXPECT_TRUE(GetParam().check(RemoteConfig::shared())) << GetParam().config.dump();
}

// The rows fix the fallbacks as well as the good values: an interval of "0" or "soon" becomes 15
// minutes and an unreadable popup limit becomes 3, while numbers are taken both as text and as
// JSON numbers. Settings per channel are JSON inside a text, looked up by the channel's key, and
// "On" and "TRUE" count regardless of capitals.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigDerived,
    ::testing::Values(
        DerivedCase{"IntervalZeroIs15",
                    {{"config_update_interval", "0"}},
                    [](const RemoteConfig &c) { return c.configRefreshMinutes() == 15; }},
        DerivedCase{"IntervalTextIs15",
                    {{"config_update_interval", "soon"}},
                    [](const RemoteConfig &c) { return c.configRefreshMinutes() == 15; }},
        DerivedCase{"IntervalOne",
                    {{"config_update_interval", 1}},
                    [](const RemoteConfig &c) { return c.configRefreshMinutes() == 1; }},
        DerivedCase{"PopupLimitText",
                    {{"popup_display_limit", "many"}},
                    [](const RemoteConfig &c) { return c.popupDisplayLimit() == 3; }},
        DerivedCase{"PopupLimitNumber",
                    {{"popup_display_limit", "5"}},
                    [](const RemoteConfig &c) { return c.popupDisplayLimit() == 5; }},
        DerivedCase{"MaskingOnForChannel",
                    {{"node_region_masking", R"({"corvalen":"On"})"}},
                    [](const RemoteConfig &c) { return c.regionMaskingOn(); }},
        DerivedCase{"MaskingOtherChannel",
                    {{"node_region_masking", R"({"seo":"on"})"}},
                    [](const RemoteConfig &c) { return !c.regionMaskingOn(); }},
        DerivedCase{"StartPageByChannel",
                    {{"anonymous_start_page", R"({"corvalen":"register"})"}},
                    [](const RemoteConfig &c) {
                        return c.anonymousStartPage() == QStringLiteral("register");
                    }},
        DerivedCase{"StartPageBroken",
                    {{"anonymous_start_page", "{"}},
                    [](const RemoteConfig &c) {
                        // A text that cannot be parsed as JSON falls back to the login page
                        // instead of failing the whole apply.
                        return c.anonymousStartPage() == QStringLiteral("login");
                    }},
        DerivedCase{"Coupon",
                    {{"enable_coupon", "TRUE"}},
                    [](const RemoteConfig &c) { return c.couponEnabled(); }},
        DerivedCase{
            "ApiVersion",
            {{"api_version", "1"}},
            [](const RemoteConfig &c) { return c.configuredApiVersion() == QStringLiteral("1"); }},
        DerivedCase{"OfficialWeb",
                    {{"official_web_domain", "www.corvalen.test"}},
                    [](const RemoteConfig &c) {
                        return c.officialWebDomain() == QStringLiteral("www.corvalen.test");
                    }},
        DerivedCase{"PopularSitesKeepLogos",
                    {{"split_routing_popular_sites",
                      R"([{"name":"Google","matchType":"contains"},{"name":"New"}])"}},
                    [](const RemoteConfig &c) {
                        // Both entries of the text are kept, the one without a "matchType"
                        // included, and they replace the built-in list. The first gets a "logo"
                        // field although the text has none.
                        return c.popularSites().size() == 2 && c.popularSites()[0]["logo"] == "" &&
                               c.popularSites()[1]["name"] == "New";
                    }},
        DerivedCase{"PopularSitesBrokenKeepsBuiltIn",
                    {{"split_routing_popular_sites", "[1]"}},
                    [](const RemoteConfig &c) {
                        // "[1]" is valid JSON, but its element is not an object, so the list is
                        // refused and the three built-in sites stay.
                        return c.popularSites().size() == 3 &&
                               c.popularSites()[0]["aliasURL"].size() == 3;
                    }},
        DerivedCase{"RoutingModesObject",
                    {{"routing_modes", R"({"smart":1})"}},
                    [](const RemoteConfig &c) { return c.routingModes()["smart"] == 1; }},
        DerivedCase{"LegacyKv", Json::object(),
                    [](const RemoteConfig &c) { return c.values().size() == 1; }}),
    [](const auto &info) { return std::string(info.param.name); });

// Without a hook the session time-out reaches the registered analytics service.
struct SessionTimeoutCase {
    const char *name;
    Json config;
    std::optional<int> minutes; // nullopt: the time-out is left alone
};

// Like the table above it applies directly; the fixture's analytics service records the time-outs
// it is given.
class ConfigSessionTimeout : public ApiEnv,
                             public ::testing::WithParamInterface<SessionTimeoutCase> {};

TEST_P(ConfigSessionTimeout, ReachesTheAnalyticsService)
{
    runTask(applyRemoteConfig(Json{{"config", GetParam().config}}, QStringLiteral("en")));
    if (GetParam().minutes) {
        // The size is asserted first, because front() on an empty list is undefined. It also
        // proves that the service was told exactly once.
        ASSERT_EQ(m_analytics->sessionTimeouts.size(), 1u);
        EXPECT_EQ(m_analytics->sessionTimeouts.front(), std::chrono::minutes(*GetParam().minutes));
    } else {
        EXPECT_TRUE(m_analytics->sessionTimeouts.empty());
    }
}

// Whole numbers from zero up are accepted, as text or number and with blanks around them: " 7 "
// gives 7. Zero is a real setting and is passed on, whereas "1.5", "-3", "soon" and a missing key
// lead to no call at all.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigSessionTimeout,
    ::testing::Values(
        SessionTimeoutCase{"Text", {{"session_timeout_duration", "45"}}, 45},
        SessionTimeoutCase{"Number", {{"session_timeout_duration", 5}}, 5},
        SessionTimeoutCase{"Blanks", {{"session_timeout_duration", " 7 "}}, 7},
        SessionTimeoutCase{"Zero", {{"session_timeout_duration", "0"}}, 0},
        SessionTimeoutCase{"NotANumber", {{"session_timeout_duration", "soon"}}, std::nullopt},
        SessionTimeoutCase{"Fraction", {{"session_timeout_duration", "1.5"}}, std::nullopt},
        SessionTimeoutCase{"Negative", {{"session_timeout_duration", "-3"}}, std::nullopt},
        SessionTimeoutCase{"Missing", Json::object(), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConfigTest, AHookTakesTheSessionTimeoutInsteadOfTheService)
{
    std::vector<int> given;
    // With this hook set the service must not be called too. The server sends the text "12" and
    // the hook receives the number 12, so the conversion happens before the choice between hook
    // and service.
    config().hooks().setSessionTimeoutMinutes = [&given](int minutes) { given.push_back(minutes); };
    m_config["session_timeout_duration"] = "12";
    EXPECT_EQ(refresh(), std::nullopt);
    EXPECT_EQ(given, std::vector<int>{12});
    EXPECT_TRUE(m_analytics->sessionTimeouts.empty());
}

TEST_F(ConfigTest, ActiveFollowsWhetherAWindowOfTheAppIsActive)
{
    // This test sets no isAppActive hook, so the "active" field has to come from the real windows.
    // A window left over with the focus would make the first request say true.
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr)
        << "a window of an earlier test is still there";
    EXPECT_EQ(refresh(), std::nullopt);

    {
        // The block limits the window's life: it is destroyed before the third refresh. Activation
        // is up to the window system and takes time, hence the wait before the second refresh.
        QWidget window;
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        EXPECT_EQ(refresh(), std::nullopt);
    }
    // Its only window gone, the app is in the background again.
    EXPECT_EQ(refresh(), std::nullopt);

    ASSERT_EQ(m_requests.size(), 3u);
    EXPECT_EQ(m_requests[0]["active"], false);
    EXPECT_EQ(m_requests[1]["active"], true);
    EXPECT_EQ(m_requests[2]["active"], false);
}

TEST_F(ApiEnv, LegacyResponsesKeepTheirKeysInsideConst)
{
    // The older reply form has no "config": the values are in "kv" and the update data in
    // "update", both inside "const". They have to end up in the same places as those of the
    // current form.
    runTask(
        applyRemoteConfig(Json{{"const", {{"kv", {{"a", "1"}}}, {"update", {{"version", "2"}}}}}},
                          QStringLiteral("en")));
    EXPECT_EQ(remoteConfig().value(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(RemoteConfig::shared().updateMap().value(QStringLiteral("version")).toString(),
              QStringLiteral("2"));
}

} // namespace
