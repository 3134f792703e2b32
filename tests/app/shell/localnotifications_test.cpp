// Configured notifications from the configuration to the host's schedule: the app's filter
// and timing against the real plugin over a recording presenter and a still clock.
#include <memory>

#include <QTimeZone>

#include <gtest/gtest.h>

#include "app/foundation/servertime.h"
#include "app/shell/localnotifications.h"
#include "app/shell/registry.h"
#include "platform/plugins/fakelocalnotifications.h"
#include "platform/plugins/fakeurllaunchersource.h"
#include "platform/plugins/urllauncherplugin.h"
#include "tests/app/service/api_env.h"
#include "tests/host/testregistry.h"
#include "toolkit/channel/methodchannel.h"

namespace localnotifications_test {

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;
using corvalen::platform::FakeNotificationClock;
using corvalen::platform::FakeNotificationPresenter;
using corvalen::platform::LocalNotificationsPlugin;

// Feeds notification lists through the remote configuration and follows them through the app's
// filter and timing into the plugin's schedule. Two results are read back: the offsets of the
// schedules from a clock that stands still, and the stored map that remembers ids between runs.
// startHost() stands for a new process: it replaces the registry, presenter and plugin while the
// store lives on, so what a second run still knows comes from the store. The agreement flag has to
// be stored before it runs, as the set-up depends on it. Later tests cover taps, launches by a
// notification and numbers made from word ids.
class LocalNotifications : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        // Whole seconds: the pause after the launch is counted in whole seconds.
        m_now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(),
                                              QTimeZone::systemTimeZone());
        runTask(m_store->setBool(QStringLiteral("privacyPolicyAgreed"), true));
        // The app counts as launched ten seconds before m_now, hence the 10 taken off the delays
        // expected below.
        runTask(m_store->setString(QStringLiteral("appLaunchTime"),
                                   storedTimeText(m_now.addSecs(-10))));
        startHost();
    }

    void TearDown() override
    {
        processEvents();
        resetNotificationsForTesting();
        // The messenger is the registry's, so the app lets go of it before the registry is
        // destroyed.
        setAppMessenger(nullptr);
        m_registry.reset();
        ApiEnv::TearDown();
    }

    // A new host process: a plugin with nothing scheduled, the app not yet set up.
    void startHost()
    {
        resetNotificationsForTesting();
        // The app's clock goes in after the reset and reads m_now at each call, so app and test
        // agree on the moment.
        setNotificationClockForTesting([this]() { return m_now; });
        setAppMessenger(nullptr);
        m_registry = std::make_unique<TestRegistry>();
        // A fresh presenter starts with empty shown and closed lists; m_launcher is kept, so
        // launches recorded before a restart remain.
        m_presenter = std::make_shared<FakeNotificationPresenter>();
        // The plugin's clock gets a copy of m_now and has to be moved by itself through
        // m_clock->current.
        m_clock = std::make_shared<FakeNotificationClock>(m_now.toUTC());
        m_plugin = LocalNotificationsPlugin::registerWith(*m_registry, m_presenter, m_clock);
        corvalen::platform::UrlLauncherPlugin::registerWith(*m_registry, m_launcher);
        setAppMessenger(&m_registry->messenger());
        runTask(initNotificationsIfAgreed());
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(notificationsReady());
    }

    void configure(const Json &list)
    {
        RemoteConfig::shared().setRemoteConfig(
            Json{{"config", {{"notification_list", list.dump()}}}}, QStringLiteral("en"));
    }

    void schedule(const Json &list)
    {
        configure(list);
        runTask(scheduleConfiguredNotifications());
        processEvents();
    }

    // Maps an id to true while it is scheduled for later, and to false once it counts as shown. A
    // missing key gives null, which differs from an empty object.
    Json stored() const
    {
        const auto text = m_store->getString(QStringLiteral("storedNotifications"));
        return text ? Json::parse(text->toStdString()) : Json();
    }

    // Seconds from the app's now to each schedule, by id.
    std::map<qint64, qint64> offsets() const
    {
        std::map<qint64, qint64> out;
        for (const auto &s : m_plugin->schedules())
            out[s.id] = m_now.secsTo(s.at);
        return out;
    }

    QDateTime m_now;
    std::unique_ptr<TestRegistry> m_registry;
    std::shared_ptr<FakeNotificationPresenter> m_presenter;
    std::shared_ptr<FakeNotificationClock> m_clock;
    std::shared_ptr<corvalen::platform::FakeUrlLauncherSource> m_launcher =
        std::make_shared<corvalen::platform::FakeUrlLauncherSource>();
    LocalNotificationsPlugin *m_plugin = nullptr;
};

TEST_F(LocalNotifications, TwoImmediateEntriesComeAfterTheLaunchPauseAndNeverAgain)
{
    const Json list = Json::array(
        {{{"id", 1}, {"title", "First"}, {"payload", "one"}},
         {{"id", "spring"}, {"title", "Second"}, {"payload", "two"}, {"url", "https://x.test/s"}}});
    schedule(list);

    const qint64 spring = numericIdOf(QStringLiteral("spring"));
    // The launch was ten seconds ago, so 25 is 35 seconds after it; the next entry follows five
    // seconds behind. The word id takes part under the number that numericIdOf gives it.
    EXPECT_EQ(offsets(), (std::map<qint64, qint64>{{1, 25}, {spring, 30}}));
    ASSERT_EQ(m_plugin->schedules().size(), 2);
    const auto &second = m_plugin->schedules().at(1);
    EXPECT_EQ(second.title, QStringLiteral("Second"));
    // The entry's payload text becomes the body, and its url becomes the payload that a tap hands
    // back.
    EXPECT_EQ(second.body, QStringLiteral("two"));
    EXPECT_EQ(second.payload, QStringLiteral("https://x.test/s"));
    const auto shows = eventsNamed(QStringLiteral("notification_show"));
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(shows[1].parameters.value(QStringLiteral("id")).toLongLong(), spring);
    EXPECT_EQ(shows[1].parameters.value(QStringLiteral("title")).toString(),
              QStringLiteral("Second"));
    // Immediate entries are stored as false as soon as they are scheduled, which keeps the second
    // run below from showing them again.
    EXPECT_EQ(stored(), (Json{{"1", false}, {std::to_string(spring), false}}));

    // The new plugin starts with an empty schedule, so the empty result below comes from the
    // store.
    startHost();
    schedule(list);
    EXPECT_TRUE(m_plugin->schedules().isEmpty());
    EXPECT_EQ(eventsNamed(QStringLiteral("notification_show")).size(), 2u);
}

TEST_F(LocalNotifications, ImmediateEntriesLongAfterTheLaunchStartFiveSecondsFromNow)
{
    // An hour after the launch the pause is long over; what is left is the five-second step,
    // giving 5 and 10.
    runTask(
        m_store->setString(QStringLiteral("appLaunchTime"), storedTimeText(m_now.addSecs(-3600))));
    schedule(Json::array({{{"id", 3}, {"title", "a"}}, {{"id", 4}, {"title", "b"}}}));
    EXPECT_EQ(offsets(), (std::map<qint64, qint64>{{3, 5}, {4, 10}}));
}

TEST_F(LocalNotifications, APushedMessageCountsAsShown)
{
    runTask(markNotificationShown(QStringLiteral("spring")));
    runTask(markNotificationShown(QStringLiteral("44")));
    // An empty id leaves no key in the map.
    runTask(markNotificationShown(QString()));
    schedule(Json::array({{{"id", "spring"}, {"title", "pushed"}},
                          {{"id", 44}, {"title", "pushed"}},
                          {{"id", 45}, {"title", "new"}}}));
    // 45 gets the first slot, 25 seconds: entries filtered out before it use up no five-second
    // step. The text 44 matched the numeric id 44.
    EXPECT_EQ(offsets(), (std::map<qint64, qint64>{{45, 25}}));
    EXPECT_EQ(stored(), (Json{{std::to_string(numericIdOf(QStringLiteral("spring"))), false},
                              {"44", false},
                              {"45", false}}));
}

struct DelayCase {
    const char *label;
    Json delayTime;
    Json delayUnit; // null: no unit given
    qint64 afterLaunchSeconds;
};

class LocalNotificationsDelays : public LocalNotifications,
                                 public ::testing::WithParamInterface<DelayCase> {};

TEST_P(LocalNotificationsDelays, ComeThatLongAfterTheLaunch)
{
    Json entry{{"id", 9}, {"title", "t"}, {"delay_time", GetParam().delayTime}};
    // A null unit stays out of the entry, so the row tests a missing member and not a null one.
    if (!GetParam().delayUnit.is_null())
        entry["delay_unit"] = GetParam().delayUnit;
    schedule(Json::array({entry}));
    EXPECT_EQ(offsets(), (std::map<qint64, qint64>{{9, GetParam().afterLaunchSeconds - 10}}));
    // A delayed entry is not logged as shown when it is scheduled, and it is stored as true.
    EXPECT_TRUE(eventsNamed(QStringLiteral("notification_show")).empty());
    EXPECT_EQ(stored(), (Json{{"9", true}}));
}

// The rows show H, min and Seconds accepted as units; an unknown or missing unit counts as days. A
// delay that is not a number becomes 7, so soon in hours gives 7 * 3600 = 25200 seconds after the
// launch, or 25190 from now.
INSTANTIATE_TEST_SUITE_P(
    Units, LocalNotificationsDelays,
    ::testing::Values(DelayCase{"hoursWithCapitalH", "2", "H", 2 * 3600},
                      DelayCase{"unlistedUnitCountsDays", "2", "weeks", 2 * 86400},
                      DelayCase{"missingUnitCountsDays", "1", nullptr, 86400},
                      DelayCase{"nonNumberIsSeven", "soon", "hours", 7 * 3600},
                      DelayCase{"minutes", "90", "min", 90 * 60},
                      DelayCase{"seconds", "30", "Seconds", 30}),
    [](const ::testing::TestParamInfo<DelayCase> &i) { return std::string(i.param.label); });

TEST_F(LocalNotifications, APastDelayedEntryStaysStoredAndIsCancelledNextRun)
{
    // Due five seconds after a launch that was ten seconds ago, entry 12 is already five seconds
    // late.
    schedule(Json::array({{{"id", 12}, {"title", "late"}, {"delay_time", "5"}, {"delay_unit", "s"}},
                          {{"id", 13}, {"title", "shown"}}}));
    EXPECT_EQ(offsets(), (std::map<qint64, qint64>{{13, 25}}));
    EXPECT_EQ(stored(), (Json{{"12", true}, {"13", false}}));
    // Every run first cancels what is stored as scheduled, then schedules again.
    EXPECT_EQ(m_presenter->closed, QList<qint64>{12});

    // Gone from the list since: still cancelled, because it is stored as scheduled.
    schedule(Json::array());
    EXPECT_EQ(m_presenter->closed, (QList<qint64>{12, 12}));
    EXPECT_EQ(stored(), (Json{{"12", true}, {"13", false}}));
}

TEST_F(LocalNotifications, ADelayBeyondReachSkipsOnlyThatEntry)
{
    // With no unit the number means days, and the largest signed 64-bit value cannot be turned
    // into seconds within 64 bits. The entry must drop out without taking the rest of the list
    // with it.
    schedule(
        Json::array({{{"id", 14}, {"title", "never"}, {"delay_time", "9223372036854775807"}},
                     {{"id", 15}, {"title", "soon"}, {"delay_time", "1"}, {"delay_unit", "h"}}}));
    EXPECT_EQ(offsets(), (std::map<qint64, qint64>{{15, 3600 - 10}}));
}

TEST_F(LocalNotifications, DisabledEntriesAreIgnoredAndRemoveDropsTheKey)
{
    runTask(m_store->setString(QStringLiteral("storedNotifications"),
                               QStringLiteral(R"({"5":false,"6":false})")));
    schedule(Json::array({{{"id", 5}, {"title", "gone"}, {"disabled", "remove"}},
                          {{"id", 6}, {"title", "off"}, {"disabled", "ON"}, {"delay_time", "1"}},
                          {{"id", 7}, {"title", "off too"}, {"disabled", true}}}));
    EXPECT_TRUE(m_plugin->schedules().isEmpty());
    // remove deletes key 5, ON leaves key 6 as it was although the entry has a delay, and 7 is not
    // added.
    EXPECT_EQ(stored(), (Json{{"6", false}}));
}

TEST_F(LocalNotifications, AWordIdGivesTheSameNumberEveryTime)
{
    const Json list = Json::array({{{"id", "promo-spring"}, {"title", "t"}, {"delay_time", "1"}}});
    const auto first = runTask(filterConfiguredNotifications(QString::fromStdString(list.dump())));
    // A delayed entry is stored as true and passes the filter again, so the second call still
    // returns it; an immediate one would be stored as false and held back.
    const auto again = runTask(filterConfiguredNotifications(QString::fromStdString(list.dump())));
    ASSERT_TRUE(first && again);
    ASSERT_EQ(first->size(), 1u);
    ASSERT_EQ(again->size(), 1u);
    // The number is written out because it serves as a stored key: a different result would no
    // longer match what earlier runs stored.
    EXPECT_EQ(first->front().notificationId, 225050510);
    EXPECT_EQ(again->front().notificationId, 225050510);
    EXPECT_EQ(stored(), (Json{{"225050510", true}}));
}

struct FilterCase {
    const char *label;
    Json extra; // members added to a plain immediate entry
    bool passes;
};

class LocalNotificationsFilter : public LocalNotifications,
                                 public ::testing::WithParamInterface<FilterCase> {};

TEST_P(LocalNotificationsFilter, KeepsWhatTheWindowVersionAndAudienceAllow)
{
    Json entry{{"id", 20}, {"title", "t"}};
    for (const auto &[key, value] : GetParam().extra.items())
        entry[key] = value;
    // The filter also writes the map, so a refused entry must leave no key behind.
    const auto entries =
        runTask(filterConfiguredNotifications(QString::fromStdString(Json::array({entry}).dump())));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), GetParam().passes ? 1u : 0u);
    EXPECT_EQ(stored().contains("20"), GetParam().passes);
}

// Both times are computed once at program start from the real clock. SetUp takes m_now later, and
// the hour leaves room for the time between.
const qint64 kFilterHourAgoMs = QDateTime::currentMSecsSinceEpoch() - 3600'000;
const qint64 kFilterHourAheadMs = QDateTime::currentMSecsSinceEpoch() + 3600'000;

// An end_time of 0 is read as a moment long past, not as no end, and a start that cannot be read
// refuses the entry. Times may be ISO text, milliseconds or milliseconds as text. The version rows
// place the app between 2.3 and 2.3.4, and one match in an include list is enough.
INSTANTIATE_TEST_SUITE_P(
    Rules, LocalNotificationsFilter,
    ::testing::Values(
        FilterCase{"plain", Json::object(), true},
        FilterCase{"endTimeZero", {{"end_time", 0}}, false},
        FilterCase{"unreadableStart", {{"start_time", "soon"}}, false},
        FilterCase{"startAhead", {{"start_time", kFilterHourAheadMs}}, false},
        FilterCase{"windowAroundNow",
                   {{"start_time", "2020-01-01T00:00:00Z"}, {"end_time", kFilterHourAheadMs}},
                   true},
        FilterCase{"endPassedAsText", {{"end_time", "2020-01-01 00:00:00.000Z"}}, false},
        FilterCase{
            "startPassedAsNumberText", {{"start_time", std::to_string(kFilterHourAgoMs)}}, true},
        FilterCase{"belowMinVersion", {{"min_version", "2.4"}}, false},
        FilterCase{"insideVersions", {{"min_version", "2.3"}, {"max_version", "2.3.4"}}, true},
        FilterCase{"excludedPlatform", {{"exclude", "macos"}}, false},
        FilterCase{"includedPlatform", {{"include", Json::array({"nobody", "macos"})}}, true},
        FilterCase{"includeMatchesNone", {{"include", "nobody"}}, false}),
    [](const ::testing::TestParamInfo<FilterCase> &i) { return std::string(i.param.label); });

// The window holds its own ends: a start or an end at this very moment lets the entry in.
TEST_F(LocalNotifications, AWindowThatStartsOrEndsNowLetsTheEntryIn)
{
    // m_now holds whole seconds and the app's clock returns it unchanged, so a bound equal to now
    // is hit exactly; the two entries one second outside are refused.
    const qint64 now = m_now.toMSecsSinceEpoch();
    const Json list = Json::array({Json{{"id", 21}, {"title", "t"}, {"start_time", now}},
                                   Json{{"id", 22}, {"title", "t"}, {"end_time", now}},
                                   Json{{"id", 23}, {"title", "t"}, {"start_time", now + 1000}},
                                   Json{{"id", 24}, {"title", "t"}, {"end_time", now - 1000}}});
    const auto entries =
        runTask(filterConfiguredNotifications(QString::fromStdString(list.dump())));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 2u);
    EXPECT_TRUE(stored().contains("21"));
    EXPECT_TRUE(stored().contains("22"));
    EXPECT_FALSE(stored().contains("23"));
    EXPECT_FALSE(stored().contains("24"));
}

struct MalformedCase {
    const char *label;
    const char *list;
};

class LocalNotificationsMalformed : public LocalNotifications,
                                    public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(LocalNotificationsMalformed, GiveNothingAndLeaveTheStoredMap)
{
    const QString before = QStringLiteral(R"({"1":true})");
    runTask(m_store->setString(QStringLiteral("storedNotifications"), before));
    const auto entries =
        runTask(filterConfiguredNotifications(QString::fromLatin1(GetParam().list)));
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
    // One bad entry spoils the whole list: valid entries ahead of it are not returned, and the
    // stored text stays as it was.
    EXPECT_EQ(m_store->getString(QStringLiteral("storedNotifications")), before);
}

// In two rows a valid entry comes first, so the filter must not store entries while it is still
// reading the list.
INSTANTIATE_TEST_SUITE_P(
    Lists, LocalNotificationsMalformed,
    ::testing::Values(
        MalformedCase{"notJson", "[{"}, MalformedCase{"notAList", R"({"id":2})"},
        MalformedCase{"notAnObject", R"([{"id":2,"title":"ok"},3])"},
        MalformedCase{"titleNotText", R"([{"id":2,"title":"ok"},{"id":3,"title":5}])"},
        MalformedCase{"delayUnitNotText", R"([{"id":2,"delay_time":"1","delay_unit":1}])"}),
    [](const ::testing::TestParamInfo<MalformedCase> &i) { return std::string(i.param.label); });

TEST_F(LocalNotifications, NothingIsScheduledBeforeTheServiceIsReady)
{
    resetNotificationsForTesting();
    setNotificationClockForTesting([this]() { return m_now; });
    schedule(Json::array({{{"id", 1}, {"title", "t"}}}));
    EXPECT_TRUE(m_plugin->schedules().isEmpty());
    // The map must stay unwritten as well: an entry stored as false now would count as shown
    // later, though nobody saw it.
    EXPECT_FALSE(m_store->containsKey(QStringLiteral("storedNotifications")));
}

TEST_F(LocalNotifications, WithoutTheAgreementOnlyTheForcedSetUpRuns)
{
    resetNotificationsForTesting();
    runTask(m_store->setBool(QStringLiteral("privacyPolicyAgreed"), false));
    runTask(initNotificationsIfAgreed());
    EXPECT_FALSE(notificationsReady());
    runTask(initNotificationsIfAgreed(true));
    EXPECT_TRUE(notificationsReady());
}

TEST_F(LocalNotifications, ATapOpensTheLinkAndLogsTheId)
{
    // With the launch an hour ago the entries are due after 5 and 10 seconds.
    runTask(
        m_store->setString(QStringLiteral("appLaunchTime"), storedTimeText(m_now.addSecs(-3600))));
    schedule(Json::array({{{"id", 31}, {"title", "no link"}},
                          {{"id", 32}, {"title", "link"}, {"url", "https://x.test/p"}}}));
    // Sixty seconds is past both; the plugin's clock is a copy, so it moves without m_now. wake()
    // then makes the plugin show what is due.
    m_clock->current = m_now.toUTC().addSecs(60);
    m_plugin->wake();
    ASSERT_EQ(m_presenter->shown.size(), 2);

    // The tap on 31 comes first and must leave no trace: without a url there is neither a launch
    // nor a click event.
    m_presenter->activate(31);
    m_presenter->activate(32);
    ASSERT_TRUE(waitUntil([this]() { return !m_launcher->launched.isEmpty(); }));
    processEvents();
    EXPECT_EQ(m_launcher->launched, QList<QUrl>{QUrl(QStringLiteral("https://x.test/p"))});
    const auto clicks = eventsNamed(QStringLiteral("notification_click"));
    ASSERT_EQ(clicks.size(), 1u);
    // The event carries the id under title as well, not the entry's title.
    EXPECT_EQ(clicks[0].parameters, (QVariantMap{{QStringLiteral("id"), qint64(32)},
                                                 {QStringLiteral("title"), qint64(32)}}));
}

// At start-up the service is asked how the app was launched; a launch by a notification
// is handled as its tap, anything else does nothing.
struct LaunchCase {
    const char *name;
    std::optional<QVariantMap> details; // none: the service answers with an error
    bool opens;
};

class NotificationLaunch : public LocalNotifications,
                           public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(NotificationLaunch, IsHandledAsItsTap)
{
    // The service's side of the question, answered as this row says.
    int asked = 0;
    // A second channel with the plugin's name on the same messenger: its handler takes over the
    // questions, so the app gets the row's answer and not the plugin's.
    corvalen::toolkit::MethodChannel service(&m_registry->messenger(),
                                             QLatin1String(LocalNotificationsPlugin::kChannelName));
    service.setMethodCallHandler(
        [&](const corvalen::toolkit::MethodCall &call, corvalen::toolkit::MethodResultPtr result) {
            if (call.method != QLatin1String("getNotificationAppLaunchDetails")) {
                result->notImplemented();
                return;
            }
            ++asked;
            if (GetParam().details)
                result->success(*GetParam().details);
            else
                result->error(QStringLiteral("unavailable"), QStringLiteral("no details"));
        });
    // The task must complete in the ServiceFails row too, so the error has to be handled inside
    // it.
    ASSERT_TRUE(runTask(handleNotificationLaunch()));
    processEvents();
    EXPECT_EQ(asked, 1);
    const auto clicks = eventsNamed(QStringLiteral("notification_click"));
    if (GetParam().opens) {
        EXPECT_EQ(m_launcher->launched, QList<QUrl>{QUrl(QStringLiteral("https://x.test/launch"))});
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].parameters, (QVariantMap{{QStringLiteral("id"), qint64(41)},
                                                     {QStringLiteral("title"), qint64(41)}}));
    } else {
        EXPECT_TRUE(m_launcher->launched.isEmpty());
        EXPECT_TRUE(clicks.empty());
    }
}

const QVariantMap kTapped{{QStringLiteral("id"), 41},
                          {QStringLiteral("payload"), QStringLiteral("https://x.test/launch")}};

// NotByANotification carries a full response, so the flag alone decides there. WithAnEmptyPayload
// has both flag and response, yet without a link nothing is launched or logged.
INSTANTIATE_TEST_SUITE_P(
    Launches, NotificationLaunch,
    ::testing::Values(LaunchCase{"ByANotification",
                                 QVariantMap{{QStringLiteral("didNotificationLaunchApp"), true},
                                             {QStringLiteral("notificationResponse"), kTapped}},
                                 true},
                      LaunchCase{"NotByANotification",
                                 QVariantMap{{QStringLiteral("didNotificationLaunchApp"), false},
                                             {QStringLiteral("notificationResponse"), kTapped}},
                                 false},
                      LaunchCase{"WithoutAResponse",
                                 QVariantMap{{QStringLiteral("didNotificationLaunchApp"), true}},
                                 false},
                      LaunchCase{"WithAnEmptyPayload",
                                 QVariantMap{{QStringLiteral("didNotificationLaunchApp"), true},
                                             {QStringLiteral("notificationResponse"),
                                              QVariantMap{{QStringLiteral("id"), 41},
                                                          {QStringLiteral("payload"), QString()}}}},
                                 false},
                      LaunchCase{"ServiceFails", std::nullopt, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct NumericIdCase {
    const char *label;
    const char16_t *text;
    // The result stays below this; for ab the digits 9798 leave 1 when divided by 97.
    qint64 bound;
    qint64 expected;
    int repeat = 1; // the text this many times over
};

class LocalNotificationsNumericId : public ::testing::TestWithParam<NumericIdCase> {};

// The decimal codes of the UTF-16 units are joined into runs and the runs are summed. For hello,
// 104, 101, 108 and 108 make 104101108108, which fills the run; the o adds 111, giving
// 104101108219, and dividing by 2147483648 leaves 1021893115. A character outside the basic plane
// counts as two units: 55357 and 56832 join to 5535756832, which leaves 1240789536.
TEST_P(LocalNotificationsNumericId, FollowsTheDigitRuns)
{
    EXPECT_EQ(numericIdOf(QString::fromUtf16(GetParam().text).repeated(GetParam().repeat),
                          GetParam().bound),
              GetParam().expected);
}

// "hello" fills a twelve-digit run after its fourth letter; three U+FFFF make a run of
// fifteen digits (655356553565535), which the run mask cuts to 4445669922143. The masks keep
// the low 31 bits, so only a bound above them shows what they cut, and a mask shows only
// through the bits at its edge. "\u50c5\u4e2d\u6587" runs to 206772001325991, whose bits
// 42 and 43 are both set: a run mask of 42 or 44 bits answers otherwise than the 43 bits
// kept (4461861815207). 758 such runs, each so cut, sum to 3382091255926906, whose bits 50
// and 51 are both set: a sum mask of 50 or 52 bits answers otherwise than the 51 bits kept
// (1130291442241658). Three U+FFFF cannot tell a 44-bit run mask: their bit 43 is clear.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalNotificationsNumericId,
    ::testing::Values(
        NumericIdCase{"empty", u"", kNotificationIdBound, 0},
        NumericIdCase{"oneLetter", u"a", kNotificationIdBound, 97},
        NumericIdCase{"twoLetters", u"ab", kNotificationIdBound, 9798},
        NumericIdCase{"smallBound", u"ab", 97, 1},
        NumericIdCase{"fullRun", u"hello", kNotificationIdBound, 1021893115},
        NumericIdCase{"chinese", u"\u4e2d", kNotificationIdBound, 20013},
        NumericIdCase{"accent", u"\u00e9", kNotificationIdBound, 233},
        NumericIdCase{"surrogatePair", u"\U0001F600", kNotificationIdBound, 1240789536},
        NumericIdCase{"maskedRunUnderTheIdBound", u"\uffff\uffff\uffff", kNotificationIdBound,
                      378770783},
        NumericIdCase{"maskedRunOfMaxUnits", u"\uffff\uffff\uffff", qint64(1) << 62, 4445669922143},
        NumericIdCase{"maskedRun", u"\u50c5\u4e2d\u6587", qint64(1) << 62, 4461861815207},
        NumericIdCase{"maskedSum", u"\u50c5\u4e2d\u6587", qint64(1) << 62, 1130291442241658, 758},
        NumericIdCase{"alphabet", u"abcdefghijklmnopqrstuvwxyz", kNotificationIdBound, 1446303412}),
    [](const ::testing::TestParamInfo<NumericIdCase> &i) { return std::string(i.param.label); });

} // namespace localnotifications_test
