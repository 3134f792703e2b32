// The diagnostics panel inside a running app root: who sees it, its texts without
// translations, the pointer-page and host tests against servers on 127.0.0.1, and the
// refresh that follows running probes.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/usermodel.h"
#include "app/connection/dnsfasttest.h"
#include "app/foundation/launchparameters.h"
#include "app/service/discovery/hostsearch.h"
#include "app/shell/appswitch.h"
#include "app/shell/diagnosticspage.h"
#include "app/ui/submitbutton.h"
#include "tests/app/service/discovery/discovery_servers.h"
#include "tests/app/shell/hostrecheck_fixture.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/progressindicator.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/pointerpages.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using Json = nlohmann::ordered_json;

namespace diagnostics_test {

using namespace std::chrono_literals;

// A route holding the panel in a scroll area, as the about page holds it.
struct PanelRoute {
    // The panel sits below the page in the widget tree, through the scroll area, so both pointers
    // become invalid together once the page is deleted.
    corvalen::toolkit::Page *page = nullptr;
    DiagnosticsPage *panel = nullptr;
};

// SetUp changes process-wide settings such as the refresh period, and TearDown puts the period
// back and resets the app switch and the launch parameters, so that one test's values do not reach
// the next. Tests open a panel with openPanel(), or with buildPanel() when they must look at it
// before any event is handled.
class DiagnosticsFixture : public HostRecheckFixture {
protected:
    void SetUp() override
    {
        setUpApp(m_appKey);
        // A short period lets a test see several refresh ticks in well under a second. It is set
        // before a panel is built, because building one already starts its timer.
        diagnosticsRefreshPeriod() = 100ms;
        HostSearch::shared().setTimingsForTesting(
            {.groupLimit = 3s, .lastGroupLimit = 3s, .readyProbeLimit = 3s, .probeGrace = 1s});
    }

    void TearDown() override
    {
        // The period lives outside the fixture and would otherwise stay at 100 ms for later tests
        // in the same process.
        diagnosticsRefreshPeriod() = 3s;
        corvalen::app::detail::resetAppSwitchForTesting();
        resetLaunchParametersForTesting();
        // The base goes last, so the resets above run while the app root it set up still exists.
        HostRecheckFixture::TearDown();
    }

    // Pushing the route and handling events makes the panel visible, which labelText() depends on:
    // before that it would report every label as hidden.
    PanelRoute openPanel()
    {
        PanelRoute r = buildPanel();
        nav()->pushRoute(r.page);
        processEvents();
        return r;
    }

    // The route and its panel, not shown yet: no event has been handled since the panel was
    // built.
    PanelRoute buildPanel()
    {
        PanelRoute r;
        r.page = new corvalen::toolkit::Page;
        // Only the page paints a background. The viewport and the panel have their own fill
        // switched off below, so the brand's panel colour shows through both of them.
        r.page->setAutoFillBackground(true);
        QPalette pal = r.page->palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(brandTheme()->panel()));
        r.page->setPalette(pal);
        auto *layout = new QVBoxLayout(r.page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new QScrollArea(r.page);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        // Built without a parent; setWidget() hands it to the scroll area, which deletes it along
        // with the page.
        r.panel = new DiagnosticsPage;
        r.panel->setAutoFillBackground(false);
        scroll->setWidget(r.panel);
        layout->addWidget(scroll);
        return r;
    }

    // Returns a marker instead of failing, so a mismatch in EXPECT_EQ tells an absent label
    // ("<missing>") from one that is there but not shown ("<hidden>"). isVisible() also needs
    // every ancestor to be shown, so a panel from buildPanel() gives "<hidden>" until its route is
    // pushed.
    static QString labelText(const QWidget *panel, const QString &name)
    {
        const auto *label = panel->findChild<QLabel *>(name);
        if (!label)
            return QStringLiteral("<missing>");
        return label->isVisible() ? label->text() : QStringLiteral("<hidden>");
    }

    // The search goes through all levels below the widget, so it works on the whole panel as well
    // as on an alert box. A row without a text label is skipped, which means the list can be
    // shorter than the number of rows.
    static QStringList rowTexts(const QWidget *within)
    {
        QStringList out;
        for (const auto *row : within->findChildren<QWidget *>(QStringLiteral("host_row")))
            if (const auto *text = row->findChild<QLabel *>(QStringLiteral("host_text")))
                out.append(text->text());
        return out;
    }

    // Reads the model from the running root, so a change made here is made to the app's own user
    // state and not to a copy held by the test.
    UserModel *users() const { return corvalen::toolkit::readModel<UserModel>(m_root->root); }

    // Only the roles vary between callers; the other fields are fixed so that the record stands
    // for a signed-in user even when the role set is empty.
    void signInWithRoles(const QSet<QString> &roles)
    {
        UserRecord record;
        record.data = Json{{"status", "ok"}};
        record.token = QStringLiteral("tok-1");
        record.uid = QStringLiteral("42");
        record.name = QStringLiteral("ann");
        record.roles = roles;
        users()->setUser(record);
    }

    // SetUp() reads this when it starts the app, so a derived fixture has to assign it before
    // calling the base SetUp(); a later change has no effect on the running app.
    QString m_appKey = QStringLiteral("corvalen");
};

// One user and what that user may open; the label becomes part of the test's name.
struct RoleRow {
    const char *label;
    QSet<QString> roles;
    bool diagnostics;
    bool dnsTest;
};

class DiagnosticsRoles : public DiagnosticsFixture,
                         public ::testing::WithParamInterface<RoleRow> {};

// The factories answer null for a user who may not see a page. A "tester" must get null for the
// panel but a page for the DNS test, while "admin" gets both.
TEST_P(DiagnosticsRoles, OnlyAdministratorsGetThePanelAndTestersTheDnsTest)
{
    const RoleRow &row = GetParam();
    signInWithRoles(row.roles);
    // The page has no parent here, so the unique_ptr is what deletes it at the end of the test.
    std::unique_ptr<QWidget> diagnostics(diagnosticsPageFor(*users()));
    std::unique_ptr<QWidget> dns(dnsFastTestPageFor(*users()));
    EXPECT_EQ(diagnostics != nullptr, row.diagnostics);
    EXPECT_EQ(dns != nullptr, row.dnsTest);
}

INSTANTIATE_TEST_SUITE_P(
    Roles, DiagnosticsRoles,
    ::testing::Values(RoleRow{"none", {}, false, false},
                      RoleRow{"tester", {QStringLiteral("tester")}, false, true},
                      RoleRow{"admin", {QStringLiteral("admin")}, true, true},
                      RoleRow{"other", {QStringLiteral("support")}, false, false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(DiagnosticsFixture, NobodySignedInSeesNoPanel)
{
    // This is a different state from the "none" row above, where a user is signed in but has no
    // roles.
    users()->clearUser();
    EXPECT_EQ(diagnosticsPageFor(*users()), nullptr);
    EXPECT_EQ(dnsFastTestPageFor(*users()), nullptr);
}

// The name is the object name the label is looked up by and also the test's name, so it has to be
// unique in the list and made of letters, digits and underscores.
struct TextRow {
    const char *name;
    const char *text;
};

class DiagnosticsTexts : public DiagnosticsFixture,
                         public ::testing::WithParamInterface<TextRow> {};

TEST_P(DiagnosticsTexts, WithoutTranslationsShowTheirOwnTexts)
{
    // The device id and the identity are set before the panel is opened, so that the lines built
    // from them already hold these values when they are read.
    setDeviceId(QStringLiteral("dev-1"));
    DeviceIdentity identity;
    identity.nativeDeviceId = QStringLiteral("0123456789abcdef");
    setDeviceIdentityForTesting(identity);
    const PanelRoute route = openPanel();
    EXPECT_EQ(labelText(route.panel, QString::fromLatin1(GetParam().name)),
              QString::fromUtf8(GetParam().text));
}

// Each row opens a fresh app and panel and checks one line, so a wrong text fails under its own
// name. The device lines repeat the ids set in the test: "dev-1" appears in app_device, and the
// native id stands before its md5 in app_device_uuid.
INSTANTIATE_TEST_SUITE_P(
    Lines, DiagnosticsTexts,
    ::testing::Values(
        TextRow{"app_core", "Core ==> N/A"},
        TextRow{"app_bundle_id", "Bundle ID ==> com.corvalen.macos"},
        TextRow{"app_build_number", "Build Number ==> 240"},
        TextRow{"app_default_app", "Default App ==> corvalen"},
        TextRow{"app_app", "App ==> corvalen"}, TextRow{"app_channel", "Channel ==> corvalen"},
        TextRow{"app_source", "Source ==> corvalen"}, TextRow{"app_device", "Device ==> dev-1"},
        TextRow{"app_device_uuid",
                "Native Device UUID / md5 ==> 0123456789abcdef / 4032af8d61035123906e58e067140cc5"},
        TextRow{"clipboard_data", "Clipboard Data"},
        TextRow{"clipboard_data_empty", "-- No Data --"},
        TextRow{"app_device_info", "Device Info Plugin"}, TextRow{"domain_result", "Domain Result"},
        TextRow{"domain_list", "Domain List"}, TextRow{"needle_list", "Needle List"},
        TextRow{"domain_list_default", "Default Domain List"},
        TextRow{"needle_list_default", "Default Needle List"},
        TextRow{"needle_test", "Needle Test"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DiagnosticsFixture, ATranslationReplacesTheOwnTextWithItsPlaceholdersFilled)
{
    // The wording differs from the built-in "App ==> corvalen" on purpose: "Key: corvalen" can
    // only appear if the translation was taken and {{app}} was replaced by the app key.
    TranslationStore::shared().mergeAssetTranslations(kLanguageEnglish,
                                                      R"({"app_app": "Key: {{app}}"})");
    const PanelRoute route = openPanel();
    EXPECT_EQ(labelText(route.panel, QStringLiteral("app_app")), QStringLiteral("Key: corvalen"));
}

TEST_F(DiagnosticsFixture, LaunchParametersAreListedInsteadOfNoData)
{
    // Drops parameters already held, so the entries found below can only come from the clipboard
    // text set next.
    resetLaunchParametersForTesting();
    QGuiApplication::clipboard()->setText(
        QStringLiteral("https://get.example/?source=web7&ch=seo"));
    ASSERT_TRUE(runTask(readLaunchParameters()));
    const PanelRoute route = openPanel();
    // The "no data" line must not exist at all, which is stricter than being hidden.
    EXPECT_EQ(route.panel->findChild<QLabel *>(QStringLiteral("clipboard_data_empty")), nullptr);
    QStringList lines;
    for (const QLabel *label :
         route.panel->findChildren<QLabel *>(QStringLiteral("clipboard_entry")))
        lines.append(label->text());
    // The link names source before ch, yet the panel lists ch first; the comparison pins that
    // order as well as the texts.
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral("ch ==> seo"), QStringLiteral("source ==> web7")}));
}

TEST_F(DiagnosticsFixture, TheCoreVersionComesFromTheTunnel)
{
    // The fake host answers nothing for the version, so the line keeps "N/A" until a value
    // arrives; a text set on the state shows at once.
    const PanelRoute route = openPanel();
    route.panel->state().setCoreVersion(QStringLiteral("1.8.2"));
    EXPECT_EQ(labelText(route.panel, QStringLiteral("app_core")), QStringLiteral("Core ==> 1.8.2"));
    // Opening the panel must have asked for the version, even though no answer came back; the text
    // above was set by hand and proves nothing about the request.
    EXPECT_TRUE(m_vpn->methods().contains(QStringLiteral("get_tunnel_version")));
}

TEST_F(DiagnosticsFixture, ABlankNeedleAddressIsRefusedWithoutAnyRequest)
{
    ApiHost api = startApiHost();
    // Points the client at a recording server, so a request sent to the current host by mistake
    // would show up in the last check.
    ApiClient::shared()->setCurrentHost(api.url());
    const PanelRoute route = openPanel();
    // Three spaces rather than an empty field, so the test covers input that is blank only once
    // trimmed.
    QTest::keyClicks(route.panel->state().needleUrlField(), QStringLiteral("   "));
    QTest::mouseClick(route.panel->needleTestButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->options().title, QStringLiteral("Needle Test Failed"));
    EXPECT_EQ(shownAlert()->paragraphTexts(), QStringList{QStringLiteral("Url is required")});
    // A refusal must leave the panel ready for another try, with neither the busy state nor the
    // animation left on.
    EXPECT_FALSE(route.panel->state().busy());
    EXPECT_FALSE(route.panel->state().needleAnimationRunning());
    // Gives a request that was merely queued the chance to go out before the server's list is
    // checked.
    processEvents();
    EXPECT_TRUE(api.server->requests().isEmpty());
}

struct NeedleRow {
    const char *label;
    bool readable; // the demo's page, else a port that refuses
};

class DiagnosticsNeedles : public DiagnosticsFixture,
                           public ::testing::WithParamInterface<NeedleRow> {};

TEST_P(DiagnosticsNeedles, APointerPageTestListsTheHostsItNames)
{
    corvalen::demo::DemoService service({QStringLiteral("--storage-key=") + kRecheckStorageKey});
    // Port 0 lets the system pick a free port. The base URL contains that port, so it is used only
    // after listening has succeeded.
    ASSERT_NE(service.listen(0), 0);
    RefusingPort refusing;
    const QString page =
        GetParam().readable
            ? service.baseUrl() + corvalen::demo::kDemoPointerPagePath
            : QStringLiteral("http://127.0.0.1:%1/needle.html").arg(refusing.port());
    const PanelRoute route = openPanel();
    QTest::keyClicks(route.panel->state().needleUrlField(), page);
    QTest::mouseClick(route.panel->needleTestButton(), Qt::LeftButton);
    // The click is handled at once, and no reply can have been processed yet, so the busy state is
    // seen before the result clears it.
    EXPECT_TRUE(route.panel->state().busy());
    ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }));
    AlertDialogBox *box = shownAlert();
    EXPECT_EQ(labelText(box, QStringLiteral("needle_result_title")), page);
    // Both cases end in a result box titled with the page address. The demo page names the service
    // itself, giving one row; the refused port gives an empty list.
    const QStringList expected =
        GetParam().readable ? QStringList{service.baseUrl()} : QStringList{};
    EXPECT_EQ(rowTexts(box), expected);
    EXPECT_FALSE(route.panel->state().busy());
    if (GetParam().readable)
        saveScreenshot(&m_root->window, QStringLiteral("diagnostics_needle_result"));
}

INSTANTIATE_TEST_SUITE_P(Pages, DiagnosticsNeedles,
                         ::testing::Values(NeedleRow{"demoPage", true},
                                           NeedleRow{"unreadable", false}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(DiagnosticsFixture, ASecondNeedlePressWhileTheFirstRunsDoesNothing)
{
    int served = 0;
    TestHttpServer slow([&served](const HttpRequestRecord &) {
        ++served;
        HttpReplyPlan reply;
        // The delay keeps the first test running long enough for the second click to fall inside
        // it.
        reply.delay = 400ms;
        reply.contentType = "text/html";
        reply.body = "<html></html>";
        return reply;
    });
    const PanelRoute route = openPanel();
    QTest::keyClicks(route.panel->state().needleUrlField(),
                     slow.baseUrl() + QStringLiteral("/page.html"));
    QTest::mouseClick(route.panel->needleTestButton(), Qt::LeftButton);
    // Waiting for the request to arrive proves that the first test is under way; two clicks in a
    // row without it would not show that.
    ASSERT_TRUE(waitUntil([&slow]() { return !slow.requests().isEmpty(); }));
    QTest::mouseClick(route.panel->needleTestButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }));
    processEvents();
    // The server's record and the handler's own count must agree on one request. A second one
    // started by the second click would raise both to 2.
    EXPECT_EQ(slow.requests().size(), 1);
    EXPECT_EQ(served, 1);
}

TEST_F(DiagnosticsFixture, AFailedHostTestShowsItsMessageUnderTheHost)
{
    RefusingPort refusing;
    const QString host = QStringLiteral("http://127.0.0.1:%1").arg(refusing.port());
    const PanelRoute route = openPanel();
    // The task is left to run by itself; the test follows it through the alert it opens, not
    // through a returned value.
    corvalen::toolkit::spawn(route.panel->testHost(host));
    ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->options().title, host);
    ASSERT_EQ(shownAlert()->paragraphTexts().size(), 1);
    // Only the presence of a message is checked, since its wording is not fixed here.
    EXPECT_FALSE(shownAlert()->paragraphTexts().first().isEmpty());
    EXPECT_NE(route.panel->findChild<QWidget *>(QStringLiteral("domain_result_failure")), nullptr);
}

TEST_F(DiagnosticsFixture, ASlowProbeRefreshesThePanelUntilItEndsThenTheTimerStops)
{
    ApiHostPlan plan;
    // At a 100 ms period this leaves room for about seven ticks during the probe, while the count
    // below asks for only two, so a slow machine still passes.
    plan.delay = 800ms;
    ApiHost slow = startApiHost(plan);
    ApiClient::shared()->hostState().hubHosts = {slow.url()};
    // Nothing is pending: the first tick stops the timer the opening started. Checked before
    // any event is handled: on a loaded machine showing the page can take longer than a tick.
    const PanelRoute route = buildPanel();
    EXPECT_TRUE(route.panel->refreshTimer()->isActive());
    nav()->pushRoute(route.page);
    processEvents();
    ASSERT_TRUE(waitUntil([&route]() { return !route.panel->refreshTimer()->isActive(); }, 3s));

    // Started after the opening's timer has stopped, so only rebuilds caused by the probe are
    // counted.
    QSignalSpy rebuilds(route.panel, &DiagnosticsPage::rebuilt);
    // The call itself runs the task up to its first wait. The timer and the pending mark can
    // therefore be checked at once, before runTask() takes the task over.
    auto probe = route.panel->testHost(slow.url());
    EXPECT_TRUE(route.panel->refreshTimer()->isActive());
    EXPECT_NE(route.panel->findChild<QWidget *>(QStringLiteral("domain_result_pending")), nullptr);
    // The hub row shows its spinner while its probe runs.
    ASSERT_TRUE(waitUntil([&route]() {
        const auto *spinner = route.panel->findChild<QWidget *>(QStringLiteral("host_spinner"));
        return spinner && spinner->isVisible();
    }));
    ASSERT_TRUE(runTask(std::move(probe)));
    // The opening rebuild of the probe, at least two ticks while it ran, and the closing one.
    EXPECT_GE(rebuilds.count(), 4);
    EXPECT_NE(route.panel->findChild<QWidget *>(QStringLiteral("domain_result_success")), nullptr);
    ASSERT_TRUE(waitUntil([&route]() { return !route.panel->refreshTimer()->isActive(); }, 3s));
    // 300 ms would be three more periods, so a timer that was still running would raise the count.
    const int settled = int(rebuilds.count());
    QTest::qWait(300);
    EXPECT_EQ(rebuilds.count(), settled);
}

class DiagnosticsLooks : public DiagnosticsFixture,
                         public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        // Each parameter is an app key, so the panel is tested under each brand.
        m_appKey = QString::fromLatin1(GetParam());
        DiagnosticsFixture::SetUp();
    }
};

TEST_P(DiagnosticsLooks, ScreenshotOfThePanel)
{
    ApiHost good = startApiHost();
    RefusingPort refusing;
    const QString bad = QStringLiteral("http://127.0.0.1:%1").arg(refusing.port());
    auto api = ApiClient::shared();
    // The order matters: the reachable host comes first and the refusing one second, and the rows
    // are compared in that order.
    api->hostState().hubHosts = {good.url(), bad};
    api->hostState().hubNeedles = {good.url() + QStringLiteral("/needles/a.html")};
    corvalen::platform::Settings::instance().setForTesting(
        "api_hosts", Json::array({"https://api-1.example", "tcp://api-2.example:637"}));
    corvalen::platform::Settings::instance().setForTesting(
        "channel_default_hosts", Json{{"seo", {"https://seo-1.example"}}});
    // Both hosts are probed before the panel opens, so it is drawn with finished results. A true
    // result here means that the task ended in time; for the refusing host it does not mean that
    // the host answered.
    ASSERT_TRUE(runTask(HostSearch::shared().probeHost(good.url(), {})));
    ASSERT_TRUE(runTask(HostSearch::shared().probeHost(bad, {})));
    api->setCurrentHost(good.url());
    setDeviceId(QStringLiteral("3f1c0d2e9a7b4c55"));
    const PanelRoute route = openPanel();
    // Only the first two rows are compared, because the panel also lists hosts from other sources
    // after the hub hosts.
    EXPECT_EQ(rowTexts(route.panel).mid(0, 2), (QStringList{good.url(), bad}));
    EXPECT_EQ(labelText(route.panel, QStringLiteral("channel_current")),
              QStringLiteral("Channel ==> corvalen"));
    EXPECT_EQ(labelText(route.panel, QStringLiteral("channel_name")), QStringLiteral("seo"));
    EXPECT_EQ(route.panel->state().brainUrlField()->text(), good.url());
    EXPECT_EQ(route.panel->state().brainAppField()->text(), QString::fromLatin1(GetParam()));
    // The whole panel, on the brand's panel colour.
    QWidget whole;
    whole.setAutoFillBackground(true);
    QPalette pal = whole.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(brandTheme()->panel()));
    whole.setPalette(pal);
    auto *column = new QVBoxLayout(&whole);
    column->setContentsMargins(0, 0, 0, 0);
    // The panel in the route is cut to the window by its scroll area. This second one gets its
    // full height, so the picture shows all of it; the layout makes it a child of the outer
    // widget, which deletes it.
    auto *again = new DiagnosticsPage;
    column->addWidget(again);
    whole.resize(420, whole.sizeHint().height());
    whole.show();
    processEvents();
    EXPECT_TRUE(again->findChild<QLabel *>(QStringLiteral("app_core"))->isVisible());
    // The route's scroll area has no horizontal bar, so content that needed more than 420 pixels
    // would be cut off at the side.
    EXPECT_LE(whole.minimumSizeHint().width(), 420);
    // A glyph absent from the icon font would only spoil the picture without failing anything, so
    // each code is checked by itself and printed in hex when it is absent.
    for (const char32_t icon : {0xE139, 0xE159, 0xE190, 0xE4CB})
        EXPECT_TRUE(corvalen::toolkit::materialIconAvailable(icon)) << std::hex << quint32(icon);
    saveScreenshot(&whole, QStringLiteral("diagnostics_panel_") + QString::fromLatin1(GetParam()));
    saveScreenshot(&m_root->window,
                   QStringLiteral("diagnostics_window_") + QString::fromLatin1(GetParam()));
}

// The key also ends the screenshot names, so the two brands do not overwrite each other's
// pictures.
INSTANTIATE_TEST_SUITE_P(Brands, DiagnosticsLooks, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace diagnostics_test
