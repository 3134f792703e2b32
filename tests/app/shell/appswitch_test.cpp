// The app and host switch of the diagnostics panel against an API service on 127.0.0.1:
// the new key everywhere (requests, theme, stored "app", secure store), its refusals, the
// search without an address, one switch at a time, and the way back after a failure.
#include <cmath>

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/foundation/securestore.h"
#include "app/foundation/userrecord.h"
#include "app/service/discovery/hostsearch.h"
#include "app/shell/appswitch.h"
#include "app/shell/diagnosticspage.h"
#include "app/ui/submitbutton.h"
#include "tests/app/service/discovery/discovery_servers.h"
#include "tests/app/shell/hostrecheck_fixture.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using Json = nlohmann::ordered_json;

namespace appswitch_test {

using namespace std::chrono_literals;

// The service's answers; every request is recorded.
struct SwitchPlan {
    std::chrono::milliseconds pingDelay{0};
    std::chrono::milliseconds configDelay{0};
    // Leaves requests for the user's accesses without an answer, so that a switch which waits for
    // them runs into its time limit.
    bool accessesHang = false;
};

std::unique_ptr<TestHttpServer> startSwitchService(std::shared_ptr<SwitchPlan> plan)
{
    // The handler holds the plan by shared_ptr and reads it at each request, so a test can still
    // change the delays after the service has started.
    return std::make_unique<TestHttpServer>([plan](const HttpRequestRecord &request) {
        HttpReplyPlan reply;
        // The answer for paths not named below, and also for the accesses when they are not meant
        // to hang.
        reply.body = R"({"status":"ok","data":{}})";
        // Compared by prefix, since the recorded path may carry a query after it.
        if (request.path.startsWith(QLatin1String("/api/v3/ping"))) {
            reply.delay = plan->pingDelay;
            reply.body = R"({"status":"ok","data":{"mark":"test"}})";
        } else if (request.path.startsWith(QLatin1String("/api/v3/configurations"))) {
            reply.delay = plan->configDelay;
            reply.body = R"({"status":"ok","data":{"status":"ok"}})";
        } else if (request.path.startsWith(QLatin1String("/api/v3/user/get"))) {
            reply.body =
                R"({"status":"ok","data":{"status":"ok","token":{"token":"tok-2"},"user":{"uid":"42","name":"rui"}}})";
        } else if (request.path.startsWith(QLatin1String("/api/v3/user/access/get")) &&
                   plan->accessesHang) {
            reply.never = true;
        }
        return reply;
    });
}

int requestsTo(const TestHttpServer &server, const char *path)
{
    return int(server.requestsTo(QLatin1String(path)).size());
}

// Gives each test its own service and a running app. The service is made before the app and
// destroyed after it, so the app never exists without the server it talks to.
class AppSwitch : public HostRecheckFixture {
protected:
    void SetUp() override
    {
        m_plan = std::make_shared<SwitchPlan>();
        m_service = startSwitchService(m_plan);
        setUpApp();
        // The timings come by reference, so these assignments change the values the switch itself
        // uses. A test may lower them further, as the one with the hanging accesses does.
        auto &t = appSwitchTimings();
        t.contextPoll = 20ms;
        t.reloadLimit = 3s;
        HostSearch::shared().setTimingsForTesting(
            {.groupLimit = 3s, .lastGroupLimit = 3s, .readyProbeLimit = 3s, .probeGrace = 1s});
    }

    void TearDown() override
    {
        // The result dialog can be up before the switch has ended. Waiting here, for at most 10 s,
        // keeps a running switch from working on an app that is being taken down.
        waitUntil([]() { return !brainSwitchRunning(); }, 10s);
        corvalen::app::detail::resetAppSwitchForTesting();
        HostRecheckFixture::TearDown();
        m_service.reset();
    }

    // The page owns the scroll area and through it the panel, so the returned pointer is good only
    // as long as the page is. Tests that touch the panel after a switch hold it in a QPointer.
    DiagnosticsPage *openPanel()
    {
        auto *page = new corvalen::toolkit::Page;
        // Needed along with the palette below: by default a child widget does not paint its window
        // colour.
        page->setAutoFillBackground(true);
        QPalette pal = page->palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(brandTheme()->panel()));
        page->setPalette(pal);
        auto *layout = new QVBoxLayout(page);
        auto *scroll = new QScrollArea(page);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *panel = new DiagnosticsPage;
        scroll->setWidget(panel);
        layout->addWidget(scroll);
        nav()->pushRoute(page);
        processEvents();
        return panel;
    }

    // Clearing first removes what the panel had filled in, so an empty text leaves the field
    // empty. The rest is sent as key presses and passes through the field as typing does.
    static void enter(QLineEdit *field, const QString &text)
    {
        field->clear();
        if (!text.isEmpty())
            QTest::keyClicks(field, text);
    }

    // Clicks the button instead of calling the switch directly, so a press during a running switch
    // meets the same checks as a user's.
    void press(DiagnosticsPage *panel)
    {
        QTest::mouseClick(panel->brainChangeButton(), Qt::LeftButton);
    }

    // The dialog is looked up at each poll, so one with another title does not end the wait. On a
    // timeout the related log lines, the requested paths and the title of the dialog shown are
    // added as failures, which tells how far the switch came.
    bool waitForAlertTitled(const QString &title, std::chrono::milliseconds limit = 10s)
    {
        if (waitUntil(
                [this, &title]() { return shownAlert() && shownAlert()->options().title == title; },
                limit))
            return true;
        QStringList paths;
        // Cuts the query off for a shorter report: "/api/v3/ping?a=1" is listed as "/api/v3/ping".
        for (const auto &r : m_service->requests())
            paths.append(r.path.section(u'?', 0, 0));
        for (const QString &line : m_install->logMessages())
            if (line.contains(QLatin1String("brain")) ||
                line.contains(QLatin1String("configuration")))
                ADD_FAILURE() << line.toStdString();
        ADD_FAILURE() << "requests: " << paths.join(u' ').toStdString() << "; dialog: "
                      << (shownAlert() ? shownAlert()->options().title.toStdString()
                                       : std::string("none"));
        return false;
    }

    // A missing key gives "<absent>", which keeps it apart from a key stored with an empty value.
    QString storedPreference(const char *key) const
    {
        return prefs()->getString(QLatin1String(key)).value_or(QStringLiteral("<absent>"));
    }

    QString registeredStoreAccount() const
    {
        return corvalen::toolkit::ServiceLocator::instance()
            .get<SecureKeyStore>()
            ->options()
            .account;
    }

    // A signed-in user in the secure store of `appKey`.
    void storeUserFor(const QString &appKey, const QString &name)
    {
        // Writes through a store object of its own, with the options of the given key, over the
        // same backing data as the app's. That way a user can be stored for a key that is not the
        // current one. The token follows the name, "ann" giving "tok-ann", while the uid is the
        // same for both.
        UserRecord record;
        record.data = Json{{"status", "ok"}};
        record.token = QStringLiteral("tok-") + name;
        record.uid = QStringLiteral("42");
        record.name = name;
        auto store = std::make_shared<corvalen::platform::FakeSecureKeyStore>(
            m_install->secure, appSecureStoreOptions(appKey));
        ASSERT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                        QString::fromStdString(userToJson(record).dump()),
                                        kSecureRetries, store)));
    }

    // Looked up at each call and not kept, since a brand switch builds a new root with models of
    // its own.
    UserModel *users() const { return corvalen::toolkit::readModel<UserModel>(m_root->root); }

    std::shared_ptr<SwitchPlan> m_plan;
    std::unique_ptr<TestHttpServer> m_service;
};

TEST_F(AppSwitch, TheSecondBrandsKeyWithALiveHostTakesOverEverything)
{
    DiagnosticsPage *panel = openPanel();
    enter(panel->state().brainUrlField(), m_service->baseUrl());
    enter(panel->state().brainAppField(), QStringLiteral("ruvo"));
    // Set only so that its removal can be seen: without a value here the later check for its
    // absence would pass whatever the switch did.
    runTask(prefs()->setBool(QStringLiteral("hideRouteModeTip"), true));
    press(panel);
    ASSERT_TRUE(waitForAlertTitled(translate(QStringLiteral("brain_change_success_title"))));

    EXPECT_EQ(appKey(), QStringLiteral("ruvo"));
    EXPECT_TRUE(brandTheme()->isSecondBrand());
    EXPECT_EQ(storedPreference("app"), QStringLiteral("ruvo"));
    EXPECT_EQ(storedPreference("host"), m_service->baseUrl());
    EXPECT_FALSE(prefs()->containsKey(QStringLiteral("hideRouteModeTip")));
    EXPECT_EQ(registeredStoreAccount(), QStringLiteral("ruvo_app_config_service"));
    EXPECT_EQ(ApiClient::shared()->currentHost(), m_service->baseUrl());
    EXPECT_EQ(m_root->router().location(), QStringLiteral("/"));

    // The re-initialisation asks the service as the new app.
    const auto config = m_service->requestsTo(QStringLiteral("/api/v3/configurations"));
    // Asserted because last() on an empty list is not allowed.
    ASSERT_FALSE(config.isEmpty());
    // The false turns exceptions off: a body that is not JSON gives a discarded value, which the
    // next check reports along with the text. The last request is read, as the one nearest to the
    // finished switch.
    const Json body = Json::parse(config.last().body.toStdString(), nullptr, false);
    ASSERT_TRUE(body.is_object()) << config.last().body.toStdString();
    EXPECT_EQ(body.value("app", std::string()), "ruvo");

    // The success mark is drawn in the second brand's amber, shaded to stand out on the
    // dialog's white (the amber itself reaches about 1.8:1 there).
    AlertDialogBox *box = shownAlert();
    ASSERT_NE(box->options().header, nullptr);
    const QImage mark = box->options().header->grab().toImage();
    // Relative luminance as WCAG defines it: each sRGB channel is made linear and then weighted,
    // so black gives 0 and white gives 1.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    bool amber = false;
    for (int y = 0; y < mark.height() && !amber; ++y)
        for (int x = 0; x < mark.width() && !amber; ++x) {
            // One pixel that meets three conditions is enough. Full opacity leaves out blended
            // edges. The hue may differ by 0.03 of the circle, about 11 degrees; greys report a
            // hue of -1 and drop out. The contrast with white has to reach 3, which means a
            // luminance of at most 0.30, since 1.05 / 0.35 = 3.
            const QColor c = mark.pixelColor(x, y);
            amber = c.alpha() == 255 &&
                    std::abs(c.hslHueF() - QColor::fromRgb(0xF8B500).hslHueF()) < 0.03 &&
                    1.05 / (luminance(c) + 0.05) >= 3.0;
        }
    EXPECT_TRUE(amber);
    EXPECT_TRUE(corvalen::toolkit::materialIconAvailable(0xE159));
    saveScreenshot(&m_root->window, QStringLiteral("brain_change_success_ruvo"));
}

TEST_F(AppSwitch, AKeyWithAnInvalidCharacterIsRefusedBeforeAnyRequest)
{
    DiagnosticsPage *panel = openPanel();
    enter(panel->state().brainUrlField(), m_service->baseUrl());
    enter(panel->state().brainAppField(), QStringLiteral("a#b"));
    press(panel);
    ASSERT_TRUE(waitForAlertTitled(translate(QStringLiteral("brain_app_invalid"))));
    EXPECT_EQ(shownAlert()->paragraphTexts(),
              QStringList{translate(QStringLiteral("invalid_character"))});
    EXPECT_FALSE(panel->state().busy());
    // Gives a request sent in spite of the refusal the chance to arrive, so that the empty list is
    // not just a look taken too early.
    processEvents();
    EXPECT_TRUE(m_service->requests().isEmpty());
    EXPECT_EQ(appKey(), QStringLiteral("corvalen"));
    saveScreenshot(&m_root->window, QStringLiteral("brain_change_invalid_key"));
}

TEST_F(AppSwitch, AnEmptyAddressSearchesShowsTheHostFoundAndForgetsTheChosenOne)
{
    // Lists the test service as the one host for the search to find. The host stored next stands
    // for an address chosen by hand, which the search has to forget.
    corvalen::platform::Settings::instance().setForTesting(
        "api_hosts", Json::array({m_service->baseUrl().toStdString()}));
    runTask(prefs()->setString(QStringLiteral("host"), QStringLiteral("http://manual.example")));
    DiagnosticsPage *panel = openPanel();
    enter(panel->state().brainUrlField(), QString());
    enter(panel->state().brainAppField(), QString());
    // The panel goes with the page when the switch goes home.
    QSignalSpy shown(panel->state().brainUrlField(), &QLineEdit::textChanged);
    // Both spies are made after the fields were emptied, so they record only what the switch
    // writes. They keep a copy of the text, which can be read even when the fields are gone.
    QSignalSpy key(panel->state().brainAppField(), &QLineEdit::textChanged);
    press(panel);
    ASSERT_TRUE(waitForAlertTitled(translate(QStringLiteral("brain_change_success_title"))));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().first().toString(), m_service->baseUrl());
    EXPECT_FALSE(prefs()->containsKey(QStringLiteral("host")));
    EXPECT_TRUE(ApiClient::shared()->hostReady());
    // An empty key is the product's.
    ASSERT_EQ(key.size(), 1);
    EXPECT_EQ(key.first().first().toString(), QStringLiteral("corvalen"));
    // The product's key is kept as no entry at all, not as "corvalen".
    EXPECT_FALSE(prefs()->containsKey(QStringLiteral("app")));
}

TEST_F(AppSwitch, PressesWhileASwitchRunsStartNoSecondOne)
{
    // The two delays hold the switch in each of its phases long enough for a press to fall into
    // it.
    m_plan->pingDelay = 300ms;
    m_plan->configDelay = 300ms;
    QPointer<DiagnosticsPage> panel = openPanel();
    enter(panel->state().brainUrlField(), m_service->baseUrl());
    press(panel);
    // Once while probing, once while the re-initialisation the probe started runs.
    press(panel);
    // The request is recorded on arrival while its answer is held back for 300 ms, so the
    // re-initialisation is still running when this wait ends.
    ASSERT_TRUE(
        waitUntil([this]() { return requestsTo(*m_service, "/api/v3/configurations") > 0; }));
    EXPECT_TRUE(panel->state().busy());
    press(panel);
    ASSERT_TRUE(waitForAlertTitled(translate(QStringLiteral("brain_change_success_title"))));
    // The requests are counted only once the switch has ended, as the dialog alone does not show
    // that nothing more is running.
    EXPECT_TRUE(waitUntil([]() { return !brainSwitchRunning(); }));
    EXPECT_EQ(requestsTo(*m_service, "/api/v3/ping"), 1);
    EXPECT_EQ(requestsTo(*m_service, "/api/v3/configurations"), 1);
}

TEST_F(AppSwitch, AFailureAfterTheStoreMovedPutsKeyThemeStoreAndAppBack)
{
    m_plan->accessesHang = true;
    // Lowered from the 3 s of the setup, so the hanging accesses fail the switch soon and well
    // within the 10 s the dialog is waited for.
    appSwitchTimings().reloadLimit = 600ms;
    // Both keys need a user: "ann" has to come back after the failure, and "rui" gives the new key
    // a user whose accesses are asked for.
    storeUserFor(QStringLiteral("corvalen"), QStringLiteral("ann"));
    storeUserFor(QStringLiteral("ruvo"), QStringLiteral("rui"));
    ASSERT_TRUE(runTask(users()->restoreUser()));
    ASSERT_TRUE(users()->user());
    ASSERT_EQ(users()->user()->name, QStringLiteral("ann"));

    // The new key's theme builds every page again, the panel among them.
    QPointer<DiagnosticsPage> panel = openPanel();
    enter(panel->state().brainUrlField(), m_service->baseUrl());
    enter(panel->state().brainAppField(), QStringLiteral("ruvo"));
    press(panel);
    ASSERT_TRUE(waitForAlertTitled(translate(QStringLiteral("brain_change_failed_title"))));
    EXPECT_EQ(shownAlert()->paragraphTexts(),
              QStringList{translate(QStringLiteral("brain_app_invalid"))});
    // The switch had come as far as the accesses of the new key's user.
    EXPECT_GT(requestsTo(*m_service, "/api/v3/user/access/get"), 0);

    // Key, theme, secure store and stored preference are checked one by one, since each is moved
    // separately and a way back that forgets one would leave the app between two brands.
    EXPECT_EQ(appKey(), QStringLiteral("corvalen"));
    EXPECT_FALSE(brandTheme()->isSecondBrand());
    EXPECT_EQ(registeredStoreAccount(), QStringLiteral("corvalen_app_config_service"));
    EXPECT_FALSE(prefs()->containsKey(QStringLiteral("app")));
    ASSERT_TRUE(users()->user());
    // The name is what tells the two users apart; the uid is 42 for both.
    EXPECT_EQ(users()->user()->name, QStringLiteral("ann"));
    // The panel may have gone with the rebuilt pages, and then there is no busy state left to wait
    // for. The lambda holds its own QPointer, so this is looked at afresh at each poll.
    EXPECT_TRUE(waitUntil(
        [panel]() { return !brainSwitchRunning() && (!panel || !panel->state().busy()); }));
    saveScreenshot(&m_root->window, QStringLiteral("brain_change_failed"));
}

} // namespace appswitch_test
