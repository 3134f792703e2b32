// Desktop notifications over a private session bus, with the notification service's
// stand-in: what reaches the service, and a click coming back to the app as a tap.
#include <memory>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/foundation/servertime.h"
#include "app/shell/localnotifications.h"
#include "app/shell/registry.h"
#include "platform/bundle/appbundle.h"
#include "platform/plugins/dbusnotificationpresenter.h"
#include "platform/plugins/fakeurllaunchersource.h"
#include "platform/plugins/urllauncherplugin.h"
#include "tests/app/service/api_env.h"
#include "tests/host/testregistry.h"
#include "tests/support/buildpaths.h"

namespace notifications_bus_test {

using namespace corvalen::app;
using namespace corvalen::testing;
using corvalen::platform::DBusNotificationPresenter;
using corvalen::platform::LocalNotificationsPlugin;

class NotificationsBus : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(m_dir.isValid());
        m_records = m_dir.filePath(QStringLiteral("notifications.jsonl"));
    }

    void TearDown() override
    {
        resetNotificationsForTesting();
        // The app's pointer to the messenger is cleared before the registry that owns the
        // messenger is destroyed.
        setAppMessenger(nullptr);
        m_registry.reset();
        if (m_standin.state() != QProcess::NotRunning) {
            m_standin.kill();
            m_standin.waitForFinished(5000);
        }
        ApiEnv::TearDown();
    }

    void startStandin(const QStringList &options = {})
    {
        m_standin.start(corvalen::testing::binDir() + QStringLiteral("/notification-standin"),
                        QStringList{m_records} + options);
        ASSERT_TRUE(m_standin.waitForStarted(5000));
        // A started process has not yet claimed its name on the bus, and a notification sent
        // before that would find no service. A failed assertion here leaves just this helper, not
        // the calling test.
        ASSERT_TRUE(waitUntil([]() {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                QLatin1String(DBusNotificationPresenter::kService));
        }));
    }

    // Reads the whole file anew and returns the lines for one call, in the order written. A
    // missing file gives an empty list.
    std::vector<Json> records(const char *call) const
    {
        std::vector<Json> out;
        QFile file(m_records);
        if (!file.open(QIODevice::ReadOnly))
            return out;
        while (!file.atEnd()) {
            // Parsing with exceptions off turns a line that is still being written into a
            // discarded value, which is no object and is skipped; a later read finds it whole.
            const Json line = Json::parse(file.readLine().toStdString(), nullptr, false);
            if (line.is_object() && line.value("call", "") == call)
                out.push_back(line);
        }
        return out;
    }

    // Passes with more records than asked for, so a test that needs an exact number has to check
    // the size itself.
    bool waitForRecords(const char *call, size_t count)
    {
        return waitUntil([&]() { return records(call).size() >= count; });
    }

    void invokeDefault(uint serverId)
    {
        QDBusInterface control(QLatin1String(DBusNotificationPresenter::kService),
                               QLatin1String(DBusNotificationPresenter::kPath),
                               QStringLiteral("org.corvalen.NotificationStandin"));
        const QDBusMessage reply =
            control.call(QStringLiteral("InvokeAction"), serverId, QStringLiteral("default"));
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    QTemporaryDir m_dir;
    QString m_records;
    QProcess m_standin;
    std::unique_ptr<TestRegistry> m_registry;
};

TEST_F(NotificationsBus, ShowReplaceAndCloseReachTheService)
{
    startStandin();
    DBusNotificationPresenter presenter;
    presenter.show(7, QStringLiteral("Title"), QStringLiteral("Body"));
    ASSERT_TRUE(waitForRecords("Notify", 1));
    const Json first = records("Notify").front();
    EXPECT_EQ(first["summary"], "Title");
    EXPECT_EQ(first["body"], "Body");
    // Zero tells the service that this is a new notification and replaces none.
    EXPECT_EQ(first["replaces_id"], 0);
    EXPECT_EQ(first["actions"], Json::array({"default", ""}));

    // Only once the service has named its id can a second show replace the first.
    ASSERT_TRUE(waitUntil([&]() { return presenter.isShowing(7); }));
    presenter.show(7, QStringLiteral("Again"), QStringLiteral("Body 2"));
    ASSERT_TRUE(waitForRecords("Notify", 2));
    EXPECT_EQ(records("Notify")[1]["replaces_id"], first["id"]);

    presenter.close(7);
    ASSERT_TRUE(waitForRecords("CloseNotification", 1));
    // The app closes its own id 7, and the presenter must translate that to the id the service
    // recorded for the first show.
    EXPECT_EQ(records("CloseNotification").front()["id"], first["id"]);
}

struct MarkupRow {
    const char *name;
    bool serviceReadsMarkup;
    const char *sentBody;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const MarkupRow &row, std::ostream *out)
{
    *out << row.name;
}

class NotificationsMarkup : public NotificationsBus,
                            public ::testing::WithParamInterface<MarkupRow> {};

// A server's text shows as written: where the desktop reads markup in the body, "<" and "&"
// go escaped. The notification carries the bundle's icon.
TEST_P(NotificationsMarkup, TheBodyShowsAsWrittenWithTheAppsIcon)
{
    const MarkupRow &row = GetParam();
    startStandin(row.serviceReadsMarkup ? QStringList{QStringLiteral("--body-markup")}
                                        : QStringList{});
    const QString bundle = corvalen::testing::bundleDir();
    ASSERT_TRUE(QFile::exists(bundle + QStringLiteral("/assets/images/icon.png")));
    // The bundle root is changed just while the presenter is constructed. Both shows come after it
    // is put back and still carry the bundle's icon, so the presenter must settle the icon in its
    // constructor.
    const QString savedRoot = corvalen::platform::AppBundle::instance().executableDir();
    corvalen::platform::AppBundle::instance().setRoot(bundle);
    DBusNotificationPresenter presenter;
    corvalen::platform::AppBundle::instance().setRoot(savedRoot);
    presenter.show(4, QStringLiteral("Fish & <chips>"),
                   QStringLiteral("Fish & <b>chips</b> for 1 < 2"));
    // The second show checks that the answer about markup is remembered: the body is escaped by
    // the same rule, with no second capabilities call.
    presenter.show(5, QStringLiteral("Second"), QStringLiteral("a&b"));
    ASSERT_TRUE(waitForRecords("Notify", 2));
    const auto shown = records("Notify");
    EXPECT_EQ(records("GetCapabilities").size(), 1u) << "asked once, before the first";
    EXPECT_EQ(shown[0]["summary"], "Fish & <chips>") << "the summary is plain text in any case";
    EXPECT_EQ(shown[0]["body"], row.sentBody);
    EXPECT_EQ(shown[1]["body"], row.serviceReadsMarkup ? "a&amp;b" : "a&b");
    // The icon is sent as a file URL, not as a plain path.
    const std::string icon = QUrl::fromLocalFile(bundle + QStringLiteral("/assets/images/icon.png"))
                                 .toString()
                                 .toStdString();
    EXPECT_EQ(shown[0]["app_icon"], icon);
    EXPECT_EQ(shown[1]["app_icon"], icon);
}

// Both rows send the same text. With markup the ampersand and the angle brackets arrive escaped,
// and without it the body arrives unchanged.
INSTANTIATE_TEST_SUITE_P(
    Services, NotificationsMarkup,
    ::testing::Values(MarkupRow{"ReadsMarkup", true,
                                "Fish &amp; &lt;b&gt;chips&lt;/b&gt; for 1 &lt; 2"},
                      MarkupRow{"PlainText", false, "Fish & <b>chips</b> for 1 < 2"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NotificationsBus, AClickThatOvertakesTheShowsReplyStillCounts)
{
    startStandin({QStringLiteral("--click-on-notify")});
    DBusNotificationPresenter presenter;
    QList<qint64> activated;
    presenter.onActivated = [&activated](qint64 id) { activated.append(id); };
    presenter.show(5, QStringLiteral("Title"), QStringLiteral("Body"));
    ASSERT_TRUE(waitUntil([&]() { return presenter.isShowing(5); }));
    // Runs what is still queued, so a click reported twice would show as a second 5 in the list.
    corvalen::testing::processEvents();
    EXPECT_EQ(activated, QList<qint64>{5});
}

TEST_F(NotificationsBus, WithoutTheServiceTheFallbackShowsIt)
{
    DBusNotificationPresenter presenter;
    QStringList fallen;
    presenter.fallback = [&fallen](const QString &title, const QString &body) {
        fallen << title << body;
    };
    presenter.show(3, QStringLiteral("Title"), QStringLiteral("Body"));
    ASSERT_TRUE(waitUntil([&]() { return !fallen.isEmpty(); }));
    EXPECT_EQ(fallen, (QStringList{QStringLiteral("Title"), QStringLiteral("Body")}));
}

TEST_F(NotificationsBus, AClickOpensTheUrlAndLogsOnlyWhenThereIsOne)
{
    startStandin();
    // Held by the fixture rather than the test, so it lives until TearDown has reset the
    // notifications and cleared the messenger.
    m_registry = std::make_unique<TestRegistry>();
    LocalNotificationsPlugin::registerWith(
        *m_registry, std::make_shared<DBusNotificationPresenter>(),
        std::make_shared<corvalen::platform::SystemNotificationClock>());
    auto launcher = std::make_shared<corvalen::platform::FakeUrlLauncherSource>();
    corvalen::platform::UrlLauncherPlugin::registerWith(*m_registry, launcher);
    setAppMessenger(&m_registry->messenger());

    // The app's clock a minute behind: its immediate entries are due at once.
    const QDateTime appNow = QDateTime::currentDateTime().addSecs(-60);
    // The lambda returns a captured time, so the app's clock stands still for the whole test.
    setNotificationClockForTesting([appNow]() { return appNow; });
    // The launch time is stored an hour before the app's clock, and must be in place before the
    // entries are scheduled.
    runTask(
        m_store->setString(QStringLiteral("appLaunchTime"), storedTimeText(appNow.addSecs(-3600))));
    runTask(initNotificationsIfAgreed(true));
    ASSERT_TRUE(notificationsReady());
    const Json list =
        Json::array({{{"id", 1}, {"title", "plain"}},
                     {{"id", 2}, {"title", "linked"}, {"url", "https://x.test/offer"}}});
    // The list goes in as JSON text inside the config, hence dump, and not as a nested array.
    RemoteConfig::shared().setRemoteConfig(Json{{"config", {{"notification_list", list.dump()}}}},
                                           QStringLiteral("en"));
    runTask(scheduleConfiguredNotifications());
    ASSERT_TRUE(waitForRecords("Notify", 2));
    const auto shown = records("Notify");
    ASSERT_EQ(shown[0]["summary"], "plain");
    ASSERT_EQ(shown[1]["summary"], "linked");

    // The entry without a URL is clicked first, so by the time the linked one has launched, a
    // wrong launch or log entry from the plain one has had its chance to appear.
    invokeDefault(shown[0]["id"].get<uint>());
    invokeDefault(shown[1]["id"].get<uint>());
    ASSERT_TRUE(waitUntil([&]() { return !launcher->launched.isEmpty(); }));
    corvalen::testing::processEvents();
    EXPECT_EQ(launcher->launched, QList<QUrl>{QUrl(QStringLiteral("https://x.test/offer"))});
    const auto clicks = eventsNamed(QStringLiteral("notification_click"));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].parameters.value(QStringLiteral("id")).toLongLong(), 2);
    // The title parameter carries the number 2 as well, not the text; "linked" would convert to 0
    // here.
    EXPECT_EQ(clicks[0].parameters.value(QStringLiteral("title")).toLongLong(), 2);
}

} // namespace notifications_bus_test
