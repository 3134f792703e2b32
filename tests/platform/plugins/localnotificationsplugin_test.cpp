// The host's notification schedule over a recording presenter and a clock the test moves:
// wall-clock targets, hourly re-arming, one show per schedule, cancel and taps.
#include <memory>

#include <QTimeZone>

#include <gtest/gtest.h>

#include "platform/plugins/fakelocalnotifications.h"
#include "tests/host/testregistry.h"
#include "tests/support/runtask.h"
#include "toolkit/channel/methodchannel.h"

namespace localnotificationsplugin_test {

using namespace corvalen::platform;
using namespace corvalen::testing;
using namespace std::chrono_literals;
using corvalen::toolkit::MethodCall;
using corvalen::toolkit::MethodChannel;
using corvalen::toolkit::MethodResponse;
using corvalen::toolkit::MethodResultPtr;

// Connects the plugin to a presenter that only records and a clock that stands still until a test
// moves it. Tests talk to the plugin through its method channel, as the app does, and look at its
// state through m_plugin.
class NotificationSchedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_plugin = LocalNotificationsPlugin::registerWith(m_registry, m_presenter, m_clock);
    }

    // A call that yields no response becomes a default MethodResponse, so the caller's own checks
    // decide and no empty optional is read.
    MethodResponse call(const QString &method, const QVariantMap &arguments)
    {
        MethodChannel channel(&m_registry.messenger(),
                              QLatin1String(LocalNotificationsPlugin::kChannelName));
        return runTask(channel.invokeMethod(method, arguments)).value_or(MethodResponse{});
    }

    // Sends the target as milliseconds since the epoch. A failed ASSERT leaves only this helper,
    // so the calling test goes on.
    void scheduleAt(qint64 id, const QDateTime &at, const QString &payload = {})
    {
        const auto response = call(QStringLiteral("zonedSchedule"),
                                   {{QStringLiteral("id"), id},
                                    {QStringLiteral("title"), QStringLiteral("title %1").arg(id)},
                                    {QStringLiteral("body"), QStringLiteral("body")},
                                    {QStringLiteral("payload"), payload},
                                    {QStringLiteral("at"), at.toMSecsSinceEpoch()}});
        ASSERT_TRUE(response.isSuccess()) << response.code.toStdString();
    }

    QList<qint64> shownIds() const
    {
        QList<qint64> out;
        for (const auto &s : m_presenter->shown)
            out.append(s.id);
        return out;
    }

    // Must stay above m_clock: members are initialised in the order of declaration, and the clock
    // starts from this value.
    const QDateTime m_start = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    TestRegistry m_registry;
    std::shared_ptr<FakeNotificationPresenter> m_presenter =
        std::make_shared<FakeNotificationPresenter>();
    std::shared_ptr<FakeNotificationClock> m_clock =
        std::make_shared<FakeNotificationClock>(m_start);
    LocalNotificationsPlugin *m_plugin = nullptr;
};

// A desktop notification never starts the app here, even after one was shown and used.
TEST_F(NotificationSchedule, TheLaunchDetailsSayNoNotificationStartedTheApp)
{
    // The target equals the clock's present time, so the schedule is already due and the wake()
    // below shows it without waiting for a timer.
    scheduleAt(7, m_start, QStringLiteral("https://x.test/p"));
    m_plugin->wake();
    ASSERT_EQ(shownIds(), QList<qint64>{7});
    const auto details = call(QStringLiteral("getNotificationAppLaunchDetails"), {});
    ASSERT_TRUE(details.isSuccess()) << details.code.toStdString();
    EXPECT_EQ(details.value.toMap(),
              (QVariantMap{{QStringLiteral("didNotificationLaunchApp"), false}}));
}

TEST_F(NotificationSchedule, AFortyDayDelayFiresOnceOnTime)
{
    const QDateTime target = m_start.addDays(40);
    scheduleAt(5, target);
    // Forty days are 3,456,000,000 ms, more than a signed 32-bit number can hold (2,147,483,647).
    // The timer is armed for the cap instead, and the remaining time is looked at again on each
    // wake.
    EXPECT_EQ(m_plugin->armedFor(),
              std::optional(std::chrono::milliseconds(LocalNotificationsPlugin::kRearmCap)));

    // A short cap lets the real timer fire many times during the test. The wake() is needed to
    // re-arm it, since it was set with the long cap.
    m_plugin->setRearmCapForTesting(20ms);
    m_plugin->wake();
    const int wakes = m_plugin->wakeCount();
    // Three more wakes without a call from the test show that the timer keeps re-arming itself
    // while nothing is due.
    ASSERT_TRUE(waitUntil([&]() { return m_plugin->wakeCount() >= wakes + 3; }));
    EXPECT_TRUE(m_presenter->shown.isEmpty());

    m_clock->current = target.addSecs(-1);
    // The count is taken after the clock has moved, so the two wakes awaited here both see the
    // time one second before the target.
    const int beforeDue = m_plugin->wakeCount();
    ASSERT_TRUE(waitUntil([&]() { return m_plugin->wakeCount() >= beforeDue + 2; }));
    EXPECT_TRUE(m_presenter->shown.isEmpty());

    m_clock->current = target;
    ASSERT_TRUE(waitUntil([&]() { return !m_presenter->shown.isEmpty(); }));
    EXPECT_EQ(shownIds(), QList<qint64>{5});
    EXPECT_EQ(m_presenter->shown.front().title, QStringLiteral("title 5"));
    // Once shown, the schedule is dropped and, with none left, no timer stays armed. The extra
    // wake() confirms that nothing is shown twice.
    EXPECT_TRUE(m_plugin->schedules().isEmpty());
    EXPECT_EQ(m_plugin->armedFor(), std::nullopt);
    m_plugin->wake();
    EXPECT_EQ(shownIds(), QList<qint64>{5});
}

TEST_F(NotificationSchedule, AClockJumpShowsEachDueScheduleOnce)
{
    scheduleAt(1, m_start.addSecs(3600));
    scheduleAt(2, m_start.addSecs(7200));
    scheduleAt(3, m_start.addDays(3));
    m_clock->current = m_start.addDays(1); // a day asleep
    // One day on, the targets at one and two hours are both past and are shown in order. The
    // second wake() must add nothing, and the third schedule, still two days off, keeps the timer
    // armed at the cap.
    m_plugin->wake();
    m_plugin->wake();
    EXPECT_EQ(shownIds(), (QList<qint64>{1, 2}));
    ASSERT_EQ(m_plugin->schedules().size(), 1);
    EXPECT_EQ(m_plugin->schedules().front().id, 3);
    EXPECT_EQ(m_plugin->armedFor(),
              std::optional(std::chrono::milliseconds(LocalNotificationsPlugin::kRearmCap)));
}

// No wake() is called here: scheduling a time 30 seconds in the past must by itself lead to a
// show.
TEST_F(NotificationSchedule, APastTargetShowsAtOnce)
{
    scheduleAt(4, m_start.addSecs(-30));
    ASSERT_TRUE(waitUntil([&]() { return !m_presenter->shown.isEmpty(); }));
    EXPECT_EQ(shownIds(), QList<qint64>{4});
}

TEST_F(NotificationSchedule, TheSameIdReplacesAndCancelDropsAndCloses)
{
    scheduleAt(8, m_start.addDays(2));
    // The second call takes the place of the first, so one entry with the newer time remains and
    // the two-day target is forgotten.
    scheduleAt(8, m_start.addDays(1));
    ASSERT_EQ(m_plugin->schedules().size(), 1);
    EXPECT_EQ(m_plugin->schedules().front().at, m_start.addDays(1));

    EXPECT_TRUE(call(QStringLiteral("cancel"), {{QStringLiteral("id"), 8}}).isSuccess());
    EXPECT_TRUE(m_plugin->schedules().isEmpty());
    EXPECT_EQ(m_plugin->armedFor(), std::nullopt);
    // The list holds a single 8: cancel asks the presenter to close the notification, but
    // replacing the schedule did not.
    EXPECT_EQ(m_presenter->closed, QList<qint64>{8});
}

TEST_F(NotificationSchedule, ATapSendsTheIdAndPayloadToTheApp)
{
    QVariantMap tap;
    MethodChannel events(&m_registry.messenger(),
                         QLatin1String(LocalNotificationsPlugin::kEventChannelName));
    // The handler has to be in place before the tap, and it replies so that the plugin's call is
    // completed.
    events.setMethodCallHandler([&tap](const MethodCall &c, MethodResultPtr result) {
        if (c.method == QLatin1String("onTap"))
            tap = c.arguments.toMap();
        result->success();
    });
    scheduleAt(6, m_start, QStringLiteral("https://x.test/a"));
    m_plugin->wake();
    // The schedule has been shown and so is no longer in the plugin's list, yet its payload must
    // still arrive with the tap.
    m_presenter->activate(6);
    ASSERT_TRUE(waitUntil([&]() { return !tap.isEmpty(); }));
    EXPECT_EQ(tap, (QVariantMap{{QStringLiteral("id"), qint64(6)},
                                {QStringLiteral("payload"), QStringLiteral("https://x.test/a")}}));
}

struct BadArgumentsCase {
    const char *label;
    const char *method;
    QVariantMap arguments;
};

// Adds only the parameter interface, since TestWithParam would bring in a second ::testing::Test
// base beside the fixture's.
class NotificationScheduleArguments : public NotificationSchedule,
                                      public ::testing::WithParamInterface<BadArgumentsCase> {};

TEST_P(NotificationScheduleArguments, AreRefused)
{
    const auto response = call(QString::fromLatin1(GetParam().method), GetParam().arguments);
    EXPECT_TRUE(response.isError());
    EXPECT_EQ(response.code, QStringLiteral("argument_error"));
    EXPECT_TRUE(m_plugin->schedules().isEmpty());
}

// Each row breaks one rule. A text "1" is not converted to an id, and the wrong title comes with a
// valid id and time, so the title alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Calls, NotificationScheduleArguments,
    ::testing::Values(
        BadArgumentsCase{"noId", "zonedSchedule", {{QStringLiteral("at"), qint64(1)}}},
        BadArgumentsCase{
            "textId",
            "zonedSchedule",
            {{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("at"), qint64(1)}}},
        BadArgumentsCase{"noTime", "zonedSchedule", {{QStringLiteral("id"), 1}}},
        BadArgumentsCase{"titleNotText",
                         "zonedSchedule",
                         {{QStringLiteral("id"), 1},
                          {QStringLiteral("at"), qint64(1)},
                          {QStringLiteral("title"), 3}}},
        BadArgumentsCase{"cancelWithoutId", "cancel", {}}),
    [](const ::testing::TestParamInfo<BadArgumentsCase> &i) { return std::string(i.param.label); });

} // namespace localnotificationsplugin_test
