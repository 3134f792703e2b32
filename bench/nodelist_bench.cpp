// The node list page holding 300 regions in 60 groups: its first frame must come within
// 150 ms, and the rebuild after the node model notifies within 50 ms.
#include <QApplication>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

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

using namespace corvalen;

namespace {

constexpr int kGroups = 60;
constexpr int kRegionsPerGroup = 5;

void frame(QWidget &window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    window.repaint();
}

QCoro::Task<void> benchLoad(app::NodeModel *nodes, bool *done)
{
    co_await nodes->loadNodeList(false, std::chrono::milliseconds(2000));
    *done = true;
}

// A window whose scope provides the node model, filled from the stored list because no
// host answers.
struct NodeListWorld {
    QWidget window;
    toolkit::ModelScope *scope = new toolkit::ModelScope(&window);
    toolkit::Navigator *nav = new toolkit::Navigator(&window);
    app::NodeModel *nodes = nullptr;

    NodeListWorld()
    {
        auto &locator = toolkit::ServiceLocator::instance();
        locator.setAllowReassignment(true);
        locator.registerSingleton<app::KeyValueStore>(app::keyValueStoreInstance(
            std::make_shared<platform::FakePreferencesStore>(std::make_shared<platform::FakePreferencesStore::Backing>())));
        locator.registerSingleton<app::SecureKeyStore>(std::make_shared<platform::FakeSecureKeyStore>(
            std::make_shared<platform::FakeSecureKeyStore::Backing>(), app::appSecureStoreOptions(QStringLiteral("corvalen"))));
        for (const char *key : {"ip_info_service", "public_ip_url", "ip_country_url"})
            platform::Settings::instance().setForTesting(key, "http://127.0.0.1:1");
        platform::Settings::instance().setForTesting("api_hosts", nlohmann::ordered_json::array());
        platform::Settings::instance().setForTesting("pointer_pages", nlohmann::ordered_json::array());
        auto api = std::make_shared<app::ApiClient>();
        api->setCurrentHost(QStringLiteral("http://127.0.0.1:1"));
        locator.registerSingleton<app::ApiClient>(api);
        app::TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));

        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (int g = 0; g < kGroups; ++g) {
            for (int r = 0; r < kRegionsPerGroup; ++r) {
                const std::string region = "r" + std::to_string(g) + (r == 0 ? "" : "_" + std::to_string(r));
                list.push_back({{"type", "free"}, {"id", region + "-1"}, {"name", region + " 01"}, {"host", "n.example"},
                                {"ip", "127.0.0.1"}, {"port", "1"}, {"region", region}, {"status", "online"}});
            }
        }
        bool written = false;
        benchWrite(list, &written);
        while (!written)
            QCoreApplication::processEvents();

        scope->provide<app::NodeModel>([](QObject *owner) { return new app::NodeModel(owner); });
        nodes = scope->lookup<app::NodeModel>();
        bool loaded = false;
        benchLoad(nodes, &loaded);
        while (!loaded)
            QCoreApplication::processEvents();
        window.resize(420, 720);
        nav->resize(420, 720);
        window.show();
        frame(window);
    }

    static QCoro::Task<void> benchWrite(nlohmann::ordered_json list, bool *done)
    {
        co_await app::writeSecure(QStringLiteral("nodes"), QString::fromStdString(list.dump()));
        *done = true;
    }
};

void BM_NodeListFirstFrame(benchmark::State &state)
{
    NodeListWorld w;
    if (w.nodes->enabledNodes().value(QStringLiteral("free")).size() != kGroups * kRegionsPerGroup) {
        state.SkipWithError("the stored node list did not load");
        return;
    }
    for (auto _ : state) {
        w.nav->pushRoute(new app::NodeListPage);
        frame(w.window);
        state.PauseTiming();
        w.nav->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame(w.window);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NodeListFirstFrame)->Unit(benchmark::kMillisecond);

void BM_NodeListRebuildOnNotify(benchmark::State &state)
{
    NodeListWorld w;
    auto *page = new app::NodeListPage;
    w.nav->pushRoute(page);
    frame(w.window);
    if (page->lists().isEmpty() || page->lists().first()->plan().groups.size() != kGroups) {
        state.SkipWithError("the page does not hold the 60 groups");
        return;
    }
    for (auto _ : state) {
        w.nodes->notifyListeners();
        frame(w.window);
    }
}
BENCHMARK(BM_NodeListRebuildOnNotify)->Unit(benchmark::kMillisecond);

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
