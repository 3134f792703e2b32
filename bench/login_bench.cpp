// The login button pressed to the login page closed, against the demo service on loopback:
// the device-limit check, the sign-in, the user fetch with devices, the encrypted save, the
// configuration and accesses refresh and the page closing. Goal: median at most 300 ms.
// Each iteration opens a filled-in page and signs out afterwards, both untimed.
#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/account/emailautocompletefield.h"
#include "app/account/loginpage.h"
#include "app/account/passwordfield.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/ui/gotoroute.h"
#include "bench/appwindowbench.h"
#include "platform/analytics/fakeanalyticsrecorder.h"
#include "platform/packageinfo/packageinfo.h"
#include "platform/securekeystore/filesecurekeystore.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"
#include "tools/demo-service/credentials.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen;

namespace {

// Times a sign-in from submitLogin() until the login page is gone, with real requests to a
// DemoService in the same process. The set-up registers the services, points ApiClient at the demo
// service and waits for the user model. Each iteration then opens the page by route, fills it in,
// submits it and signs out, so that the next one starts signed out. The page is found through the
// shell navigator's current route, which gives null while there is no navigator, no route or
// another kind of page on top.
app::LoginPage *loginBenchTopPage(app::AppRoot &root)
{
    toolkit::Navigator *navigator = root.router()->shellNavigator();
    toolkit::Route *route = navigator ? navigator->currentRoute() : nullptr;
    return route ? qobject_cast<app::LoginPage *>(route->page()) : nullptr;
}

// Handles pending events for at most 5 ms and returns sooner when none are left, so the loops that
// call it recheck their condition often.
void loginBenchSpin()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
}

void BM_LoginPressToClosed(benchmark::State &state)
{
    QTemporaryDir folder;
    demo::DemoService service;
    // Port 0 asks the system for a free port, so runs do not collide on a fixed one; a result of 0
    // is taken as failure.
    if (!folder.isValid() || service.listen(0) == 0) {
        state.SkipWithError("no folder or no port");
        return;
    }
    // Declared after the folder and the service, so it is destroyed before either of them.
    bench::AppWindowBench app;
    auto &locator = toolkit::ServiceLocator::instance();
    locator.registerSingleton<platform::PackageInfo>(std::make_shared<platform::PackageInfo>(
        platform::PackageInfo{QStringLiteral("Corvalen"), QStringLiteral("com.corvalen.macos"),
                              QStringLiteral("2.3.4"), QStringLiteral("234")}));
    locator.registerSingleton<app::SecureKeyStore>(std::make_shared<platform::FileSecureKeyStore>(
        folder.filePath(QStringLiteral("secure")),
        app::appSecureStoreOptions(QStringLiteral("corvalen"))));
    locator.registerSingleton<app::AnalyticsService>(std::make_shared<app::AnalyticsService>(
        std::make_shared<platform::FakeAnalyticsRecorder>()));
    auto api = std::make_shared<app::ApiClient>();
    locator.registerSingleton<app::ApiClient>(api);
    app::setDeviceId(QStringLiteral("device-bench"));
    // The address is known only after listen() has picked the port. The host state is then filled
    // in by hand and marked ready.
    api->hostState().hubHosts = {service.baseUrl()};
    api->setCurrentHost(service.baseUrl());
    api->hostState().hostReady = true;
    auto *users = app.root->models()->lookup<app::UserModel>();
    QCoro::waitFor(users->whenReady());

    int failures = 0;
    std::vector<qint64> times;
    for (auto _ : state) {
        app::goToRoute(app::navigatorKey().currentContext(), QStringLiteral("login"));
        app::LoginPage *page = loginBenchTopPage(*app.root);
        // The page pointer is looked up again on each turn, since the route may not be on top yet.
        // Waiting for the first frame keeps the page's opening out of the measured time.
        while (!page || !page->firstFrameDone()) {
            loginBenchSpin();
            page = loginBenchTopPage(*app.root);
        }
        page->accountField()->setText(QStringLiteral("alice@example.com"));
        page->passwordField()->setText(QString::fromLatin1(demo::kDemoAlicePassword));
        // Becomes null when the page is deleted, so the wait below can test it without touching a
        // dead object; mounted() covers a page that is closed but not yet deleted.
        QPointer<app::LoginPage> open(page);
        QElapsedTimer deadline;
        deadline.start();

        QElapsedTimer timer;
        timer.start();
        page->submitLogin();
        while (open && open->mounted() && deadline.elapsed() < 10'000)
            loginBenchSpin();
        times.push_back(timer.nsecsElapsed());
        // The library expects seconds, so nanoseconds are divided by 1e9. With UseManualTime()
        // this value is what gets reported.
        state.SetIterationTime(double(times.back()) / 1e9);

        if (!app::isSignedIn(*users))
            ++failures;
        QCoro::waitFor(users->signOut());
        // processEvents() does not deliver deferred deletes by itself, so they are sent here,
        // before the next page opens.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        // The list is sorted by now. With 20 samples this takes index 10, the upper of the two
        // middle values, and back() is the slowest.
        state.counters["median_ms"] = double(times[times.size() / 2]) / 1e6;
        state.counters["worst_ms"] = double(times.back()) / 1e6;
    }
    if (failures > 0)
        state.SkipWithError("a sign-in failed");
}
BENCHMARK(BM_LoginPressToClosed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
