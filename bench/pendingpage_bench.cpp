// The payment pending page counting down over a paying order of the local demo service:
// how much of one core the process (app and demo service) uses and how many order queries
// reach the service. Goal: at most 1 % CPU and one query every 5 s.
// CORVALEN_IDLE_SECONDS shortens the 60 s window.
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/ui/gotoroute.h"
#include "bench/appwindowbench.h"
#include "bench/idlecpu.h"
#include "toolkit/ui/modelscope.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/payments.h"
#include "tools/demo-service/users.h"

using namespace corvalen;

namespace {

// Measures a page that asks a service running in the same process about one order. The service
// starts first, because its base URL goes into the client's hosts and the order's pay address; the
// order is added next, because the page is opened with its id. A demo user holding the order's
// token is set, the page is opened, and the process then just idles. The counters come from the
// differences in CPU time and in the service's query count for that order across the idle window.
void BM_PendingPageCountingDown(benchmark::State &state)
{
    const int seconds = qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS")
                            : 60;
    demo::DemoService service;
    // Port 0 lets the system pick a free port; a result of 0 means that listening failed.
    if (service.listen(0) == 0) {
        state.SkipWithError("the demo service does not listen");
        return;
    }
    auto api = std::make_shared<app::ApiClient>();
    toolkit::ServiceLocator::instance().setAllowReassignment(true);
    toolkit::ServiceLocator::instance().registerSingleton<app::ApiClient>(api);
    // The hosts are filled in by hand and marked ready, so both the hub list and the current host
    // name the local service.
    api->hostState().hubHosts = {service.baseUrl()};
    api->setCurrentHost(service.baseUrl());
    api->hostState().hostReady = true;

    demo::DemoPaymentOrder order;
    order.token = QString::fromLatin1(demo::kDemoUserToken);
    order.pid = QStringLiteral("101");
    order.method = QStringLiteral("creditcard");
    order.payUrl = service.baseUrl() + QStringLiteral("/demo/pay/next");
    // The id returned here ties the parts together: the page receives it and queryCount is asked
    // for it.
    const QString oid = demo::DemoPayments::of(service).addOrder(order).oid;

    bench::AppWindowBench app;
    app::UserModel *users = app.root->models()->lookup<app::UserModel>();
    app::UserRecord user;
    user.uid = QString::fromLatin1(demo::kDemoUserUid);
    user.name = QString::fromLatin1(demo::kDemoUserName);
    user.token = QString::fromLatin1(demo::kDemoUserToken);
    users->setUser(user);
    bench::runIdle(1000);
    // The page's data is nested under "payment", and every value in it is passed as a string, the
    // expiry included.
    app::goToRoute(app::navigatorKey().currentContext(), QStringLiteral("paymentPending"),
                   {{QStringLiteral("payment"),
                     QVariantMap{{QStringLiteral("oid"), oid},
                                 {QStringLiteral("method"), QStringLiteral("creditcard")},
                                 {QStringLiteral("payurl"), order.payUrl},
                                 {QStringLiteral("expire"), QStringLiteral("30")}}}});
    // The first frame and the inquiry check.
    bench::runIdle(2000);

    for (auto _ : state) {
        // Taken after the settling time, so queries made while the page opened don't count.
        const int queriesBefore = demo::DemoPayments::of(service).queryCount(oid);
        const double cpuBefore = bench::processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        bench::runIdle(seconds * 1000);
        const double elapsed = double(wall.elapsed()) / 1000.0;
        const double cpu = bench::processCpuSeconds() - cpuBefore;
        const int queries = demo::DemoPayments::of(service).queryCount(oid) - queriesBefore;
        state.counters["cpu_percent"] = 100.0 * cpu / elapsed;
        state.counters["queries"] = queries;
        // 12 queries in 60 s give 5.0. With no query the result is 0.0 instead of a division by
        // zero, so 0 here means that none arrived, not that they came quickly.
        state.counters["seconds_per_query"] = queries > 0 ? elapsed / queries : 0.0;
        state.counters["seconds"] = elapsed;
    }
}
// One iteration already fills the whole window, so the library must not repeat it to gather more
// time.
BENCHMARK(BM_PendingPageCountingDown)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // A platform chosen by the caller is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
