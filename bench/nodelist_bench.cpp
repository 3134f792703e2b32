// The node list page at 200, 2,000 and 10,000 nodes (one a region, five regions a group), as
// a user sees it (/0) and as an administrator, who sees every node as well (/1): its first
// frame must come within 150 ms and the rebuild after the node model notifies within 50 ms
// (nodes changed or not);
// opening, a rebuild and closing must never hold the event loop for more than 50 ms; and
// once the page has closed, the heap must be back within 2 MiB of what it was before.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/account/state/usermodel.h"
#include "app/connection/nodelistpage.h"
#include "app/connection/state/nodemodel.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "platform/securekeystore/fakesecurekeystore.h"
#include "platform/settings/settings.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

#include <malloc.h>
#include <time.h>

using namespace corvalen;

namespace {

using namespace std::chrono_literals;

constexpr int kRegionsPerGroup = 5;
constexpr double kMiB = 1024.0 * 1024.0;

void frame(QWidget &window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    window.repaint();
}

// Runs the event loop for `duration`.
void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Bytes the allocator has handed out and not been given back.
double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

double mainThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest gap between two ticks of a 10 ms timer while it runs, and how much of it the
// event loop spent working.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this]() {
            const qint64 now = m_clock.elapsed();
            const double cpu = mainThreadCpuMs();
            if (now - m_last - 10 > m_worst) {
                m_worst = now - m_last - 10;
                m_worstBusy = cpu - m_lastCpu;
            }
            m_last = now;
            m_lastCpu = cpu;
        });
        m_clock.start();
        m_lastCpu = mainThreadCpuMs();
        m_timer.start();
    }
    qint64 worstMs() const { return m_worst; }
    double worstBusyMs() const { return m_worstBusy; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    double m_lastCpu = 0;
    double m_worstBusy = 0;
};

QCoro::Task<void> benchLoad(app::NodeModel *nodes, bool *done)
{
    co_await nodes->loadNodeList(false, std::chrono::milliseconds(2000));
    *done = true;
}

QCoro::Task<void> benchWrite(nlohmann::ordered_json list, bool *done)
{
    co_await app::writeSecure(QStringLiteral("nodes"), QString::fromStdString(list.dump()));
    *done = true;
}

// A window whose scope provides the node model (filled from the stored list of `count`
// nodes, because no host answers) and a signed-in user, an administrator when `admin`.
struct NodeListWorld {
    QWidget window;
    toolkit::ModelScope *scope = new toolkit::ModelScope(&window);
    toolkit::Navigator *nav = new toolkit::Navigator(&window);
    app::NodeModel *nodes = nullptr;
    int count = 0;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();

    NodeListWorld(int nodeCount, bool admin)
        : count(nodeCount)
    {
        auto &locator = toolkit::ServiceLocator::instance();
        locator.setAllowReassignment(true);
        locator.registerSingleton<app::KeyValueStore>(
            app::keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(
                std::make_shared<platform::FakePreferencesStore::Backing>())));
        locator.registerSingleton<app::SecureKeyStore>(
            std::make_shared<platform::FakeSecureKeyStore>(
                std::make_shared<platform::FakeSecureKeyStore::Backing>(),
                app::appSecureStoreOptions(QStringLiteral("corvalen"))));
        for (const char *key : {"ip_info_service", "public_ip_url", "ip_country_url"})
            platform::Settings::instance().setForTesting(key, "http://127.0.0.1:1");
        platform::Settings::instance().setForTesting("api_hosts", nlohmann::ordered_json::array());
        platform::Settings::instance().setForTesting("pointer_pages",
                                                     nlohmann::ordered_json::array());
        auto api = std::make_shared<app::ApiClient>();
        api->setCurrentHost(QStringLiteral("http://127.0.0.1:1"));
        locator.registerSingleton<app::ApiClient>(api);
        app::TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));

        for (int n = 0; n < count; ++n) {
            const int g = n / kRegionsPerGroup;
            const int r = n % kRegionsPerGroup;
            const std::string region =
                "r" + std::to_string(g) + (r == 0 ? "" : "_" + std::to_string(r));
            list.push_back({{"type", "free"},
                            {"id", region + "-1"},
                            {"name", region + " 01"},
                            {"host", "n.example"},
                            {"ip", "127.0.0.1"},
                            {"port", "1"},
                            {"region", region},
                            {"status", "online"}});
        }
        bool written = false;
        benchWrite(list, &written);
        while (!written)
            QCoreApplication::processEvents();

        scope->provide<app::NodeModel>([](QObject *owner) { return new app::NodeModel(owner); });
        scope->provide<app::UserModel>([](QObject *owner) { return new app::UserModel(owner); });
        nodes = scope->lookup<app::NodeModel>();
        app::UserRecord user;
        user.uid = QStringLiteral("7");
        user.name = QStringLiteral("ann");
        user.token = QStringLiteral("tok");
        user.data = {{"status", "ok"}};
        user.roles.insert(admin ? QStringLiteral("admin") : QStringLiteral("user"));
        scope->lookup<app::UserModel>()->setUser(user);
        bool loaded = false;
        benchLoad(nodes, &loaded);
        while (!loaded)
            QCoreApplication::processEvents();
        // As after a fetch: the page's own load finds the list fresh and reads nothing again.
        api->hostState().hostReady = true;
        api->markFetched(QStringLiteral("node_list"));
        api->hostState().hostReady = false;
        window.resize(420, 720);
        nav->resize(420, 720);
        window.show();
        frame(window);
    }

    bool loaded() const
    {
        return nodes->enabledNodes().value(QStringLiteral("free")).size() == count;
    }

    void close()
    {
        nav->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame(window);
    }
};

void addCounters(benchmark::State &state, const NodeListWorld &w)
{
    state.counters["nodes"] = double(w.count);
}

void BM_NodeListFirstFrame(benchmark::State &state)
{
    NodeListWorld w(int(state.range(0)), state.range(1) != 0);
    if (!w.loaded()) {
        state.SkipWithError("the stored node list did not load");
        return;
    }
    for (auto _ : state) {
        w.nav->pushRoute(new app::NodeListPage);
        frame(w.window);
        state.PauseTiming();
        w.close();
        state.ResumeTiming();
    }
    addCounters(state, w);
}
BENCHMARK(BM_NodeListFirstFrame)
    ->ArgsProduct({{200, 2000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

app::NodeListPage *openPage(NodeListWorld &w)
{
    auto *page = new app::NodeListPage;
    w.nav->pushRoute(page);
    frame(w.window);
    const int groups = (w.count + kRegionsPerGroup - 1) / kRegionsPerGroup;
    if (page->lists().isEmpty() || page->lists().first()->plan().groups.size() != groups)
        return nullptr;
    return page;
}

void BM_NodeListRebuildOnNotify(benchmark::State &state)
{
    NodeListWorld w(int(state.range(0)), state.range(1) != 0);
    app::NodeListPage *page = openPage(w);
    if (!page) {
        state.SkipWithError("the page does not hold the stored node list");
        return;
    }
    for (auto _ : state) {
        w.nodes->notifyListeners();
        frame(w.window);
    }
    addCounters(state, w);
    state.counters["shown_rows"] = page->lists().first()->model()->rowCount();
}
BENCHMARK(BM_NodeListRebuildOnNotify)
    ->ArgsProduct({{200, 2000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// As above, after the nodes have changed: one goes offline, or back. For a user its region
// goes and comes back (the regions are planned again); for an administrator it moves
// between the enabled and the disabled (the plan stays). The model's own split of the list
// is not timed.
void BM_NodeListRebuildOnChange(benchmark::State &state)
{
    NodeListWorld w(int(state.range(0)), state.range(1) != 0);
    if (!openPage(w)) {
        state.SkipWithError("the page does not hold the stored node list");
        return;
    }
    bool offline = false;
    for (auto _ : state) {
        state.PauseTiming();
        offline = !offline;
        w.list[0]["status"] = offline ? "offline" : "online";
        w.nodes->setNodesForTesting(w.list);
        state.ResumeTiming();
        w.nodes->notifyListeners();
        frame(w.window);
    }
    addCounters(state, w);
}
BENCHMARK(BM_NodeListRebuildOnChange)
    ->ArgsProduct({{200, 2000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The page opened, rebuilt on a notify and closed with the event loop running between, as
// in the app: the longest the loop was held.
void BM_NodeListStalls(benchmark::State &state)
{
    NodeListWorld w(int(state.range(0)), state.range(1) != 0);
    if (!w.loaded()) {
        state.SkipWithError("the stored node list did not load");
        return;
    }
    // A first page of the process loads its fonts, which in the app the home page has done.
    w.nav->pushRoute(new app::NodeListPage);
    frame(w.window);
    w.close();
    qint64 worst = 0;
    double busy = 0;
    for (auto _ : state) {
        StallMeter stalls;
        spin(50ms);
        QTimer::singleShot(0, w.nav, [&w]() { w.nav->pushRoute(new app::NodeListPage); });
        spin(100ms);
        QTimer::singleShot(0, w.nodes, [&w]() { w.nodes->notifyListeners(); });
        spin(100ms);
        QTimer::singleShot(0, w.nav, [&w]() { w.nav->pop(); });
        spin(100ms);
        if (stalls.worstMs() > worst) {
            worst = stalls.worstMs();
            busy = stalls.worstBusyMs();
        }
    }
    state.counters["worst_stall_ms"] = double(worst);
    state.counters["stall_busy_ms"] = busy;
    addCounters(state, w);
}
BENCHMARK(BM_NodeListStalls)
    ->ArgsProduct({{200, 2000, 10000}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// What the heap holds after the page has opened, rebuilt and closed, against before (a
// first open and close fills the caches any page fills: fonts, flags, texts).
void BM_NodeListMemoryBack(benchmark::State &state)
{
    NodeListWorld w(int(state.range(0)), state.range(1) != 0);
    if (!openPage(w)) {
        state.SkipWithError("the page does not hold the stored node list");
        return;
    }
    w.close();
    double retained = 0;
    double peak = 0;
    for (auto _ : state) {
        const double before = heapInUse();
        openPage(w);
        w.nodes->notifyListeners();
        frame(w.window);
        peak = std::max(peak, heapInUse() - before);
        w.close();
        spin(20ms);
        retained = std::max(retained, heapInUse() - before);
    }
    state.counters["retained_MiB"] = retained / kMiB;
    state.counters["open_MiB"] = peak / kMiB;
    addCounters(state, w);
}
BENCHMARK(BM_NodeListMemoryBack)
    ->ArgsProduct({{200, 2000, 10000}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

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
