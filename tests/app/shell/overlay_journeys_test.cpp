// The order of overlays in the whole app against the demo service and its own content (its
// ads and its home tour), in both brands: the start-up sequence from the real splash page,
// the real router, the user's taps. A watcher samples the root navigator throughout and
// fails the test whenever an ad or a tour is drawn over a dialog or sheet, or an ad and a
// tour are up together. Grabs of each case go to test-artefacts/journeys.
#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/connection/connecttoggle.h"
#include "app/content/adpopup.h"
#include "app/content/adview.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/adselection.h"
#include "app/content/state/imageloader.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/foundation/userrecord.h"
#include "app/shell/deeplink.h"
#include "app/shell/homepage.h"
#include "app/shell/localnotifications.h"
#include "app/shell/splashsequence.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/pagetour.h"
#include "app/ui/touroverlay.h"
#include "platform/appframework/fakeapplifecycle.h"
#include "platform/plugins/fakelocalnotifications.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/app/shell/startup_fixture.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace std::chrono_literals;
using corvalen::testing::AppInstallation;
using corvalen::testing::AppRootFixture;
using corvalen::testing::FakeVpnHost;
using corvalen::testing::processEvents;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;
namespace app = corvalen::app;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kJourneyLimit = 15s;

// Samples, every few milliseconds, what the root navigator draws: an overlay entry (ad or
// tour) stacked above a dialog or sheet, or an ad entry and a tour entry up together.
class OverlayWatcher {
public:
    explicit OverlayWatcher(corvalen::toolkit::Navigator *root)
        : m_root(root)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this]() { sample(); });
        m_timer.start();
    }
    QStringList faults;
    QStringList kindsSeen;

    void sample()
    {
        if (!m_root)
            return;
        const QObjectList stack = m_root->children();
        bool ad = false;
        bool tour = false;
        for (auto *entry : m_root->overlays()) {
            QWidget *w = entry->widget();
            if (!w || !w->isVisible())
                continue;
            ad = ad || entry->kind() == corvalen::toolkit::OverlayKind::Ad;
            tour = tour || entry->kind() == corvalen::toolkit::OverlayKind::Tour;
            note(QString::fromLatin1(corvalen::toolkit::overlayKindName(entry->kind())));
            for (auto *route : m_root->routes()) {
                if (!route->isPopup() || !route->container() || !route->container()->isVisible())
                    continue;
                if (stack.indexOf(w) > stack.indexOf(route->container()))
                    faults << QStringLiteral("%1 over the dialog %2")
                                  .arg(QLatin1String(
                                           corvalen::toolkit::overlayKindName(entry->kind())),
                                       route->page() ? route->page()->objectName() : QString());
            }
        }
        if (ad && tour)
            faults << QStringLiteral("an ad and a tour at once");
    }

private:
    void note(const QString &kind)
    {
        if (!kindsSeen.contains(kind))
            kindsSeen << kind;
    }
    QPointer<corvalen::toolkit::Navigator> m_root;
    QTimer m_timer;
};

struct Journey {
    const char *brand;
};

class JourneyBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearActionContentCallsForTesting();
        resetAdsForTesting();
        resetToursForTesting();
        NetworkImageLoader::shared().clear();
        adTimings().second = 40ms;
    }

    void TearDown() override
    {
        m_watcher.reset();
        m_app.reset();
        processEvents();
        splashTimings() = SplashTimings{};
        setSplashSequenceEnabled(false);
        adTimings() = AdTimings{};
        resetAdsForTesting();
        resetToursForTesting();
        NetworkImageLoader::shared().clear();
    }

    virtual QString brand() const { return QStringLiteral("corvalen"); }

    // The demo service with `arguments`, then the start-up from the splash page.
    void launch(const QStringList &arguments = {})
    {
        m_demo = std::make_unique<corvalen::demo::DemoService>(arguments);
        ASSERT_NE(m_demo->listen(0), 0);
        auto &settings = corvalen::platform::Settings::instance();
        settings.setForTesting("api_hosts", Json::array({m_demo->baseUrl().toStdString()}));
        settings.setForTesting("pointer_pages", Json::array());
        settings.setForTesting("channel_default_hosts", Json::object());
        setHelperModeForTesting(false);
        resetNotificationsForTesting();
        splashTimings() = SplashTimings{};
        initialDeepLink() = QStringLiteral("/");
        setSplashSequenceEnabled(true);
        m_notificationsChannel.setMethodCallHandler(
            [this](const corvalen::toolkit::MethodCall &call,
                   corvalen::toolkit::MethodResultPtr result) {
                m_notifications.handleMethodCall(call, std::move(result));
            });
        if (brand() != QLatin1String("corvalen"))
            m_install.prefs->values["app"] = brand().toStdString();
        ASSERT_TRUE(runTask(registerServices()));
        if (m_signedIn) {
            ASSERT_TRUE(runTask(storeDemoUser()));
        }
        m_launchShowsBefore = adShows(QStringLiteral("launch"));
        m_app = std::make_unique<AppRootFixture>(brand(), false);
        m_watcher = std::make_unique<OverlayWatcher>(m_app->root->rootNavigator());
    }

    // A returning user: the policy agreed and the home tour seen.
    void returning()
    {
        m_install.prefs->values["privacyPolicyAgreed"] = true;
        m_install.prefs->values["tours"] = R"({"home": ["101", "102", "111", "112"]})";
    }

    static QCoro::Task<void> storeDemoUser()
    {
        const Json user = {{"data",
                            {{"status", "ok"},
                             {"uid", corvalen::demo::kDemoUserUid},
                             {"name", corvalen::demo::kDemoUserName},
                             {"token", corvalen::demo::kDemoUserToken},
                             {"type", "vip"},
                             {"end_time", "2099-01-01 00:00:00"}}}};
        UserRecord record = userFromStoredJson(user);
        record.token = QString::fromLatin1(corvalen::demo::kDemoUserToken);
        record.uid = QString::fromLatin1(corvalen::demo::kDemoUserUid);
        record.name = QString::fromLatin1(corvalen::demo::kDemoUserName);
        co_await writeSecure(QStringLiteral("user"),
                             QString::fromStdString(userToJson(record).dump()));
    }

    bool waitForHome() const
    {
        return waitUntil(
            [&] {
                return startupDone().isCompleted() &&
                       m_app->router().location() == QLatin1String("/");
            },
            kJourneyLimit);
    }

    corvalen::toolkit::Navigator *root() const { return m_app->root->rootNavigator(); }

    corvalen::toolkit::Page *topDialog() const
    {
        auto *route = root()->currentRoute();
        return route && route->isPopup() ? route->page() : nullptr;
    }

    AlertDialogBox *waitForAlert(const QString &title) const
    {
        AlertDialogBox *found = nullptr;
        waitUntil(
            [&] {
                found = qobject_cast<AlertDialogBox *>(topDialog());
                return found && found->options().title == title;
            },
            kJourneyLimit);
        return found && found->options().title == title ? found : nullptr;
    }

    QList<corvalen::toolkit::OverlayEntry *> entries(corvalen::toolkit::OverlayKind kind) const
    {
        QList<corvalen::toolkit::OverlayEntry *> out;
        for (auto *entry : root()->overlays())
            if (entry->kind() == kind && entry->isInserted())
                out << entry;
        return out;
    }

    // Lets the start-up's own content (the launch ad) come and go.
    void settle()
    {
        // The launch content waits for the ads; its popup closes itself.
        EXPECT_TRUE(waitUntil(
            [&] {
                return adShows(QStringLiteral("launch")) > m_launchShowsBefore &&
                       entries(corvalen::toolkit::OverlayKind::Ad).isEmpty() &&
                       root()->waitingOverlays() == 0 && !isRegionShowing(QStringLiteral("launch"));
            },
            kJourneyLimit))
            << "the launch ad came and went";
        for (int i = 0; i < 10; ++i)
            processEvents();
    }

    // The widget drawn at the middle of the window belongs to `page`.
    bool onTop(QWidget *page) const
    {
        for (QWidget *w = m_app->window.childAt(m_app->window.rect().center()); w;
             w = w->parentWidget())
            if (w == page)
                return true;
        return false;
    }

    int adShows(const QString &region) const
    {
        int n = 0;
        for (const auto &e : m_install.analytics->events)
            n += e.name == QLatin1String("ad_display") &&
                 e.parameters.value(QStringLiteral("region")) == region;
        return n;
    }

    void shot(const QString &name)
    {
        processEvents();
        const QString dir = corvalen::testing::artefactsDir(QStringLiteral("journeys"));
        QDir().mkpath(dir);
        m_app->window.grab().save(dir + QLatin1Char('/') + name + QLatin1Char('_') + brand() +
                                  QStringLiteral(".png"));
    }

    QWidget *find(const char *name) const
    {
        return m_app->window.findChild<QWidget *>(QLatin1String(name));
    }

    // The process ends and a new one starts over the same stored preferences: every
    // process-wide counter starts again, what was stored stays.
    void restart()
    {
        m_watcher.reset();
        m_app.reset();
        processEvents();
        m_demo.reset();
        AppInstallation::resetProcessState();
        RemoteConfig::shared().resetForTesting();
        TranslationStore::shared().resetForTesting();
        resetAdsForTesting();
        resetToursForTesting();
        resetStartupDoneForTesting();
        app::setAppMessenger(&m_install.messenger);
        launch();
    }

    AppInstallation m_install;
    FakeVpnHost m_vpnHost{&m_install.messenger};
    corvalen::platform::LocalNotificationsPlugin m_notifications{
        std::make_shared<corvalen::platform::FakeNotificationPresenter>(),
        std::make_shared<corvalen::platform::FakeNotificationClock>()};
    corvalen::toolkit::MethodChannel m_notificationsChannel{
        &m_install.messenger,
        QLatin1String(corvalen::platform::LocalNotificationsPlugin::kChannelName)};
    std::unique_ptr<corvalen::demo::DemoService> m_demo;
    std::unique_ptr<AppRootFixture> m_app;
    std::unique_ptr<OverlayWatcher> m_watcher;
    bool m_signedIn = false;
    int m_launchShowsBefore = 0;
    // The application's state, moved by the test (a return to the window, a tray "Show").
    corvalen::platform::FakeAppLifecycle m_lifecycle{
        corvalen::platform::AppLifecycleState::Resumed};
};

class OverlayJourneys : public JourneyBase, public ::testing::WithParamInterface<Journey> {
protected:
    QString brand() const override { return QString::fromLatin1(GetParam().brand); }
};

TEST_P(OverlayJourneys, TheFirstLaunchShowsTheHomeTourOnceAfterThePrivacyDialog)
{
    launch();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ConfirmDialog *>(topDialog()) != nullptr; },
                          kJourneyLimit));
    shot(QStringLiteral("first_launch_privacy"));
    EXPECT_TRUE(entries(corvalen::toolkit::OverlayKind::Tour).isEmpty())
        << "no tour before the policy";
    // A person reads the policy for a while: the content has arrived by the time they agree.
    ASSERT_TRUE(
        waitUntil([] { return !adsForRegion(QStringLiteral("launch")).isEmpty() && toursLoaded(); },
                  kJourneyLimit));
    // Its launch ad lives for 8 units, here about a second.
    adTimings().second = 120ms;
    auto *policy = qobject_cast<ConfirmDialog *>(topDialog());
    QTest::mouseClick(policy->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForHome());

    // The home tour, once the launch ad is gone: every step's ring over its target.
    ASSERT_TRUE(waitUntil([&] { return currentTourOverlay() != nullptr; }, kJourneyLimit));
    QPointer<TourOverlay> tour = currentTourOverlay();
    EXPECT_EQ(adShows(QStringLiteral("launch")), 1) << "the launch ad came first";
    EXPECT_EQ(entries(corvalen::toolkit::OverlayKind::Ad).size(), 0) << "and had gone";
    EXPECT_EQ(topDialog(), nullptr);
    ASSERT_EQ(tour->stepCount(), 3);
    const QColor accent = QColor::fromRgba(brandTheme()->accent());
    const QStringList targets =
        brand() == QLatin1String("ruvo")
            ? QStringList{QStringLiteral("connect_ring"), QStringLiteral("web_search_bar"),
                          QStringLiteral("side_navigation")}
            : QStringList{QStringLiteral("connect_ring"), QStringLiteral("node_selector"),
                          QStringLiteral("home_menu_button")};
    for (int step = 0; step < tour->stepCount(); ++step) {
        ASSERT_TRUE(
            waitUntil([&] { return tour && tour->currentStep() == step && tour->hasPicture(); },
                      kJourneyLimit));
        processEvents();
        QWidget *target = find(targets[step].toLatin1().constData());
        ASSERT_NE(target, nullptr) << targets[step].toStdString();
        const QRect box(target->mapTo(&m_app->window, QPoint(0, 0)), target->size());
        const QImage grab = m_app->window.grab().toImage();
        // Just outside the target, above its middle, the ring is drawn in the accent.
        bool ring = false;
        for (int y = std::max(0, box.top() - 14); y < box.top() + 6 && !ring; ++y) {
            const QColor c = grab.pixelColor(box.center().x(), std::max(0, y));
            ring = std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                       std::abs(c.blue() - accent.blue()) <
                   40;
        }
        EXPECT_TRUE(ring) << "step " << step + 1 << " rings " << targets[step].toStdString();
        shot(QStringLiteral("first_launch_tour_%1").arg(step + 1));
        QTest::mouseClick(tour->nextButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntil([&] { return tour.isNull() || !tour->isVisible(); }, kJourneyLimit));

    // Once: the home page opened again asks, and nothing shows.
    m_app->router().go(QStringLiteral("/setting"));
    processEvents();
    m_app->router().go(QStringLiteral("/"));
    for (int i = 0; i < 10; ++i)
        processEvents();
    EXPECT_TRUE(entries(corvalen::toolkit::OverlayKind::Tour).isEmpty());
    EXPECT_TRUE(m_watcher->faults.isEmpty())
        << m_watcher->faults.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(m_watcher->kindsSeen.contains(QStringLiteral("tour")));
}

// The demo's content in a folder of its own, with no ad for the region "launch".
QString contentWithoutLaunchAd(const QTemporaryDir &dir)
{
    const QString from =
        corvalen::testing::sourceDir() + QStringLiteral("/tools/demo-service/webcontents");
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString to = dir.filePath(QDir(from).relativeFilePath(file));
        QDir().mkpath(QFileInfo(to).path());
        QFile::copy(file, to);
    }
    for (const char *language : {"en", "zh_hans"}) {
        const QString path =
            dir.filePath(QStringLiteral("ads.%1.json").arg(QLatin1String(language)));
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        Json ads = Json::parse(in.readAll().toStdString());
        in.close();
        for (Json &ad : ads) {
            QStringList regions =
                QString::fromStdString(ad.value("field_region", "")).split(QLatin1Char('|'));
            regions.removeAll(QStringLiteral("launch"));
            ad["field_region"] = regions.join(QLatin1Char('|')).toStdString();
        }
        QFile out(path);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(QByteArray::fromStdString(ads.dump()));
    }
    return dir.path();
}

// The review's first launch: nothing else shows after the policy, and the home page opens
// on tours that have long arrived. Its tour is weighed once the navigation has settled.
TEST_P(OverlayJourneys, TheFirstLaunchWithoutALaunchAdShowsTheHomeTourAsWell)
{
    QTemporaryDir content;
    ASSERT_TRUE(content.isValid());
    launch({QStringLiteral("--web-contents"), contentWithoutLaunchAd(content)});
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ConfirmDialog *>(topDialog()) != nullptr; },
                          kJourneyLimit));
    ASSERT_TRUE(waitUntil([] { return toursLoaded(); }, kJourneyLimit));
    auto *policy = qobject_cast<ConfirmDialog *>(topDialog());
    QTest::mouseClick(policy->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForHome());
    ASSERT_TRUE(waitUntil([&] { return currentTourOverlay() != nullptr; }, kJourneyLimit));
    EXPECT_EQ(adShows(QStringLiteral("launch")), 0);
    EXPECT_EQ(currentTourOverlay()->stepCount(), 3);
    shot(QStringLiteral("first_launch_without_launch_ad_tour"));
    EXPECT_TRUE(m_watcher->faults.isEmpty())
        << m_watcher->faults.join(QStringLiteral("; ")).toStdString();
}

TEST_P(OverlayJourneys, AConnectWithNoLocationShowsOnlyTheNoLocationDialog)
{
    returning();
    m_signedIn = true;
    launch();
    ASSERT_TRUE(waitForHome());
    settle();
    auto *home = qobject_cast<HomePage *>(find("home_page"));
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(waitUntil([&] { return home->toggle()->debounceOver(); }));
    auto *connect = qobject_cast<QAbstractButton *>(find("connect_button"));
    ASSERT_NE(connect, nullptr);
    connect->click();
    AlertDialogBox *dialog = waitForAlert(translate(QStringLiteral("no_location_title")));
    ASSERT_NE(dialog, nullptr);
    for (int i = 0; i < 20; ++i)
        processEvents();
    EXPECT_TRUE(onTop(dialog));
    EXPECT_TRUE(entries(corvalen::toolkit::OverlayKind::Ad).isEmpty());
    shot(QStringLiteral("no_location"));
    root()->removeRoute(root()->currentRoute());
    // The connect never started: no connect ad follows the dialog either.
    EXPECT_FALSE(actionContentCalls().contains(QStringLiteral("connect")));
    ASSERT_TRUE(waitUntil([&] { return root()->waitingOverlays() == 0; }, kJourneyLimit));
    for (int i = 0; i < 10; ++i)
        processEvents();
    EXPECT_EQ(adShows(QStringLiteral("connect")), 0);
    EXPECT_TRUE(entries(corvalen::toolkit::OverlayKind::Ad).isEmpty());
    EXPECT_FALSE(m_vpnHost.methods().contains(QStringLiteral("on")));
    EXPECT_TRUE(m_watcher->faults.isEmpty())
        << m_watcher->faults.join(QStringLiteral("; ")).toStdString();
}

TEST_P(OverlayJourneys, ACheckInShowsItsResultWithNoAdOverIt)
{
    returning();
    m_signedIn = true;
    launch();
    ASSERT_TRUE(waitForHome());
    settle();
    auto *checkin = qobject_cast<QAbstractButton *>(find("check_in_button"));
    ASSERT_NE(checkin, nullptr);
    checkin->click();
    AlertDialogBox *result = waitForAlert(translate(QStringLiteral("checkin_success_title")));
    ASSERT_NE(result, nullptr);
    for (int i = 0; i < 20; ++i)
        processEvents();
    EXPECT_TRUE(onTop(result)) << result->options().title.toStdString();
    EXPECT_EQ(result->options().title, translate(QStringLiteral("checkin_success_title")));
    shot(QStringLiteral("check_in_result"));
    EXPECT_TRUE(m_watcher->faults.isEmpty())
        << m_watcher->faults.join(QStringLiteral("; ")).toStdString();
}

TEST_P(OverlayJourneys, AGuestRefusalShowsItsTextWithNoAdOverIt)
{
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    m_install.prefs->values["tours"] = R"({"home": ["101", "102", "111", "112"]})";
    launch({QStringLiteral("--guest=over limit guest")});
    ASSERT_TRUE(waitForHome());
    settle();
    auto *connect = qobject_cast<QAbstractButton *>(find("connect_button"));
    ASSERT_NE(connect, nullptr);
    connect->click();
    AlertDialogBox *trial = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            return (trial = qobject_cast<AlertDialogBox *>(topDialog())) &&
                   trial->objectName() == QLatin1String("guest_trial_dialog");
        },
        kJourneyLimit));
    auto *guest = trial->findChild<QAbstractButton *>(QStringLiteral("guest_trial"));
    ASSERT_NE(guest, nullptr);
    guest->click();
    AlertDialogBox *refused = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            return (refused = qobject_cast<AlertDialogBox *>(topDialog())) &&
                   refused->objectName() == QLatin1String("guest_failed_dialog");
        },
        kJourneyLimit));
    for (int i = 0; i < 20; ++i)
        processEvents();
    EXPECT_TRUE(onTop(refused));
    EXPECT_EQ(refused->options().message, translate(QStringLiteral("guest_mode_limit_reached")));
    shot(QStringLiteral("guest_refused"));
    // Dismissed, the refusal leaves no "thanks for trying" behind it.
    EXPECT_TRUE(actionContentCalls().contains(QStringLiteral("guest")))
        << "the guest ad was asked for";
    root()->removeRoute(root()->currentRoute());
    ASSERT_TRUE(waitUntil([&] { return root()->waitingOverlays() == 0; }, kJourneyLimit));
    for (int i = 0; i < 10; ++i)
        processEvents();
    EXPECT_EQ(adShows(QStringLiteral("guest")), 0);
    EXPECT_TRUE(entries(corvalen::toolkit::OverlayKind::Ad).isEmpty());
    EXPECT_TRUE(m_watcher->faults.isEmpty())
        << m_watcher->faults.join(QStringLiteral("; ")).toStdString();
}

// The titles the demo's content files one region's ads under, in the file's order.
QStringList demoTitles(const char *region)
{
    QFile file(corvalen::testing::sourceDir() +
               QStringLiteral("/tools/demo-service/webcontents/ads.en.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList titles;
    for (const Json &ad : Json::parse(file.readAll().toStdString()))
        if (QString::fromStdString(ad.value("field_region", ""))
                .split(QLatin1Char('|'))
                .contains(QLatin1String(region)))
            titles << QString::fromStdString(ad.value("title", ""));
    return titles;
}

enum class Step {
    Restart,          // the app ends and is started again
    Return,           // the user comes back to the window
    TrayShow,         // the window was hidden and the tray's "Show" brings it back
    InterstitialOpen, // an interstitial ad was opened (no ad of this system does it)
};

struct CounterRow {
    const char *name;
    bool storedInterstitial; // "lastInterstitialAdOpened" true from an earlier run
    std::vector<Step> steps;
    int launchShows;
    int wakeupShows;
};

void PrintTo(const CounterRow &row, std::ostream *os)
{
    *os << row.name;
}

class AdCountersOverRestarts : public JourneyBase,
                               public ::testing::WithParamInterface<CounterRow> {
protected:
    // One return to the window (or the tray's "Show" after a hide), and the wake-up ad it
    // brings, if any, has come and gone.
    void comeBack(Step step)
    {
        const int before = adShows(QStringLiteral("wakeup"));
        const QString wakeup = QStringLiteral("wakeup");
        const qsizetype askedBefore = actionContentCalls().count(wakeup);
        const QString stamp = QStringLiteral("set:appLaunchTime");
        const qsizetype stampsBefore = m_install.prefs->calls.count(stamp);
        if (step == Step::TrayShow) {
            m_lifecycle.moveTo(corvalen::platform::AppLifecycleState::Hidden);
            m_lifecycle.moveTo(corvalen::platform::AppLifecycleState::Resumed);
        } else {
            m_lifecycle.leaveAndReturn();
        }
        // The resume asks for the wake-up content, or consumes the interstitial flag, and
        // then stamps the time of the return; what an asked-for ad shows closes itself.
        ASSERT_TRUE(waitUntil([&] { return m_install.prefs->calls.count(stamp) > stampsBefore; },
                              kJourneyLimit));
        if (actionContentCalls().count(wakeup) > askedBefore)
            waitUntil([&] { return adShows(wakeup) > before; }, kJourneyLimit);
        ASSERT_TRUE(waitUntil(
            [&] {
                return entries(corvalen::toolkit::OverlayKind::Ad).isEmpty() &&
                       root()->waitingOverlays() == 0 && !isRegionShowing(QStringLiteral("wakeup"));
            },
            kJourneyLimit));
    }
};

// The launch ad, the wake-up ad at a return to the window and at the tray's "Show", over
// restarts, as their Parts count them: the launch content at every launch once the policy
// is agreed (the start-up asks for it every time), the wake-up content at every return
// unless the stored interstitial flag is set, which the app root writes false at every
// launch and a return consumes (no ad here sets it, so the wake-up ad comes at every
// return: the Part asks for that too), and each region's rotation starting again in every
// process, so every launch shows the region's first record.
TEST_P(AdCountersOverRestarts, FollowTheirPartsCounters)
{
    const CounterRow &row = GetParam();
    returning();
    if (row.storedInterstitial) {
        m_install.prefs->values["lastInterstitialAdOpened"] = true;
    }
    launch();
    ASSERT_TRUE(waitForHome());
    settle();
    auto store = corvalen::toolkit::ServiceLocator::instance().get<KeyValueStore>();
    EXPECT_EQ(store->getBool(QStringLiteral("lastInterstitialAdOpened")), false)
        << "written false at every launch";
    for (Step step : row.steps) {
        switch (step) {
        case Step::Restart:
            restart();
            ASSERT_TRUE(waitForHome());
            settle();
            break;
        case Step::InterstitialOpen:
            ASSERT_TRUE(
                runTask(corvalen::toolkit::ServiceLocator::instance().get<KeyValueStore>()->setBool(
                            QStringLiteral("lastInterstitialAdOpened"), true))
                    .value_or(false));
            break;
        case Step::Return:
        case Step::TrayShow:
            comeBack(step);
            break;
        }
    }
    EXPECT_EQ(adShows(QStringLiteral("launch")), row.launchShows);
    EXPECT_EQ(adShows(QStringLiteral("wakeup")), row.wakeupShows);
    // Every show was of the region's first record: each process's rotation starts at 0 and
    // the demo files one record per region.
    const QStringList launchTitles = demoTitles("launch");
    const QStringList wakeupTitles = demoTitles("wakeup");
    ASSERT_FALSE(launchTitles.isEmpty());
    ASSERT_FALSE(wakeupTitles.isEmpty());
    for (const auto &e : m_install.analytics->events) {
        if (e.name != QLatin1String("ad_display"))
            continue;
        const QString region = e.parameters.value(QStringLiteral("region")).toString();
        const QString title = e.parameters.value(QStringLiteral("title")).toString();
        if (region == QLatin1String("launch")) {
            EXPECT_EQ(title, launchTitles.first());
        } else if (region == QLatin1String("wakeup")) {
            EXPECT_EQ(title, wakeupTitles.first());
        }
    }
    EXPECT_TRUE(m_watcher->faults.isEmpty())
        << m_watcher->faults.join(QStringLiteral("; ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AdCountersOverRestarts,
    ::testing::Values(
        CounterRow{"launchAdAtEveryLaunch", false, {Step::Restart, Step::Restart}, 3, 0},
        CounterRow{"wakeupAtEveryReturnAndTrayShow",
                   false,
                   {Step::Return, Step::Return, Step::TrayShow},
                   1,
                   3},
        CounterRow{"storedFlagClearedByTheLaunch", true, {Step::Return}, 1, 1},
        CounterRow{"interstitialSkipsOneReturnOnly",
                   false,
                   {Step::InterstitialOpen, Step::Return, Step::Return},
                   1,
                   1},
        CounterRow{"rotationStartsAgainAfterARestart",
                   false,
                   {Step::Return, Step::Restart, Step::Return},
                   2,
                   2}),
    [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Brands, OverlayJourneys,
                         ::testing::Values(Journey{"corvalen"}, Journey{"ruvo"}),
                         [](const auto &info) { return std::string(info.param.brand); });

} // namespace
