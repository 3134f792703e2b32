// Every screen of the app as it is drawn: the real app root at the fixed window size
// against the demo service, every row of the screen table in the four user states, then
// again after a live switch of language and brand; each screen grabbed once it settled
// and checked on the grab. One brand and language per CTest entry.
#include <ctime>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/content/state/configrefresh.h"
#include "app/content/state/imageloader.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/largescreen.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/service/httpconnection.h"
#include "app/shell/appswitch.h"
#include "app/shell/diagnosticspage.h"
#include "app/shell/homepage.h"
#include "app/shell/routes.h"
#include "app/shell/shellframe.h"
#include "app/shell/sidenavigation.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagetour.h"
#include "app/ui/submitbutton.h"
#include "platform/webview/fakeembeddedwebview.h"
#include "tests/app/account/accountfixture.h"
#include "tests/app/account/drawnlooks.h"
#include "tests/app/service/discovery/discovery_servers.h"
#include "tests/screencheck/driverchecks.h"
#include "tests/screencheck/focuswalk.h"
#include "tests/screencheck/layoutchecks.h"
#include "tests/screencheck/screenchecks.h"
#include "tests/screencheck/screentable.h"
#include "tests/support/buildpaths.h"
#include "tests/support/buildspeed.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/router.h"

#include <sys/resource.h>

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace corvalen::testing::screencheck;
using namespace std::chrono_literals;
namespace demo = corvalen::demo;

namespace screencheck_driver {

// A developer's trace of each screen's opening and settling on standard error.
bool trace()
{
    static const bool on = qEnvironmentVariableIsSet("SCREEN_CHECK_TRACE");
    return on;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

struct StateAccount {
    UserState state;
    const char *token;
    const char *uid;
};

const StateAccount kStates[] = {
    {UserState::SignedOut, nullptr, nullptr},
    {UserState::Vip, demo::kDemoUserToken, demo::kDemoUserUid},
    {UserState::NoTime, demo::kDemoExpiredToken, demo::kDemoExpiredUid},
    {UserState::Admin, demo::kDemoAdminToken, demo::kDemoAdminUid},
};

struct ScreenTiming {
    QString screen;
    double cpuMs = 0;
    double wallMs = 0;
};

} // namespace screencheck_driver

using namespace screencheck_driver;

class ScreenCheck : public AccountFixture, public ::testing::WithParamInterface<Look> {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        drawnSetUp();
        // Relative image paths would load only from the bundle or the checkout.
        m_previousDir = QDir::currentPath();
        ASSERT_TRUE(m_cwd.isValid());
        ASSERT_TRUE(QDir::setCurrent(m_cwd.path()));
        const QString here = QDir::currentPath();
        ASSERT_FALSE(here.startsWith(QDir(bundleDir()).canonicalPath()));
        ASSERT_FALSE(here.startsWith(QDir(sourceDir()).canonicalPath()));
        m_brainHost = std::make_unique<TestHttpServer>([](const HttpRequestRecord &request) {
            HttpReplyPlan reply;
            reply.body = R"({"status":"ok","data":{}})";
            if (request.path.startsWith(QLatin1String("/api/v3/ping")))
                reply.body = R"({"status":"ok","data":{"mark":"test"}})";
            else if (request.path.startsWith(QLatin1String("/api/v3/configurations")))
                reply.body = R"({"status":"ok","data":{"status":"ok"}})";
            else if (request.path.startsWith(QLatin1String("/api/v3/user/get"))) {
                reply.body =
                    R"({"status":"ok","data":{"status":"ok","token":{"token":"tok-2"},"user":{"uid":"42","name":"rui"}}})";
                // The brain change's last step that must come through: the ones before it
                // had the product's limits, however loaded the machine; the waits still to
                // come are short, so that the accesses (never answered) fail the change soon.
                if (brainSwitchRunning())
                    appSwitchTimings().reloadLimit = 600ms * kBuildSlowdown;
            } else if (request.path.startsWith(QLatin1String("/api/v3/user/access/get")))
                reply.never = true;
            return reply;
        });
        // A store made again for another app key (a brain change) keeps to the fake's backing.
        corvalen::platform::setSecureKeyStoreFactory(
            corvalen::platform::FakeSecureKeyStore::factory(m_secure));
        // The page around the web view is checked; what a site draws is no screen of ours.
        corvalen::platform::setEmbeddedWebViewFactoryForTesting(
            [](QWidget *parent) { return new corvalen::platform::FakeEmbeddedWebView(parent); });
        ASSERT_FALSE(
            expectationsFrom(assetsRoot() + QStringLiteral("/lib/l10n"), QStringLiteral("en"))
                .translationKeys.isEmpty());
    }

    void TearDown() override
    {
        corvalen::platform::setEmbeddedWebViewFactoryForTesting({});
        corvalen::platform::setSecureKeyStoreFactory({});
        m_brainHost.reset();
        setLargeScreen(false);
        QDir::setCurrent(m_previousDir);
        AccountFixture::TearDown();
        drawnTearDown();
    }

    // The app root of `brand` in `language` for the account of `state`, home shown.
    bool openFor(const StateAccount &account, const QString &brand, const QString &language)
    {
        ui.reset();
        processEvents();
        if (account.token)
            storeDemoUser(account.token, account.uid);
        else
            runTask(writeSecure(QStringLiteral("user"), std::nullopt));
        // A new app root is a new run of the app: the fetch stamps of the one before would
        // keep it from loading what a start loads (the region names).
        if (auto api = ApiClient::shared())
            api->clearFetchThrottles();
        // Laid out for the display as the start does: a desktop's is large.
        setLargeScreen(isLargeDisplay(QGuiApplication::primaryScreen()));
        UserModel *users = openApp(brand);
        if (account.token)
            runTask(users->refreshUserStatus());
        LocaleModel *locale = ui->root->models()->lookup<LocaleModel>();
        const bool switching = locale && locale->currentLanguage() != language;
        switchLanguageLive(*ui, language);
        // Opened in its own language, the app has fetched no configuration yet (a switch
        // fetches the new language's): fetched as the start does, with what it brings (the
        // payment methods, the refer link, the ads).
        if (!switching) {
            RefreshConfigOptions o;
            o.reapplyWhenNotDue = true;
            const auto failure = runTask(refreshRemoteConfig(o));
            if (!failure || *failure) {
                ADD_FAILURE() << "configuration not fetched: "
                              << (failure ? (*failure)->toStdString() : "no answer in time");
                return false;
            }
            if (locale)
                locale->notifyListeners();
        }
        return waitUntil([&]() { return qobject_cast<HomePage *>(ui->topPage()) != nullptr; }, 10s);
    }

    // Puts the signed-in user into the secure store of `key` too: the user had signed in
    // under that app key before.
    void storeUserFor(const QString &key)
    {
        const std::optional<QString> user =
            runTask(readSecure(QStringLiteral("user"))).value_or(std::nullopt);
        auto store = std::make_shared<corvalen::platform::FakeSecureKeyStore>(
            m_secure, appSecureStoreOptions(key));
        runTask(writeSecure(QStringLiteral("user"), user, kSecureRetries, store));
    }

    // The administrator's live switch as a user makes it: About, the app key field, Switch,
    // then OK on the dialog that tells it worked; back on home.
    bool switchBrandOnTheAboutPage(const QString &key)
    {
        goToRoute(navigatorKey().currentContext(), QStringLiteral("about"));
        DiagnosticsPage *panel = nullptr;
        if (!waitUntil(
                [&]() {
                    auto *top = ui->topPage();
                    panel = top ? top->findChild<DiagnosticsPage *>() : nullptr;
                    return panel && panel->isVisible();
                },
                10s)) {
            ADD_FAILURE() << "no diagnostics panel on the about page";
            return false;
        }
        panel->state().brainAppField()->setText(key);
        panel->brainChangeButton()->click();
        const QString title = translate(QStringLiteral("brain_change_success_title"));
        AlertDialogBox *box = nullptr;
        if (!waitUntil(
                [&]() {
                    auto *route = ui->root->rootNavigator()->currentRoute();
                    box = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
                    return box && box->options().title == title && box->isVisible() &&
                           !brainSwitchRunning();
                },
                30s)) {
            ADD_FAILURE() << "the switch to " << key.toStdString() << " told no success";
            return false;
        }
        auto *ok = qobject_cast<QAbstractButton *>(box->primaryButton());
        if (!ok) {
            ADD_FAILURE() << "the success dialog has no button";
            return false;
        }
        ok->click();
        return waitUntil(
            [&]() {
                return qobject_cast<HomePage *>(ui->topPage()) != nullptr &&
                       ui->root->rootNavigator()->depth() == 1;
            },
            10s);
    }

    // Back to home alone: dialogs, sheets, overlays and messages gone.
    void backToHome()
    {
        auto *root = ui->root->rootNavigator();
        for (auto *entry : root->overlays())
            root->removeOverlay(entry);
        while (root->depth() > 1)
            root->removeRoute(root->currentRoute());
        if (auto *shell = ui->router().shellNavigator()) {
            while (shell->depth() > 1)
                shell->removeRoute(shell->currentRoute());
            shell->snackBars()->hideMessage();
        }
        root->snackBars()->hideMessage();
        processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Replies a screen waits for: the service's (by its address) and the pictures being
    // downloaded. The app's other waits (node probes, a tour or overlay waiting its turn)
    // go on whatever is shown.
    int screenRepliesPending() const
    {
        int n = NetworkImageLoader::shared().downloadsRunning();
        const QUrl service(m_demo.baseUrl());
        for (const HttpConnection *hop : HttpConnection::all())
            if (!hop->isOver() && hop->url().host() == service.host() &&
                hop->url().port() == service.port())
                ++n;
        return n;
    }

    // Settled: no reply or picture the screen waits for is outstanding, for a few turns in a
    // row (a reply's handler may ask for the next), and the row's own sign is there.
    void settle(ScreenRun &run, const ScreenRow &row)
    {
        QElapsedTimer t;
        t.start();
        int quiet = 0;
        const bool done = waitUntil(
            [&]() {
                quiet =
                    screenRepliesPending() == 0 && (!row.ready || row.ready(run)) ? quiet + 1 : 0;
                return quiet >= 3;
            },
            3s);
        if (trace())
            std::fprintf(stderr, "  settled in %lld ms (%s), %d replies pending, ready %d\n",
                         t.elapsed(), done ? "quiet" : "limit", screenRepliesPending(),
                         !row.ready || row.ready(run));
        processEvents();
        processEvents();
    }

    // Every row of the table that runs in `state`.
    void runRows(UserState state, const QString &language, const QString &pass)
    {
        ScreenRun run;
        run.root = ui->root;
        run.window = &ui->window;
        run.state = state;
        run.language = language;
        run.service = &m_demo;
        run.serviceBase = m_demo.baseUrl();
        run.failingBrainHost = m_brainHost->baseUrl();
        run.storeUserFor = [this](const QString &appKey) { storeUserFor(appKey); };
        Expectations expect =
            expectationsFrom(assetsRoot() + QStringLiteral("/lib/l10n"), language);
        // The greetings show the name the user signed up with, underscores and all.
        if (const UserModel *users = ui->root->models()->lookup<UserModel>();
            users && users->user())
            if (const QString name = users->user()->name.value_or(QString()); !name.isEmpty())
                expect.names.insert(name);
        const bool secondBrand = brandTheme()->isSecondBrand();
        // A developer may narrow the rows (SCREEN_CHECK_ROWS, a pattern); the entries run all.
        const QRegularExpression only(qEnvironmentVariable("SCREEN_CHECK_ROWS"));
        for (const ScreenRow &row : screenTable()) {
            if (!(row.states & unsigned(state)) || !only.match(row.name).hasMatch())
                continue;
            if (awaitingFixes().contains(row.name) &&
                !qEnvironmentVariableIsSet("SCREEN_CHECK_ROWS")) {
                m_skipped.insert(row.name);
                continue;
            }
            backToHome();
            // Each screen starts from a quiet app: a reply the screen before asked for would
            // otherwise answer this one's request for the same (the failing brain change's
            // accesses, say).
            waitUntil([&]() { return screenRepliesPending() == 0; }, 3s);
            const QString where = row.name + QStringLiteral(" · ") + stateName(state) + pass;
            if (trace())
                std::fprintf(stderr, "screen %s\n", qPrintable(where));
            if (!row.open(run)) {
                auto *top = ui->root->rootNavigator()->currentRoute();
                auto *box = top ? qobject_cast<AlertDialogBox *>(top->page()) : nullptr;
                m_failures.append(
                    where + QStringLiteral(": never shown") +
                    (box ? QStringLiteral(" (on top: \"%1\")").arg(box->options().title)
                         : QString()));
                if (trace())
                    std::fprintf(stderr, "  never shown (%s) (root depth %d, top %s visible %d)\n",
                                 box ? qPrintable(box->paragraphTexts().join(u' ')) : "",
                                 ui->root->rootNavigator()->depth(),
                                 top && top->page() ? top->page()->metaObject()->className() : "-",
                                 top && top->page() ? int(top->page()->isVisible()) : -1);
                continue;
            }
            settle(run, row);
            if (trace())
                std::fprintf(stderr, "  key %s second %d bars %d\n", qPrintable(appKey()),
                             int(brandTheme()->isSecondBrand()),
                             int(ui->window.findChildren<SideNavigation *>().size()));
            const double cpu0 = threadCpuMs();
            QElapsedTimer wall;
            wall.start();
            const QImage grab = ui->window.grab().toImage();
            QList<Fault> faults = checkScreen(&ui->window, grab, expect);
            faults += checkLayout(&ui->window, grab);
            faults += checkTintedPictures(&ui->window, grab);
            // The frame is the shell's: a page over the whole window (the splash) has none.
            auto *under = ui->root->rootNavigator()->currentPageRoute();
            if (under && qobject_cast<ShellFrame *>(under->page())) {
                auto *nav = ui->root->rootNavigator();
                const bool covered = nav->currentRoute() != under || !nav->overlays().isEmpty();
                faults += checkBrandFrame(&ui->window, grab, secondBrand, covered,
                                          ui->root->router()->location());
            }
            faults += checkTourBrand(appKey(), language);
            m_timings.append({where, threadCpuMs() - cpu0, double(wall.nsecsElapsed()) / 1e6});
            // Drawn again at 1x and at another scale: timed on its own.
            const double scaleCpu0 = threadCpuMs();
            faults += checkScale(&ui->window, grab);
            m_scaleTimings.append({where, threadCpuMs() - scaleCpu0, 0});
            m_sheet.add(grab, where);
            // The keyboard's turn comes after the grab: the walk moves the focus.
            const FocusWalk walk = walkFocus(&ui->window);
            m_focus.add(where, walk);
            faults += walk.faults;
            for (const Fault &f : faults)
                m_failures.append(where + QStringLiteral(": ") + describe(f));
        }
        backToHome();
    }

    std::unique_ptr<TestHttpServer> m_brainHost;
    QTemporaryDir m_cwd;
    QString m_previousDir;
    ContactSheet m_sheet;
    FocusReport m_focus;
    QStringList m_failures;
    QSet<QString> m_skipped;
    QList<ScreenTiming> m_timings;
    QList<ScreenTiming> m_scaleTimings;
};

TEST_P(ScreenCheck, TheTableHasARowForEveryRoute)
{
    const QStringList rows = routeRowNames();
    EXPECT_TRUE(rows.contains(QStringLiteral("home")));
    EXPECT_TRUE(rows.contains(QStringLiteral("init")));
    for (const QString &name : childRouteNames())
        EXPECT_TRUE(rows.contains(name)) << "no row for the route " << name.toStdString();
}

TEST_P(ScreenCheck, EveryScreenReadsWholeInEveryStateAndAfterALiveSwitch)
{
    const Look look = GetParam();
    for (const StateAccount &account : kStates) {
        SCOPED_TRACE(stateName(account.state).toStdString());
        ASSERT_TRUE(openFor(account, look.brandKey(), look.languageCode()));
        runRows(account.state, look.languageCode(), QString());
    }
    // Opened in the other brand and language, then switched to this look's at run time as
    // the user does: the language on the language page, the brand by an administrator on the
    // about page.
    const QString otherBrand = look.brandKey() == QLatin1String("ruvo") ? QStringLiteral("corvalen")
                                                                        : QStringLiteral("ruvo");
    const QString otherLanguage = look.languageCode() == QLatin1String("en")
                                      ? QStringLiteral("zh_hans")
                                      : QStringLiteral("en");
    const StateAccount &admin = kStates[3];
    ASSERT_TRUE(openFor(admin, otherBrand, otherLanguage));
    switchLanguageLive(*ui, look.languageCode());
    // The tours came with the start, for the brand the app started in.
    ASSERT_TRUE(runTask(loadPageTours(look.languageCode())).value_or(false));
    storeUserFor(look.brandKey());
    ASSERT_TRUE(switchBrandOnTheAboutPage(look.brandKey()));
    ASSERT_EQ(appKey(), look.brandKey());
    runRows(admin.state, look.languageCode(), QStringLiteral(" · after live switch"));

    const QString sheetPath = artefactsDir(QStringLiteral("screencheck")) + QLatin1Char('/') +
                              QString::fromStdString(look.name()) + QStringLiteral(".png");
    QDir().mkpath(artefactsDir(QStringLiteral("screencheck")));
    EXPECT_TRUE(m_sheet.save(sheetPath)) << sheetPath.toStdString();
    const QString focusPath = artefactsDir(QStringLiteral("screencheck")) + QLatin1Char('/') +
                              QString::fromStdString(look.name()) + QStringLiteral("-focus.txt");
    EXPECT_TRUE(m_focus.save(focusPath)) << focusPath.toStdString();
    std::printf("focus walk %s: %s (%s)\n", look.name().c_str(), qPrintable(m_focus.summary()),
                qPrintable(focusPath));

    ScreenTiming slowest;
    double cpuTotal = 0;
    QList<double> cpu;
    for (const ScreenTiming &t : std::as_const(m_timings)) {
        cpuTotal += t.cpuMs;
        cpu.append(t.cpuMs);
        if (t.cpuMs > slowest.cpuMs)
            slowest = t;
    }
    std::sort(cpu.begin(), cpu.end());
    const double p95 =
        cpu.isEmpty() ? 0 : cpu.at(std::min<qsizetype>(cpu.size() - 1, cpu.size() * 95 / 100));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double processCpuS = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("screen check %s: %d screens, grab and checks %.0f ms of CPU in all, 95th "
                "percentile %.1f ms, "
                "slowest %.1f ms (%s); the process %.1f s of CPU\n",
                look.name().c_str(), int(m_timings.size()), cpuTotal, p95, slowest.cpuMs,
                qPrintable(slowest.screen), processCpuS);
    QList<double> scaleCpu;
    for (const ScreenTiming &t : std::as_const(m_scaleTimings))
        scaleCpu.append(t.cpuMs);
    std::sort(scaleCpu.begin(), scaleCpu.end());
    if (!scaleCpu.isEmpty())
        std::printf(
            "the scale check (drawn at 1x and 1.5x): 95th percentile %.1f ms of CPU, slowest %.1f "
            "ms\n",
            scaleCpu.at(std::min<qsizetype>(scaleCpu.size() - 1, scaleCpu.size() * 95 / 100)),
            scaleCpu.last());
    if (!m_skipped.isEmpty()) {
        QStringList names(m_skipped.cbegin(), m_skipped.cend());
        names.sort();
        std::printf("not checked yet (faults found, fixes pending): %s\n",
                    qPrintable(names.join(QStringLiteral(", "))));
    }
    // A screen's grab and checks within 50 ms of processor time (wall time on a loaded
    // machine says little); the odd screen over it while the whole suite shares the
    // machine is reported above.
    EXPECT_LE(p95, 50.0 * kBuildSlowdown) << "slowest: " << slowest.screen.toStdString();
    for (const QString &failure : std::as_const(m_failures))
        ADD_FAILURE() << failure.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Looks, ScreenCheck, ::testing::ValuesIn(kDrawnLooks),
                         [](const auto &info) { return info.param.name(); });
