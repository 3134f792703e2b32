// Loading the six configured menus, 40 entries each, with the link checks of link entries
// and of web addresses without an icon: the whole load must stay within 20 ms.
#include <utility>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/foundation/buildvalues.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/registry.h"
#include "platform/packageinfo/packageinfo.h"
#include "platform/plugins/urllauncherplugin.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/locator/servicelocator.h"

using namespace corvalen::app;

namespace {

// Times loadConfiguredMenusForTesting() on a remote configuration that is built and installed once
// per process. Entries are made from their index, turned into JSON text as flat or sectioned
// menus, and stored under the six menu keys; a BenchLauncher behind the app messenger answers the
// link checks. Each iteration starts the load as a coroutine and runs an event loop only if it has
// not finished by then. After the loop the loaded menus are counted into shown_entries.
constexpr int kEntriesPerMenu = 40;

// A launcher that opens nothing: the checks only ask whether it could.
class BenchLauncherSource final : public corvalen::platform::UrlLauncherSource {
public:
    bool launch(const QUrl &) override { return false; }
};

// The host's URL launcher, answering over an in-process messenger as the host does.
struct BenchLauncher {
    // Declared before the channel, which is initialised with its address and is destroyed before
    // it.
    corvalen::toolkit::LocalBinaryMessenger messenger;
    corvalen::toolkit::MethodChannel channel{
        &messenger, QLatin1String(corvalen::platform::UrlLauncherPlugin::kChannelName)};
    corvalen::platform::UrlLauncherPlugin plugin{std::make_shared<BenchLauncherSource>()};

    BenchLauncher()
    {
        channel.setMethodCallHandler([this](const corvalen::toolkit::MethodCall &call,
                                            corvalen::toolkit::MethodResultPtr result) {
            plugin.handleMethodCall(call, std::move(result));
        });
        setAppMessenger(&messenger);
    }
};

// Every kind of entry a menu holds: table routes, link names with their link configured,
// web addresses, audience and version limits, colours and font sizes.
nlohmann::ordered_json benchEntry(int i)
{
    static const char *const routes[] = {"nodes", "store",   "share", "faq",
                                         "about", "setting", "refer", "redeem"};
    // The index picks the kind, so 40 entries hold eight of each. Within a kind the index moves by
    // 5, which shares no factor with the 8 routes, so all of them come up: 0 gives "nodes", 5
    // "setting", 10 "share".
    switch (i % 5) {
    case 0:
        return {{"route", routes[i % 8]}, {"color", "0xFF0EBA6C"}};
    case 1:
        return {{"route", "liveChat"}, {"title", "chat {{uid}}"}};
    case 2:
        return {{"route", "https://corvalen.example/page/" + std::to_string(i) + "?lang={{lang}}"}};
    case 3:
        return {{"route", routes[(i + 3) % 8]},
                {"include", {"macos", "beta*"}},
                {"min_version", "2.0"}};
    default:
        return {{"route", "website"},
                {"icon", "0xe5f9"},
                {"font_size", "15"},
                {"exclude", "appreview"}};
    }
}

std::string benchFlatMenu()
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < kEntriesPerMenu; ++i)
        list.push_back(benchEntry(i));
    // The menu is stored as JSON text, not as a nested array, so the load includes parsing it.
    return list.dump();
}

std::string benchSectionedMenu()
{
    nlohmann::ordered_json sections = nlohmann::ordered_json::array();
    for (int s = 0; s < 4; ++s) {
        nlohmann::ordered_json section = nlohmann::ordered_json::array();
        // Four sections of 10 entries cover indexes 0 to 39, the same as the flat menu; section 2
        // starts at 20. The factor 10 below must stay equal to kEntriesPerMenu / 4, or indexes
        // would repeat or be skipped.
        for (int i = 0; i < kEntriesPerMenu / 4; ++i)
            section.push_back(benchEntry(s * 10 + i));
        sections.push_back(section);
    }
    return sections.dump();
}

void benchSetUp()
{
    static bool done = false;
    // exchange() returns the old value, so only the first call goes on. The library may call the
    // benchmark function more than once.
    if (std::exchange(done, true))
        return;
    static const auto *launcher = new BenchLauncher; // lives as long as the process
    (void)launcher;
    auto &locator = corvalen::toolkit::ServiceLocator::instance();
    locator.registerSingleton<corvalen::platform::PackageInfo>(
        std::make_shared<corvalen::platform::PackageInfo>(corvalen::platform::PackageInfo{
            QStringLiteral("Corvalen"), QStringLiteral("com.corvalen.macos"),
            QStringLiteral("2.3.4"), QStringLiteral("234")}));
    nlohmann::ordered_json config{{"live_chat_link", "https://chat.corvalen.example/?uid={{uid}}"},
                                  {"contact_website", "https://corvalen.example"}};
    const std::string flat = benchFlatMenu();
    const std::string sectioned = benchSectionedMenu();
    // Two menus are flat and four are sectioned, so the load meets both shapes: 6 x 40 = 240
    // entries before any limits apply.
    config["home_appbar_action_menus"] = flat;
    config["contact_menus"] = flat;
    for (const char *key : {"menu_regions", "bottom_navbar_menus", "account_menus", "help_menus"})
        config[key] = sectioned;
    RemoteConfig::shared().setRemoteConfig(
        nlohmann::ordered_json{{"status", "ok"}, {"config", config}}, QStringLiteral("en"));
}

// A QCoro task starts running when it is called and may finish before the caller reaches its loop.
// A quit() on a loop that is not running has no effect, so the flag is what tells the caller.
QCoro::Task<void> benchLoad(bool &done, QEventLoop &loop)
{
    co_await loadConfiguredMenusForTesting();
    done = true;
    loop.quit();
}

void BM_LoadConfiguredMenus(benchmark::State &state)
{
    benchSetUp();
    for (auto _ : state) {
        QEventLoop loop;
        bool done = false;
        benchLoad(done, loop);
        if (!done) {
            // Ends the wait after 5 s with the flag still false, which is reported below. The loop
            // is the timer's context, so the timer cannot fire once this iteration's loop is gone.
            QTimer::singleShot(5000, &loop, [&loop]() { loop.exit(1); });
            loop.exec();
        }
        if (!done) {
            state.SkipWithError("the load did not finish");
            break;
        }
    }
    // Counts what the last load kept; a load that came out empty would look fast but show 0 here.
    qsizetype entries = appBarMenu().size() + contactMenu().size();
    for (const auto *sections :
         {&menuRegions(), &bottomNavSections(), &accountMenuSections(), &helpMenuSections()})
        for (const auto &section : *sections)
            entries += section.size();
    state.counters["shown_entries"] = double(entries);
}
BENCHMARK(BM_LoadConfiguredMenus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    // Set without a check, so a platform chosen in the environment is overridden.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
