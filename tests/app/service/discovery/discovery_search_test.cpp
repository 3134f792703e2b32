/*
 * Runs the host search and single probes against test servers and checks which host becomes
 * current, what is reported and what is saved. A search goes through groups of candidates: saved
 * hosts, hosts read from saved pointer pages, then built-in hosts and pages. An administrator's
 * host is tried after the groups have failed. The tests seed the shared state, run a search to its
 * end, and then read statistics, requests and stored lists. Some work goes on after a search
 * returns, so its results are awaited with `waitUntil` and not checked at once.
 */
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "app/foundation/applog.h"
#include "app/foundation/keyvaluestore.h"
#include "app/service/discovery/hostsearch.h"
#include "app/service/discovery/needlepage.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "tests/app/service/discovery/discovery_fixture.h"
#include "tests/app/service/discovery/discovery_servers.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/waitall.h"

namespace corvalen::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Gives a JSON null when the host got no report, and a discarded value when the body is not JSON,
// since parsing is told not to throw. Neither is an object, so callers test `is_object()` before
// they read members.
Json lastHubReport(const ApiHost &host)
{
    const auto reports = host.server->requestsTo(QStringLiteral("/api/v3/hub/report"));
    if (reports.isEmpty())
        return nullptr;
    return Json::parse(reports.last().body.toStdString(), nullptr, false);
}

// Puts the encrypted list inside ordinary markup, as the page reader has to find it. Several hosts
// are joined with `|` by the caller.
QString pageWithHosts(const QString &hosts)
{
    return QStringLiteral("<html><body><p>notes</p><p>") + app::kNeedleOpenMarker +
           app::encryptValue(hosts) + app::kNeedleCloseMarker +
           QStringLiteral("</p></body></html>");
}

class SearchTest : public DiscoveryTest {};

TEST_F(SearchTest, FastestOfFourBecomesCurrentAndTheFailuresAreReported)
{
    const QString refusing = refusingHost();
    // This host replies, but without "mark", and so counts as failed. Only a reply with "mark"
    // makes a host usable.
    ApiHost noMark = startApiHost({.pingData = {{"ok", true}}});
    ApiHost slow = startApiHost({.delay = 400ms});
    ApiHost fast = startApiHost({.delay = 10ms});
    // The chosen host also serves the new hub list. It names neither failed host, so both must be
    // gone from the candidates at the end.
    fast.plan->hubData = {{"status", "ok"},
                          {"hub", {fast.url().toStdString(), slow.url().toStdString()}}};
    const QStringList hosts{refusing, noMark.url(), slow.url(), fast.url()};
    state().savedHosts = hosts;

    int chosen = 0;
    QString currentWhenChosen;
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat([&]() {
        // The callback notes the current host at the moment it runs, which shows that the host is
        // already set when the caller is told.
        ++chosen;
        currentWhenChosen = m_api->currentHost();
    })));

    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(currentWhenChosen, fast.url());
    EXPECT_EQ(m_api->currentHost(), fast.url());
    EXPECT_TRUE(m_api->hostReady());

    const auto &entries = state().hostStats.entries();
    ASSERT_EQ(entries.size(), 4u);
    std::vector<int> statuses;
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        // Entries stand in the order of the candidates, not of the answers, so `entries[i]`
        // belongs to `hosts[i]`. Index 2 is the slow host and index 3 the fast one.
        EXPECT_EQ(entries[std::size_t(i)].host, hosts[i]);
        statuses.push_back(entries[std::size_t(i)].status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{-1, -1, 1, 1}));
    EXPECT_LT(entries[3].duration, entries[2].duration);

    const Json report = lastHubReport(fast);
    ASSERT_TRUE(report.is_object());
    // The report's lists run in parallel: position 0 of "hub_invalid", "error_code", "msg" and
    // "error_type" describes the refusing host, position 1 the one without "mark". The nulls keep
    // the positions aligned.
    EXPECT_EQ(jsonTexts(report["hub_invalid"]), (QStringList{refusing, noMark.url()}));
    // The reply without "mark" carries no error: its entries are empty.
    EXPECT_EQ(report["error_code"], (Json::array({"7400", nullptr})));
    ASSERT_EQ(report["msg"].size(), 2u);
    EXPECT_TRUE(report["msg"][0].is_string());
    EXPECT_TRUE(report["msg"][1].is_null());
    EXPECT_TRUE(report["error_type"][0].is_string());
    EXPECT_TRUE(report["error_type"][1].is_null());
    EXPECT_FALSE(report.contains("token"));
    EXPECT_TRUE(report.contains("device_os_version"));
    // Only the host that was chosen gets the report; the slower one answered too but receives
    // none.
    EXPECT_TRUE(lastHubReport(slow).is_null());

    // The reported hub list replaces the candidates; the saved list follows, fastest first.
    EXPECT_EQ(state().hubHosts, (QStringList{fast.url(), slow.url()}));
    EXPECT_TRUE(waitUntil([&]() {
        return storedList(QStringLiteral("hostList")) == QStringList{fast.url(), slow.url()};
    }));
}

TEST_F(SearchTest, HubListWithoutTheCurrentHostIsProbedInTheBackground)
{
    ApiHost first = startApiHost();
    ApiHost later = startApiHost({.delay = 300ms});
    ApiHost sooner = startApiHost({.delay = 30ms});
    // The reported list holds an empty entry and names `later` twice. Both must be cleaned out:
    // the list becomes `later`, `sooner`, with the host in use appended.
    first.plan->hubData = {
        {"status", "ok"},
        {"hub",
         {later.url().toStdString(), "", sooner.url().toStdString(), later.url().toStdString()}}};
    state().savedHosts = {first.url()};

    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({})));
    // The search ends with the answering host kept, appended to the reported list.
    EXPECT_EQ(m_api->currentHost(), first.url());
    EXPECT_EQ(state().hubHosts, (QStringList{later.url(), sooner.url(), first.url()}));

    // The follow-up probes run after the search has returned. `sooner` answers after about 30 ms
    // and `later` after about 300 ms, so `sooner` takes over from `first`.
    EXPECT_TRUE(waitUntil([&]() { return m_api->currentHost() == sooner.url(); }));
    // Once a reported host is current, `first` is no longer needed and drops out of the hub list.
    EXPECT_TRUE(waitUntil([&]() {
        return state().hubHosts == QStringList{later.url(), sooner.url()};
    }));
    // The list in memory keeps the reported order, while the stored one is sorted by speed, so the
    // two differ here.
    EXPECT_EQ(state().savedHosts, (QStringList{later.url(), sooner.url()}));
    EXPECT_TRUE(waitUntil([&]() {
        return storedList(QStringLiteral("hostList")) == QStringList{sooner.url(), later.url()};
    }));
    // Named twice in the hub list, but probed once.
    EXPECT_EQ(later.server->requestsTo(QStringLiteral("/api/v3/ping")).size(), 1);
}

TEST_F(SearchTest, EmptySavedListsGoOnWithThePointerPages)
{
    QTemporaryDir logDir;
    ASSERT_TRUE(logDir.isValid());
    // Loggers belong to the whole process. They are reset first, then pointed at the temporary
    // directory and created anew, so that the log read below holds this test's lines.
    app::resetAppLoggersForTesting();
    app::setAppSupportDir(logDir.path());
    app::createAppLoggers();

    ApiHost target = startApiHost({.delay = 10ms});
    // The page names the same host twice; one statistics entry and one ping must come of it.
    auto page =
        startPageServer(pageWithHosts(target.url() + QStringLiteral("|") + target.url()).toUtf8());
    auto plain = startPageServer("<html><body>nothing to see</body></html>");
    const QString unreachable = refusingHost() + QStringLiteral("/notes.html");
    // Three pages in turn: one that cannot be reached, one without a chunk and one with a host.
    // The first two must not stop the third from being used.
    state().savedNeedles = {unreachable, plain->baseUrl() + QStringLiteral("/plain.html"),
                            page->baseUrl() + QStringLiteral("/notes.html")};

    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({})));

    EXPECT_EQ(m_api->currentHost(), target.url());
    EXPECT_EQ(state().hubHosts, QStringList{target.url()});
    ASSERT_EQ(state().hostStats.entries().size(), 1u);
    EXPECT_EQ(target.server->requestsTo(QStringLiteral("/api/v3/ping")).size(), 1);
    const Json report = lastHubReport(target);
    ASSERT_TRUE(report.is_object());
    // The unreachable page is not a failed host, so it does not appear among the invalid ones.
    EXPECT_TRUE(report["hub_invalid"].empty());

    QFile log(app::appLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // Having no saved hosts is a normal start. The search moves on to the pages without logging a
    // failed group.
    EXPECT_FALSE(text.contains(QStringLiteral("Group domains failed")));
    // The loggers are reset before the temporary directory is removed at the end of the test, and
    // the support directory is set back for later tests.
    app::resetAppLoggersForTesting();
    app::setAppSupportDir(std::nullopt);
}

TEST_F(SearchTest, LaterGroupsTakeChannelAndBuiltInHostsAndSkipFailedOnes)
{
    const QString refusing = refusingHost();
    ApiHost builtIn = startApiHost();
    // `refusing` stands both in the saved list and among the built-in hosts, so the built-in group
    // meets a host that has already failed in this search.
    platform::Settings::instance().setForTesting(
        "api_hosts", {refusing.toStdString(), builtIn.url().toStdString()});
    state().savedHosts = {refusing};

    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({})));

    EXPECT_EQ(m_api->currentHost(), builtIn.url());
    // The failed hub host is not probed again by the built-in group.
    ASSERT_EQ(state().hostStats.entries().size(), 2u);
    // The failed host is reported once, although two groups name it.
    EXPECT_EQ(jsonTexts(lastHubReport(builtIn)["hub_invalid"]), QStringList{refusing});
    EXPECT_TRUE(state().hubHosts.contains(builtIn.url()));
}

TEST_F(SearchTest, TheBuiltInPagesGroupReadsOnlyThePagesTheHubPagesGroupDidNot)
{
    const QString refusing = refusingHost();
    ApiHost target = startApiHost();
    auto hubPage = startPageServer(pageWithHosts(refusing).toUtf8());
    auto builtInPage = startPageServer(pageWithHosts(target.url()).toUtf8());
    const QString hubUrl = hubPage->baseUrl() + QStringLiteral("/notes.html");
    const QString builtInUrl = builtInPage->baseUrl() + QStringLiteral("/notes.html");
    // The hub page is one of the built-in pages too.
    platform::Settings::instance().setForTesting("pointer_pages",
                                                 {hubUrl.toStdString(), builtInUrl.toStdString()});
    // The first page is both a saved page and a built-in one. Its only host refuses, so the search
    // has to go on to the built-in pages, where just the second page is left to read.
    state().savedNeedles = {hubUrl};

    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({})));

    EXPECT_EQ(m_api->currentHost(), target.url());
    EXPECT_EQ(hubPage->requests().size(), 1)
        << "the hub page is read by the hub pages' group alone";
    EXPECT_EQ(builtInPage->requests().size(), 1);
    // The host from the first page was really probed: its failure reaches the report sent to the
    // host found on the second page.
    EXPECT_EQ(jsonTexts(lastHubReport(target)["hub_invalid"]), QStringList{refusing});
}

TEST_F(SearchTest, AfterEveryGroupFailedTheAdministratorsHostIsProbedAndTakenWhenItAnswers)
{
    const QString refusing = refusingHost();
    ApiHost manual = startApiHost();
    setManualHost(manual.url());
    // The administrator's host is in none of the groups, so an answer from it can come only from
    // the extra probe after they have failed.
    state().savedHosts = {refusing};

    bool failed = false;
    app::HostHeartbeatOptions options;
    // The callback runs although a usable host is found afterwards: it tells that the groups
    // failed, not that the search has no hope left.
    options.onFailed = [&](const std::vector<Json> &) { failed = true; };
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({}, options)));
    EXPECT_TRUE(failed);

    // The extra probe may finish after the search has returned, so both the host and the ready
    // flag are awaited.
    EXPECT_TRUE(
        waitUntil([&]() { return m_api->currentHost() == manual.url() && m_api->hostReady(); }));
    EXPECT_EQ(manual.server->requestsTo(QStringLiteral("/api/v3/ping")).size(), 1);
    // Off the hub list, the analytics name the administrator's host.
    EXPECT_FALSE(state().currentHostInHubList);
    EXPECT_EQ(defaultParameter(QStringLiteral("test_hub")), QVariant(manual.url()));
}

TEST_F(SearchTest, AnAdministratorsHostThatDoesNotAnswerLeavesTheFirstHubHostCurrent)
{
    const QString refusing = refusingHost();
    // The host is reachable but replies without "mark", which fails the probe just as a refused
    // connection would.
    ApiHost manual = startApiHost({.pingData = {{"no_mark", 1}}});
    setManualHost(manual.url());
    state().savedHosts = {refusing};

    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({})));
    // Waits until the failed probe is recorded. Without this the checks below could pass simply
    // because the probe had not ended yet. The null check comes first, as there is no entry until
    // the host is probed.
    EXPECT_TRUE(waitUntil([&]() {
        return state().hostStats.find(manual.url()) != nullptr &&
               state().hostStats.find(manual.url())->status == -1;
    }));
    EXPECT_EQ(m_api->currentHost(), refusing);
    // A fallback host is current but not ready; the two are separate, and callers cannot take a
    // current host as proof of an answer.
    EXPECT_FALSE(m_api->hostReady());
}

TEST_F(SearchTest, SearchWithoutAnswerFallsBackAndHandsOverTheSummary)
{
    const QString first = refusingHost();
    const QString second = refusingHost();
    platform::Settings::instance().setForTesting("api_hosts", {second.toStdString()});
    state().savedHosts = {first};

    std::optional<std::vector<Json>> summary;
    app::HostHeartbeatOptions options;
    // The summary is kept in an optional, so a callback that never came can be told from one that
    // came with an empty list.
    options.onFailed = [&](const std::vector<Json> &s) { summary = s; };
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({}, options)));

    EXPECT_FALSE(m_api->hostReady());
    EXPECT_EQ(m_api->currentHost(), first);
    ASSERT_TRUE(summary.has_value());
    // Two hosts failed in the same way, `first` from the saved list and `second` from the built-in
    // one. Failures of one kind are merged into a single entry that names the first host.
    ASSERT_EQ(summary->size(), 1u);
    const Json &entry = summary->front();
    EXPECT_EQ(QString::fromStdString(entry["host"].get<std::string>()), first);
    EXPECT_EQ(entry["error"]["error_code"], Json("7400"));
    // Every failure is of the one kind: the message stands as the probe gave it.
    const auto probe = runTask(m_search->probeHost(first, {}, 2s));
    // Two things are checked: that the task ended in time, and that it produced a reply. Many
    // tests below use the same pair.
    ASSERT_TRUE(probe && *probe);
    EXPECT_EQ(entry["error"]["message"], (**probe)["error"]["message"]);
}

TEST_F(SearchTest, SearchWithinTheMinimumIntervalDoesNothing)
{
    ApiHost host = startApiHost();
    state().savedHosts = {host.url()};
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({})));
    ASSERT_EQ(host.server->requestsTo(QStringLiteral("/api/v3/ping")).size(), 1);

    app::HostHeartbeatOptions options;
    // A search has just run, far less than an hour ago, so this one returns without a ping and the
    // count stays at 1.
    options.minInterval = std::chrono::hours(1);
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({}, options)));
    EXPECT_EQ(host.server->requestsTo(QStringLiteral("/api/v3/ping")).size(), 1);

    // An interval of zero switches the restraint off, and the next search pings again.
    options.minInterval = 0ms;
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({}, options)));
    EXPECT_EQ(host.server->requestsTo(QStringLiteral("/api/v3/ping")).size(), 2);
}

TEST_F(SearchTest, ProbeOfADeadHostEndsWithinItsLimit)
{
    // This server never answers, so only the probe's own limit can end the wait.
    ApiHost dead = startApiHost({.never = true});
    // The other limits are shortened as well, so whichever of them ends the probe, it ends soon.
    // The 300 ms limit plus 200 ms of grace leaves ample room below the 1,500 ms checked.
    m_search->setTimingsForTesting({.groupLimit = 300ms,
                                    .lastGroupLimit = 300ms,
                                    .readyProbeLimit = 300ms,
                                    .probeGrace = 200ms});
    QElapsedTimer clock;
    clock.start();
    // The 5 s belong to the test runner, not to the probe; they keep a probe that hangs from
    // blocking the test run.
    const auto reply = runTask(m_search->probeHost(dead.url(), {}, 300ms), 5s);
    ASSERT_TRUE(reply && *reply);
    EXPECT_LT(clock.elapsed(), 1500);
    // Even a probe that timed out gives a reply. It names its host and leaves a failed status in
    // the statistics.
    EXPECT_EQ((**reply)["host"], Json(dead.url().toStdString()));
    EXPECT_EQ(state().hostStats.find(dead.url())->status, -1);
}

// Every probe pings, however soon it comes after a failure of the same host: searches
// that come one after another (the retry timer's ticks, re-checks) each ask again.
struct RepeatRow {
    const char *name;
    Json pingData;
    // Whether the probe's reply is expected to hold "mark", the sign of success.
    bool answers;
};

class EveryProbePings : public SearchTest, public ::testing::WithParamInterface<RepeatRow> {};

TEST_P(EveryProbePings, ProbesAndSearchesOneAfterAnother)
{
    ApiHost host = startApiHost({.pingData = GetParam().pingData});
    const QString ping = QStringLiteral("/api/v3/ping");
    // The exact count after each round shows that no probe is skipped or answered from an earlier
    // result, and that none pings twice.
    for (int i = 1; i <= 4; ++i) {
        const auto reply = runTask(m_search->probeHost(host.url(), {}, 1s), 5s);
        ASSERT_TRUE(reply && *reply);
        EXPECT_EQ((*reply)->contains("mark"), GetParam().answers);
        EXPECT_EQ(host.server->requestsTo(ping).size(), i);
    }
    state().savedHosts = {host.url()};
    // The searches continue the same count, 5 and then 6. They are given no options, so the
    // default minimum interval must not hold back the second one.
    for (int i = 5; i <= 6; ++i) {
        ASSERT_TRUE(runTask(m_search->runHostHeartbeat({}), 10s));
        EXPECT_EQ(host.server->requestsTo(ping).size(), i);
    }
}

// One host that answers and two that fail in different ways: one reply merely lacks "mark", the
// other refuses with a reason. A pause after failures would show in the last two rows.
INSTANTIATE_TEST_SUITE_P(
    Hosts, EveryProbePings,
    ::testing::Values(RepeatRow{"Answering", {{"mark", "test"}}, true},
                      RepeatRow{"WithoutMark", {{"no_mark", 1}}, false},
                      RepeatRow{"Refusing", {{"ok", "fail"}, {"reason", "busy"}}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A host that refuses the ping ("ok" "fail") fails with its reason as the message.
TEST_F(SearchTest, ARefusedPingFailsWithItsReasonAsTheMessage)
{
    ApiHost host = startApiHost({.pingData = {{"ok", "fail"}, {"reason", "busy"}}});
    const auto reply = runTask(m_search->probeHost(host.url(), {}, 2s), 5s);
    ASSERT_TRUE(reply && *reply);
    const Json &r = **reply;
    ASSERT_TRUE(r.contains("error") && r["error"].is_object()) << r.dump();
    // The server sent only "reason". The probe copies it into "message" as well, which is where
    // the report and the summary look for a text.
    EXPECT_EQ(r["error"]["message"], "busy") << r.dump();
    EXPECT_EQ(r["error"]["reason"], "busy") << r.dump();
    EXPECT_EQ(state().hostStats.find(host.url())->status, -1);
}

// A reply without "mark" is a failure made of the host and the reply's own members: no
// error is made up for it, so it gives empty entries in the hub report and no entry in
// the failure summary.
TEST_F(SearchTest, AReplyWithoutMarkIsAFailureOfItsOwnMembers)
{
    ApiHost host = startApiHost({.pingData = {{"ok", true}, {"note", "x"}}});
    const auto reply = runTask(m_search->probeHost(host.url(), {}, 2s), 5s);
    ASSERT_TRUE(reply && *reply);
    // The comparison covers the whole object, so an added "error" member would fail it. In an
    // ordered JSON object the order counts too: the host comes first, then the reply's members as
    // sent.
    EXPECT_EQ(**reply, (Json{{"host", host.url().toStdString()}, {"ok", true}, {"note", "x"}}));
    EXPECT_EQ(state().hostStats.find(host.url())->status, -1);

    state().savedHosts = {host.url()};
    std::optional<std::vector<Json>> summary;
    app::HostHeartbeatOptions options;
    options.onFailed = [&summary](const std::vector<Json> &s) { summary = s; };
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({}, options), 10s));
    ASSERT_TRUE(summary.has_value()) << "no host answered";
    // The callback did run, as the check before shows, but the reply carries no error to
    // summarise, so the list is empty.
    EXPECT_TRUE(summary->empty()) << Json(*summary).dump();
}

TEST_F(SearchTest, CountryOfAProbeReplyReachesTheCountryHookWhileTheTunnelIsDown)
{
    ApiHost host = startApiHost({.pingData = {{"mark", 1}, {"country_code", "NL"}}});
    QStringList countries;
    bool tunnelUp = false;
    m_search->hooks().countryDetected = [&](const QString &code) { countries.append(code); };
    // The hook reads the local flag anew at each call, so changing the flag below is enough to
    // raise the tunnel for the second probe.
    m_search->hooks().tunnelUp = [&]() { return tunnelUp; };
    runTask(m_search->probeHost(host.url(), {}, 2s));
    tunnelUp = true;
    runTask(m_search->probeHost(host.url(), {}, 2s));
    // Both replies carry the country, but just the first came while the tunnel was down. A single
    // entry shows that the second was not passed on.
    EXPECT_EQ(countries, QStringList{QStringLiteral("NL")});
}

TEST_F(SearchTest, SavedListsComeFromTheSecureStoreElseFromThePreferences)
{
    auto preferences = std::make_shared<platform::FakePreferencesStore::Backing>();
    // The preferences hold both lists, while the secure store gets only the hosts below. One load
    // therefore shows both cases: the secure value wins for the hosts, and the pages fall back to
    // the preferences.
    preferences->values = {{"hostList", {"https://from-preferences"}},
                           {"needleList", {"https://page.example/n"}}};
    // The store is one shared instance. It has to be dropped before another can be set up over the
    // fake preferences, and it is dropped again at the end so that later tests do not see this
    // data.
    app::resetKeyValueStoreInstanceForTesting();
    app::keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(preferences));
    // Lists are kept in the secure store as the text of a JSON array.
    ASSERT_TRUE(runTask(app::writeSecure(QStringLiteral("hostList"),
                                         QStringLiteral(R"(["https://a","https://b"])"))));

    ASSERT_TRUE(runTask(m_search->loadSavedHostLists()));
    EXPECT_EQ(state().savedHosts,
              (QStringList{QStringLiteral("https://a"), QStringLiteral("https://b")}));
    EXPECT_EQ(state().savedNeedles, QStringList{QStringLiteral("https://page.example/n")});
    app::resetKeyValueStoreInstanceForTesting();
}

// "test_hub": absent while the host is one of the hub hosts, else the host an administrator
// chose by hand (absent when none was).
struct TestHubRow {
    const char *name;
    bool hostOnHubList;
    bool manualStored;
    bool currentByDefault; // no host given: the current host counts
    bool expectManual;
};
// GoogleTest calls this to show the row in a failure message; without it the raw bytes of the
// struct would be printed.
void PrintTo(const TestHubRow &row, std::ostream *os)
{
    *os << row.name;
}

class TestHubParameterTest : public DiscoveryTest,
                             public ::testing::WithParamInterface<TestHubRow> {};

TEST_P(TestHubParameterTest, NamesTheAdministratorsHostOnlyOffTheHubList)
{
    const TestHubRow &row = GetParam();
    const QString hub = QStringLiteral("https://hub.example");
    const QString other = QStringLiteral("https://other.example");
    const QString manual = QStringLiteral("https://chosen-by-hand.example");
    // A single hub host, so membership of the list depends only on which of the two hosts the row
    // picks.
    state().hubHosts = {hub};
    if (row.manualStored)
        setManualHost(manual);
    const QString host = row.hostOnHubList ? hub : other;
    // The current host is the other one, so that the host given is the one that counts.
    m_api->setCurrentHost(row.currentByDefault ? host : (row.hostOnHubList ? other : hub));
    // An earlier value that this call must replace.
    app::setDefaultEventParameters(
        {{QStringLiteral("test_hub"), QStringLiteral("https://earlier.example")}});

    // Without an argument the call judges the current host. With one, the current host is set to
    // the opposite case above, so using the wrong host would give the wrong result.
    if (row.currentByDefault)
        m_search->updateTestHubParameter();
    else
        m_search->updateTestHubParameter(host);

    EXPECT_EQ(state().currentHostInHubList, row.hostOnHubList);
    ASSERT_FALSE(m_analytics->defaultCalls.empty());
    // The key must be sent even when there is no value: an empty value is what replaces the
    // earlier one. Leaving the key out could let the old host stand.
    EXPECT_TRUE(m_analytics->defaultCalls.back().contains(QStringLiteral("test_hub")));
    EXPECT_EQ(defaultParameter(QStringLiteral("test_hub")),
              row.expectManual ? QVariant(manual) : QVariant());
}

// The first and fourth rows have a host chosen by hand and still expect no value, because being on
// the hub list comes first. The third is off the list, but there is nothing to name.
INSTANTIATE_TEST_SUITE_P(
    Rows, TestHubParameterTest,
    ::testing::Values(TestHubRow{"OnTheHubList", true, true, false, false},
                      TestHubRow{"OffTheHubList", false, true, false, true},
                      TestHubRow{"OffTheHubListNoneChosenByHand", false, false, false, false},
                      TestHubRow{"CurrentHostOnTheHubList", true, true, true, false},
                      TestHubRow{"CurrentHostOffTheHubList", false, true, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A probe group under the custom-protocol preference.
enum class HostKind { Web, Custom, Refusing };
struct ProbeLimitRow {
    const char *name;
    bool hostReady;
    // Empty when the caller gives no limit, which is different from a limit of zero.
    std::optional<std::chrono::milliseconds> timeout;
    bool answered; // the host answers after 600 ms
};

class ProbeLimitTest : public DiscoveryTest, public ::testing::WithParamInterface<ProbeLimitRow> {};

// A probe's own limit holds only while no host is ready; once one is, or when none was
// given, the ready limit (60 s, shortened here) does.
TEST_P(ProbeLimitTest, TheGivenLimitHoldsOnlyBeforeAHostIsReady)
{
    const ProbeLimitRow &row = GetParam();
    EXPECT_EQ(app::HostSearchTimings{}.readyProbeLimit, std::chrono::milliseconds(60'000));
    ApiHost slow = startApiHost({.delay = 600ms});
    // Set directly, without a host having answered, because the choice of limit depends on this
    // flag alone.
    state().hostReady = row.hostReady;
    const auto reply = runTask(m_search->probeHost(slow.url(), {}, row.timeout), 10s);
    ASSERT_TRUE(reply.has_value()) << "the probe ended";
    ASSERT_TRUE(reply->has_value());
    // The reply holds "mark" only if the limit in force outlasted the 600 ms delay, so the content
    // of the reply reveals which limit was used.
    EXPECT_EQ((*reply)->contains("mark"), row.answered) << (*reply)->dump();
}

// With the same 150 ms limit, the first row gives up before the answer at 600 ms, while the second
// ignores the limit because a host is ready. The third has no limit of its own and waits as well.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProbeLimitTest,
    ::testing::Values(ProbeLimitRow{"OwnLimitBeforeReady", false, 150ms, false},
                      ProbeLimitRow{"ReadyLimitOnceReady", true, 150ms, true},
                      ProbeLimitRow{"ReadyLimitWithoutOne", false, std::nullopt, true}),
    [](const auto &info) { return std::string(info.param.name); });

struct PreferRow {
    const char *name;
    bool preferCustomProtocol;
    std::vector<std::pair<HostKind, int>> hosts; // kind, answer delay in ms
    int expectedCurrent;                         // index, or -1: the earlier host stays
    // How often the callback for a chosen host is expected to run: once, or not at all when the
    // earlier host stays.
    int expectedChosen;
    // When set, the choice must not come before the last host of the list has a result.
    bool chosenOnlyAfterTheLast = false;
};
void PrintTo(const PreferRow &row, std::ostream *os)
{
    *os << row.name;
}

class PreferCustomProtocolTest : public DiscoveryTest,
                                 public ::testing::WithParamInterface<PreferRow> {};

TEST_P(PreferCustomProtocolTest, ChoosesByTheRules)
{
    const PreferRow &row = GetParam();
    std::vector<ApiHost> web;
    // The servers are held by pointer, so they do not move when the vector grows. Both vectors
    // live until the end of the test, beyond the last probe.
    std::vector<std::unique_ptr<TestCustomServer>> custom;
    QStringList urls;
    for (const auto &[kind, delay] : row.hosts) {
        if (kind == HostKind::Web) {
            web.push_back(startApiHost({.delay = std::chrono::milliseconds(delay)}));
            urls.append(web.back().url());
        } else if (kind == HostKind::Custom) {
            custom.push_back(std::make_unique<TestCustomServer>(Json{{"mark", "crv"}},
                                                                std::chrono::milliseconds(delay)));
            urls.append(custom.back()->baseUrl());
        } else {
            // A refusing host has no server to keep, and its delay in the row is not used.
            urls.append(refusingHost());
        }
    }
    const QString previous = QStringLiteral("https://previous.invalid");
    // Gives each row a known host to start from, so that staying with it can be told from taking a
    // new one.
    m_api->setCurrentHost(previous);
    state().preferCustomProtocol = row.preferCustomProtocol;

    int chosen = 0;
    bool lastAnsweredWhenChosen = false;
    auto probes = m_search->probeHosts(
        [&]() {
            ++chosen;
            const auto *last = state().hostStats.find(urls.last());
            // Status 0 means the last host's probe is still open; an answer or a failure both
            // count as a result.
            lastAnsweredWhenChosen = last && last->status != 0;
        },
        true, {.hosts = urls, .acceptAfterReady = true, .timeout = 3s});
    // All probes are awaited, not only the winner's, so a late answer that wrongly replaced the
    // choice would be seen below.
    ASSERT_TRUE(runTask(toolkit::waitAll(std::move(probes))).has_value());

    // An expected index of -1 stands for the host that was current before the probes began.
    EXPECT_EQ(m_api->currentHost(), row.expectedCurrent < 0 ? previous : urls[row.expectedCurrent]);
    EXPECT_EQ(chosen, row.expectedChosen);
    EXPECT_TRUE(m_api->hostReady());
    if (row.chosenOnlyAfterTheLast) {
        EXPECT_TRUE(lastAnsweredWhenChosen);
    }
    EXPECT_TRUE(state().savedHosts.isEmpty()); // keepHost
}

// With the preference on, a web answer at 10 ms is held back: a custom host at 400 ms still wins,
// index 1. If all are web hosts, the first is taken, but only once the last has answered. If the
// last host fails instead, none is taken and the callback stays silent. With the preference off,
// the web host wins at 10 ms and the later custom answer changes nothing.
INSTANTIATE_TEST_SUITE_P(Rows, PreferCustomProtocolTest,
                         ::testing::Values(PreferRow{"CustomAnsweringAfterWebWins",
                                                     true,
                                                     {{HostKind::Web, 10}, {HostKind::Custom, 400}},
                                                     1,
                                                     1},
                                           PreferRow{"CustomAnsweringFirstWins",
                                                     true,
                                                     {{HostKind::Custom, 10}, {HostKind::Web, 400}},
                                                     0,
                                                     1},
                                           PreferRow{"WebTakenOnlyWhenTheLastHostAnswers",
                                                     true,
                                                     {{HostKind::Web, 10}, {HostKind::Web, 400}},
                                                     0,
                                                     1,
                                                     true},
                                           PreferRow{"NoWebHostWhenTheLastHostFails",
                                                     true,
                                                     {{HostKind::Web, 10}, {HostKind::Refusing, 0}},
                                                     -1,
                                                     0},
                                           PreferRow{"FirstAnswerWinsWithoutThePreference",
                                                     false,
                                                     {{HostKind::Web, 10}, {HostKind::Custom, 400}},
                                                     0,
                                                     1}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace corvalen::testing
