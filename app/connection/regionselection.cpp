/*
 * Picks a node for a region by probing the region's nodes and drawing at random among those that
 * have answered. selectRegion checks the user's plan, takes down a running tunnel, then starts the
 * probes and a repeating timer. Probe results fill two candidate lists in a shared RegionRun, and
 * regionTick draws from them until a node is applied or the run fails. The coroutines of a run
 * signal each other through its flags and its timer: once started, a stopped timer means the run
 * is settled. A quiet run shows no popup or dialog and gives way to a visible one.
 */
#include "app/connection/regionselection.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include "app/account/state/usermodel.h"
#include "app/connection/nodedialogs.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/userrecord.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/homeactions.h"
#include "app/ui/largescreen.h"
#include "app/ui/loadingpopup.h"
#include "app/ui/shareddialogs.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

QPointer<NodeModel> &regionTestModel()
{
    // A QPointer, so a destroyed test model reads as null and regionSelectionModel falls back to
    // the locator.
    static QPointer<NodeModel> model;
    return model;
}

std::shared_ptr<VpnService> regionVpn()
{
    return toolkit::ServiceLocator::instance().maybeGet<VpnService>();
}

// The user model of `context`'s tree, else the app's; nullptr without either.
UserModel *regionUserModel(const QWidget *context)
{
    if (context) {
        if (UserModel *users = toolkit::readModel<UserModel>(context))
            return users;
    }
    return toolkit::ServiceLocator::instance().maybeGet<UserModel>().get();
}

// The state of one region choice, shared by the call, its timer ticks and its probes.
struct RegionRun {
    QString type;
    QString region;
    QList<NodeRecord> nodes;
    // The widget may be destroyed while the run is suspended, so it is tested again before it is
    // used to pop a page or open a dialog.
    QPointer<const QWidget> context;
    bool quiet = false;
    QPointer<NodeModel> model;
    // Nodes whose reported delay is under 1 ms; while there is one, secondChoice is not drawn
    // from.
    QList<NodeRecord> firstChoice;
    // Nodes with a longer delay, each added only once that delay has passed.
    QList<NodeRecord> secondChoice;
    // Delayed answers still waiting or in their grace time; failure is not reported and the
    // countdown stands still until this is 0.
    int pendingDelayed = 0;
    // True while a tick is selecting or applying a node; later ticks wait on it, so two never
    // select at once.
    bool applying = false;
    std::unique_ptr<QTimer> timer;
    bool allProbesEnded = false;
    int countdown = 0;
    // Set when this run took the tunnel down, so that the end of the run either restarts it or
    // announces that it is down.
    bool wasTunneled = false;
    std::unique_ptr<LoadingPopup> popup;
    bool popupEnded = false;
    // Set when a node was applied while the popup was still open: regionWatchPopup then pops the
    // page after the popup has closed.
    bool popAfterPopup = false;

    bool timerActive() const { return timer && timer->isActive(); }
    void cancelTimer()
    {
        if (timer)
            timer->stop();
    }
};
using RegionRunPtr = std::shared_ptr<RegionRun>;

void regionPopContext(const RegionRunPtr &run)
{
    if (!run->context)
        return;
    if (toolkit::Navigator *navigator = toolkit::Navigator::of(run->context))
        navigator->pop();
}

// Needs run->popup to be set already. It holds the run until the popup closes, whether through its
// cancel action or through dismissLoadingPopup.
QCoro::Task<void> regionWatchPopup(RegionRunPtr run)
{
    const QString message = translate(QStringLiteral("region_select"), {.defaultText = QString()});
    const QString action = translate(QStringLiteral("cancel_node_test"));
    const QWidget *context = run->context;
    const QVariant result = co_await showLoadingPopup(*run->popup, context, message, action);
    run->popupEnded = true;
    if (result == QVariant(true)) {
        // Cancelled: nothing is applied; probes still running end on their own.
        run->cancelTimer();
        // Releases ticks waiting on this flag; they then find the timer stopped and end.
        run->applying = false;
        if (run->model) {
            run->model->setProbing(false);
            // The home selector still reads "choosing" until the model tells it otherwise.
            run->model->notifyListeners();
        }
        // The run stopped the tunnel without telling anyone; home and tray would still
        // show it connected.
        if (run->wasTunneled) {
            if (const auto vpn = regionVpn(); vpn && !vpn->tunneled())
                Q_EMIT vpn->changed();
        }
        co_return;
    }
    if (run->popAfterPopup)
        regionPopContext(run);
}

// Turns a delay into a head start for faster nodes: with answers of 80 ms and 200 ms, a tick in
// between finds only the first. The grace time keeps pendingDelayed above 0 a little longer, so
// ticks can try the new candidate before failure may be reported.
QCoro::Task<void> regionDelayedAnswer(RegionRunPtr run, NodeRecord record,
                                      std::chrono::milliseconds delay)
{
    ++run->pendingDelayed;
    co_await toolkit::sleepFor(delay);
    run->secondChoice.append(record);
    co_await toolkit::sleepFor(regionSelectionTimings().delayedGrace);
    --run->pendingDelayed;
}

void regionNodeProbed(const RegionRunPtr &run, const NodeRecord &record,
                      std::chrono::milliseconds delay)
{
    if (delay < std::chrono::milliseconds(1))
        run->firstChoice.append(record);
    else
        toolkit::spawn(regionDelayedAnswer(run, record, delay));
}

// Ends a run whose node has been selected. The timer stops first, so no other tick draws again and
// the countdown in selectRegion ends.
QCoro::Task<void> regionApplyChosenNode(RegionRunPtr run)
{
    run->cancelTimer();
    NodeModel *model = run->model;
    if (model) {
        model->setQuietProbing(false);
        model->setProbing(false);
    }
    run->applying = false;
    const auto vpn = regionVpn();
    // Restarts only a tunnel this run stopped, and only if nothing has started it again since.
    if (vpn && !vpn->tunneled() && run->wasTunneled) {
        if (UserModel *users = regionUserModel(run->context);
            users && model && model->selectedNode()) {
            const NodeRecord node = *model->selectedNode();
            RefreshUserOptions refresh;
            refresh.reportUse = true;
            // The node is reported as name and type, so a node "n1" of type "vip" gives "n1|vip";
            // a missing name leaves the part before the bar empty.
            if (node.type)
                refresh.node = node.name.value_or(QString()) + QLatin1Char('|') + *node.type;
            toolkit::spawn(users->refreshUserStatus(std::move(refresh)));
        }
        co_await vpn->startVpnWithReply(true);
        refreshTrayMenu();
    }
    // The flag has to be set before the popup is dismissed below, since the popup's watcher reads
    // it on resuming.
    if (!run->quiet) {
        if (run->popupEnded)
            regionPopContext(run);
        else
            run->popAfterPopup = true;
    }
    if (run->popup)
        dismissLoadingPopup(*run->popup);
}

void regionReportFailure(const RegionRunPtr &run)
{
    run->cancelTimer();
    if (NodeModel *model = run->model) {
        // The choice has ended before anyone is told of the cleared selection, and they are
        // told even when no host has answered yet (the clear then does nothing): the home
        // selector would read "choosing" for good.
        model->setQuietProbing(false);
        model->setProbing(false);
        toolkit::spawn(model->clearNodeSelection());
        model->notifyListeners();
    }
    run->applying = false;
    // The tunnel is not restarted here; its listeners are only told of the state they have not
    // heard about.
    if (run->wasTunneled) {
        if (const auto vpn = regionVpn())
            Q_EMIT vpn->changed();
    }
    if (run->popup)
        dismissLoadingPopup(*run->popup);
    if (!run->quiet && run->context)
        toolkit::spawn(regionNoServerDialog(run->context));
}

// One timer tick. Ticks can overlap because selecting a node suspends, hence the wait at the top
// and the renewed timer check after each wait.
QCoro::Task<void> regionTick(RegionRunPtr run)
{
    while (run->applying)
        co_await toolkit::sleepFor(regionSelectionTimings().applyingWait);
    // Read only after the wait, during which the model may have been destroyed.
    NodeModel *model = run->model;
    if (!model) {
        run->cancelTimer();
        co_return;
    }
    if (run->quiet && (model->probing() || model->nodeSelection())) {
        // A visible choice, or a selection made meanwhile, wins.
        run->cancelTimer();
        model->setQuietProbing(false);
        run->applying = false;
        co_return;
    }
    if (!run->timerActive())
        co_return;
    const QList<NodeRecord> &candidates =
        run->firstChoice.isEmpty() ? run->secondChoice : run->firstChoice;
    if (!candidates.isEmpty()) {
        run->applying = true;
        // Copied, because the list can grow while selectNode is suspended. With 3 candidates the
        // index is 0, 1 or 2; the emptiness check above keeps at() in range.
        const NodeRecord chosen =
            candidates.at(int(QRandomGenerator::global()->bounded(quint32(candidates.size()))));
        const QString type = run->type;
        const QString region = run->region;
        const bool selected = co_await model->selectNode(type, region, chosen);
        // A refused selection leaves the timer running, so a later tick draws again unless the
        // check below ends the run. A stopped timer means the run was cancelled meanwhile, and the
        // node is not applied.
        if (!selected || !run->timerActive())
            run->applying = false;
        else
            co_await regionApplyChosenNode(run);
    }
    // Failure needs every probe finished and no delayed answer outstanding; after a successful
    // apply the timer is already stopped and this is skipped.
    if (run->timerActive() && run->allProbesEnded && run->pendingDelayed == 0)
        regionReportFailure(run);
}

QCoro::Task<bool> regionProbe(RegionRunPtr run, NodeRecord node)
{
    std::function<void(const NodeRecord &, std::chrono::milliseconds)> onResult =
        [run](const NodeRecord &record, std::chrono::milliseconds delay) {
            regionNodeProbed(run, record, delay);
        };
    // Caught here because selectRegion awaits the probes in turn: an exception passing through
    // would leave the rest unawaited and allProbesEnded unset.
    try {
        const bool answered = co_await probeNode(node, onResult);
        co_return answered;
    } catch (const std::exception &e) {
        qDebug("nodes: a probe failed: %s", e.what());
    }
    co_return false;
}

QCoro::Task<void> regionPlanDialog(const QWidget *context, bool svip, QString planType)
{
    QPointer<const QWidget> guard(context);
    const QString prefix = svip ? QStringLiteral("svip_location_not_allowed_")
                                : QStringLiteral("vip_location_not_allowed_");
    // The plan name becomes a translation key, so "free" looks up "free_user" for the message's
    // user_type.
    const TranslateOptions filled{
        .params = {{QStringLiteral("user_type"), translate(planType + QStringLiteral("_user"))}}};
    auto *header = new toolkit::IconView(0xE5F9, 60, QColor::fromRgba(brandTheme()->accent()));
    AlertDialogBox *dialog = buildShareAndEarnDialog(
        header, QColor::fromRgba(brandTheme()->accent()),
        translate(prefix + QStringLiteral("title")),
        translate(prefix + QStringLiteral("msg"), filled), prefix + QStringLiteral("button"));
    toolkit::DialogOptions options;
    options.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    const QVariant result = co_await toolkit::showDialog(context, dialog, options);
    // The widget that opened the dialog may be gone by the time it is answered.
    if (!guard)
        co_return;
    QVariantMap params;
    if (svip)
        params.insert(QStringLiteral("type"), QStringLiteral("vip"));
    openStoreOrShare(guard, result, params);
}

} // namespace

NodeModel *regionSelectionModel()
{
    if (NodeModel *model = regionTestModel())
        return model;
    // The returned pointer does not own the model, so callers that suspend keep it in a QPointer.
    return toolkit::ServiceLocator::instance().maybeGet<NodeModel>().get();
}

void setRegionSelectionModelForTesting(NodeModel *model)
{
    regionTestModel() = model;
}

bool visibleRegionSelectionRunning()
{
    NodeModel *model = regionSelectionModel();
    return model && model->probing();
}

// Completes only after every probe has ended, even if a node was applied earlier. The plan checks
// come before any flag is set, so a refusal leaves the model untouched.
QCoro::Task<void> selectRegion(QString type, QString region, QList<NodeRecord> nodes,
                               const QWidget *context, bool quiet)
{
    NodeModel *model = regionSelectionModel();
    // Only a visible run blocks a new one; a quiet run still going sees probing() at its next tick
    // and ends itself.
    if (!model || model->probing())
        co_return;
    QPointer<const QWidget> guard(context);
    UserModel *users = regionUserModel(context);
    const bool admin = users && userHasRole(*users, QStringLiteral("admin"));
    const bool freeType = type == QLatin1String("free") || type == QLatin1String("free_signup");
    if (!freeType && !admin) {
        const std::optional<UserRecord> user = users ? users->user() : std::nullopt;
        const QString planType = user ? user->type : QStringLiteral("free");
        // Without a user record every paid list is refused. A "free" plan is refused "regular"
        // here and "vip" below; a "regular" plan is refused only "vip".
        if (!user || (type == QLatin1String("regular") && planType == QLatin1String("free"))) {
            if (!quiet)
                co_await regionPlanDialog(context, false, planType);
            co_return;
        }
        if (type == QLatin1String("vip") && planType != QLatin1String("vip")) {
            if (!quiet)
                co_await regionPlanDialog(context, true, planType);
            co_return;
        }
    }

    auto run = std::make_shared<RegionRun>();
    run->type = type;
    run->region = region;
    run->nodes = nodes;
    run->context = guard;
    run->quiet = quiet;
    run->model = model;
    run->countdown = regionSelectionTimings().countdown;
    if (quiet) {
        model->setQuietProbing(true);
    } else {
        model->setProbing(true);
        model->setQuietProbing(false);
        // The popup must exist before its watcher is spawned, which dereferences it at once.
        run->popup = std::make_unique<LoadingPopup>();
        toolkit::spawn(regionWatchPopup(run));
    }
    const auto vpn = regionVpn();
    run->wasTunneled = vpn && vpn->tunneled();
    if (run->wasTunneled)
        co_await vpn->stopVpn(false);

    std::vector<QCoro::Task<bool>> probes;
    probes.reserve(nodes.size());
    // A QCoro task starts running when called, so the probes run side by side; the loop further
    // down only collects them.
    for (const NodeRecord &node : std::as_const(run->nodes))
        probes.push_back(regionProbe(run, node));
    run->timer = std::make_unique<QTimer>();
    run->timer->setInterval(regionSelectionTimings().tick);
    // The timer holds the run only weakly: the run owns the timer.
    std::weak_ptr<RegionRun> weak = run;
    QObject::connect(run->timer.get(), &QTimer::timeout, run->timer.get(), [weak]() {
        if (RegionRunPtr alive = weak.lock())
            toolkit::spawn(regionTick(alive));
    });
    // Started before the probes are awaited, so a quick answer can be applied while slow nodes are
    // still being probed.
    run->timer->start();
    for (auto &probe : probes)
        co_await std::move(probe);
    run->allProbesEnded = true;

    // Keeps the run, and with it the timer, alive for the remaining ticks. From a countdown of 2
    // it makes three passes (2, 1, 0), plus one for each pass that finds a delayed answer pending.
    while (run->timerActive() && run->countdown >= 0) {
        if (run->pendingDelayed == 0)
            --run->countdown;
        co_await toolkit::sleepFor(regionSelectionTimings().tick);
    }
}

QCoro::Task<void> reselectInRegion(QString type, QString region, QList<NodeRecord> nodes)
{
    const QWidget *context = navigatorKey().navigator();
    NodeModel *model = regionSelectionModel();
    if (!model || (!context && !regionTestModel()))
        co_return;
    QPointer<NodeModel> guard(model);
    const std::optional<NodeSelection> previous = model->nodeSelection();
    // Cleared first because a quiet run stops as soon as it finds a selection in the model; the
    // old one would end it at its first tick.
    model->setNodeSelection(std::nullopt);
    co_await selectRegion(type, region, nodes, context, true);
    if (!guard)
        co_return;
    // Nothing was chosen, so the earlier selection is put back; one made during the run is kept.
    if (!guard->nodeSelection())
        guard->setNodeSelection(previous);
    guard->notifyListeners();
}

} // namespace corvalen::app

namespace corvalen::app {

QCoro::Task<void> RegionSelectionReselector::reselect(QString type, QString region,
                                                      QList<NodeRecord> nodes)
{
    return reselectInRegion(std::move(type), std::move(region), std::move(nodes));
}

} // namespace corvalen::app
