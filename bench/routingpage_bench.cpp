// The routing-mode page of a split mode holding 300 and 3,000 rules: its first frame must
// come within 100 ms, and adding or removing a rule must fit in one 16 ms frame, from the
// tap until the frame is drawn and the store holds the rules as they now are.
#include <optional>

#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include "app/connection/routingmodepage.h"
#include "app/connection/splitroutingeditor.h"
#include "app/connection/state/splitrules.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen;

namespace {

// Times three jobs on a routing-mode page inside this process: pushing the page, adding a rule and
// removing one. A RoutingWorld sets up the services, stores the rules and shows a navigator before
// timing starts. The two editing benchmarks fetch the editor through openEditor, then pair a timed
// edit with an untimed opposite one, so the list returns to its starting length. The stored text
// is the sign that a save is done, so an edit has to be followed by waitForSave before the next
// edit begins.
const QString kModeKey = QStringLiteral("split_net_ext_domain_included");

void frame(toolkit::Navigator &nav)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // repaint() paints before it returns, where update() would only queue the work, so the drawing
    // cost falls inside the timed stretch.
    nav.repaint();
}

// The services the page reaches, the tunnel answering nothing, and `rules` stored rules.
struct RoutingWorld {
    // The order of these members matters: host takes the messenger's address while being built,
    // and nav, declared later, is destroyed before the store, the service and the messenger.
    toolkit::LocalBinaryMessenger messenger;
    toolkit::MethodChannel host{&messenger, QLatin1String(app::kVpnChannelName)};
    std::shared_ptr<app::KeyValueStore> store;
    std::shared_ptr<app::VpnService> vpn;
    toolkit::Navigator nav;
    int count = 0;

    explicit RoutingWorld(int rules)
        : count(rules)
    {
        host.setMethodCallHandler([](const toolkit::MethodCall &, toolkit::MethodResultPtr result) {
            result->success();
        });
        auto &locator = toolkit::ServiceLocator::instance();
        // The library can call a benchmark function several times in one process, and each call
        // builds a new world that registers the same two types again.
        locator.setAllowReassignment(true);
        store = app::keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(
            std::make_shared<platform::FakePreferencesStore::Backing>()));
        locator.registerSingleton<app::KeyValueStore>(store);
        vpn = std::make_shared<app::VpnService>(&messenger);
        vpn->setPreferencesForTesting(store);
        locator.registerSingleton<app::VpnService>(vpn);
        app::setHelperModeForTesting(false);
        app::TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));
        vpn->setGlobalMode(false);
        // The filter has the same name as the tail of kModeKey, under which the rules are stored
        // below; openEditor later checks that the editor lists them all.
        vpn->setSplitModeFilter(QStringLiteral("domain_included"));

        QVariantList stored;
        for (int i = 0; i < count; ++i)
            stored.append(QVariantMap{
                {QStringLiteral("name"), QStringLiteral("site%1.example").arg(i)},
                {QStringLiteral("aliasURL"), QVariantList{QStringLiteral("site%1.example").arg(i)}},
                {QStringLiteral("matchType"), QStringLiteral("wildcard")}});
        app::splitRouteRules() = {{kModeKey, stored}};
        // What the store held before (its defaults, say) is not this save.
        m_saved = storedText();
        // The snapshot has to be taken before this call. If the worker had already written by
        // then, waitForSave would see no difference and use up all its turns.
        app::saveSplitRouteRules();
        waitForSave();
        nav.resize(420, 720);
        nav.show();
        frame(nav);
    }

    std::optional<QString> storedText() const
    {
        return store->getString(QStringLiteral("splitRouteRules"));
    }

    // Until the store holds the rules as they are now (the text is made on a worker).
    void waitForSave()
    {
        // The last text seen is the baseline, and the text that differs from it becomes the next
        // baseline. A save that leaves the text unchanged cannot be noticed, so the wait then ends
        // only after 10,000 turns.
        const std::optional<QString> before = m_saved;
        for (int turn = 0; turn < 10000; ++turn) {
            m_saved = storedText();
            if (m_saved != before)
                return;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }

private:
    std::optional<QString> m_saved;
};

void BM_RoutingPageFirstFrame(benchmark::State &state)
{
    RoutingWorld w(int(state.range(0)));
    for (auto _ : state) {
        w.nav.pushRoute(new app::RoutingModePage);
        frame(w.nav);
        state.PauseTiming();
        w.nav.pop();
        // processEvents() does not carry out deferred deletions here, so they are sent by hand;
        // pages awaiting deletion would otherwise pile up between iterations.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame(w.nav);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RoutingPageFirstFrame)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

app::SplitRoutingEditor *openEditor(RoutingWorld &w)
{
    auto *page = new app::RoutingModePage;
    w.nav.pushRoute(page);
    frame(w.nav);
    app::SplitRoutingEditor *editor =
        page->rulesSection() ? page->rulesSection()->editor() : nullptr;
    // A list of the wrong length counts as no editor, so a run meant for 3,000 rules cannot report
    // times for a shorter list.
    return editor && editor->ruleList()->count() == w.count ? editor : nullptr;
}

void BM_RoutingRuleAddSaved(benchmark::State &state)
{
    RoutingWorld w(int(state.range(0)));
    app::SplitRoutingEditor *editor = openEditor(w);
    if (!editor) {
        state.SkipWithError("no editor with the stored rules");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        // The counter gives added0.example, added1.example and so on, so the added domain differs
        // each time.
        editor->domainInput()->setText(QStringLiteral("added%1.example").arg(n++));
        editor->addDomainRule();
        frame(w.nav);
        w.waitForSave();
        state.PauseTiming();
        editor->removeDomainRule(0);
        frame(w.nav);
        // Untimed but still needed: without this wait the next timed one could end on the
        // removal's save instead of the addition's.
        w.waitForSave();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RoutingRuleAddSaved)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_RoutingRuleRemoveSaved(benchmark::State &state)
{
    RoutingWorld w(int(state.range(0)));
    app::SplitRoutingEditor *editor = openEditor(w);
    if (!editor) {
        state.SkipWithError("no editor with the stored rules");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        editor->domainInput()->setText(QStringLiteral("added%1.example").arg(n++));
        editor->addDomainRule();
        frame(w.nav);
        w.waitForSave();
        state.ResumeTiming();
        // With 300 stored rules the list holds 301 at this point, and index 150 takes one from the
        // middle.
        editor->removeDomainRule(w.count / 2);
        frame(w.nav);
        w.waitForSave();
    }
}
BENCHMARK(BM_RoutingRuleRemoveSaved)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QApplication is built, so the default must be set before
    // that; a value from the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
