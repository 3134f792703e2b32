/*
 * Carries out the diagnostics panel's change of host and app key, and holds that panel's state.
 * changeBrain checks the typed key, then probes the typed host or, with none typed, searches for
 * one; a usable host leads to applyBrain. applyBrain switches the app's identity, reloads what
 * depends on it and goes to the home route, or puts the previous key back on failure. The
 * process-wide g_brainSwitchRunning and the panel's busy state keep a second change from starting.
 * The coroutines can outlive the panel and the models, so these are held through QPointer and
 * checked after waits.
 */
#include "app/shell/appswitch.h"

#include <QLineEdit>

#include "app/account/state/inputrules.h"
#include "app/account/state/usermodel.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/checkin.h"
#include "app/content/state/configrefresh.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/applog.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/errorreport.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/plans/state/accessmodel.h"
#include "app/service/apiclient.h"
#include "app/service/discovery/hostsearch.h"
#include "app/service/translationfetch.h"
#include "app/shell/diagnosticspage.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/largescreen.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/animationcontroller.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr char32_t kSwitchCheckIcon = 0xE159;
const QString kSwitchHostPreference = QStringLiteral("host");
const QString kSwitchAppPreference = QStringLiteral("app");

// Process-wide rather than part of the panel's state, because applyBrain goes on after its panel
// is destroyed and a new panel has to see that.
bool g_brainSwitchRunning = false;

// The key is taken by value so that it lives in the coroutine's frame for as long as the removal
// needs it.
QCoro::Task<void> switchRemovePreference(QString key)
{
    if (const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>())
        co_await store->remove(std::move(key));
}

// "app" follows the key: absent for the product's own.
QCoro::Task<void> switchStoreAppKey(QString key)
{
    const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    if (!store)
        co_return;
    if (key == QLatin1String(kProductAppKey))
        co_await store->remove(kSwitchAppPreference);
    else
        co_await store->setString(kSwitchAppPreference, key);
}

// The key and the brand theme change between the before and after notifications, so whatever
// reacts to the second one finds both already switched.
void switchAppIdentity(const QString &key)
{
    beforeAppIdentityChange();
    setAppKey(key);
    resetBrandTheme();
    afterAppIdentityChange();
}

// The secure store of the current key takes the place of the previous one.
template <typename T> QCoro::Task<T> switchLimited(QCoro::Task<T> task, const char *what)
{
    // Turns a timeout into an exception, so that applyBrain handles a slow step through the same
    // catch block as a failed one.
    auto result = co_await toolkit::withTimeout(std::move(task), appSwitchTimings().reloadLimit);
    if (!result)
        throw AppError(QStringLiteral("%1 did not end in time").arg(QLatin1String(what)));
    co_return std::move(*result);
}

QCoro::Task<void> switchLimitedVoid(QCoro::Task<void> task, const char *what)
{
    // For a task without a value withTimeout yields a bool, hence this separate variant of
    // switchLimited.
    const bool ended =
        co_await toolkit::withTimeout(std::move(task), appSwitchTimings().reloadLimit);
    if (!ended)
        throw AppError(QStringLiteral("%1 did not end in time").arg(QLatin1String(what)));
}

// Right after a route change there may be no context yet, so it is polled. With 10 polls of 50 ms
// the wait would be about 500 ms, followed by one last look; the result can still be null.
QCoro::Task<QWidget *> switchWaitForContext()
{
    const auto &t = appSwitchTimings();
    for (int i = 0; i < t.contextPolls; ++i) {
        if (QWidget *context = navigatorKey().currentContext())
            co_return context;
        co_await toolkit::sleepFor(t.contextPoll);
    }
    co_return navigatorKey().currentContext();
}

AlertDialogBox *brainSuccessDialog()
{
    AlertDialogOptions o;
    o.header =
        new toolkit::IconView(kSwitchCheckIcon, 60, QColor::fromRgba(brandTheme()->accent()));
    o.title = translate(QStringLiteral("brain_change_success_title"));
    o.message = translate(QStringLiteral("brain_change_success_msg"));
    return new AlertDialogBox(std::move(o));
}

QCoro::Task<void> switchShowDialog(const QWidget *where, AlertDialogBox *box)
{
    // The box has no parent until it is shown, so it is deleted here when there is no widget to
    // show it on.
    QPointer<const QWidget> context(where);
    if (!context) {
        delete box;
        co_return;
    }
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    co_await toolkit::showDialog(context, box, d);
}

QCoro::Task<void> switchShowError(const QWidget *where, QString message, std::vector<Json> failures)
{
    QPointer<const QWidget> context(where);
    if (!context)
        co_return;
    co_await showDiagnosticsError(context, std::move(message), std::move(failures));
}

// The context of a switch's dialogs: the panel while it is shown, else the app's window.
const QWidget *switchContextOf(const QObject *state)
{
    // Starts at the state object itself and climbs its QObject parents; the first visible widget
    // wins, and a hidden panel is passed over.
    for (const QObject *o = state; o; o = o->parent())
        if (const auto *w = qobject_cast<const QWidget *>(o); w && w->isVisible())
            return w;
    return navigatorKey().currentContext();
}

// Looks from the given page first and falls back to the navigator's context, which covers a panel
// that is gone or cannot reach the model. Null when neither finds it.
template <typename T> T *switchModel(const QWidget *page)
{
    T *model = page ? toolkit::readModel<T>(page) : nullptr;
    if (!model)
        if (const QWidget *context = navigatorKey().currentContext())
            model = toolkit::readModel<T>(context);
    return model;
}

// A search that keeps the administrator's host: whatever it makes current, the chosen host
// comes back.
void switchKeepHost(const QString &host)
{
    if (const auto api = ApiClient::shared()) {
        api->setCurrentHost(host);
        HostSearch::shared().updateTestHubParameter();
    }
}

void switchSignOutLocally(QPointer<UserModel> users)
{
    const auto api = ApiClient::shared();
    // Without a ready host nothing is signed out, even though the sign-out is local only.
    if (users && api && api->hostReady())
        toolkit::spawn(users->signOut({.localOnly = true, .onDone = []() {}}));
}

void switchRefreshCheckin(QPointer<UserModel> users)
{
    if (users)
        toolkit::spawn(refreshCheckinStatus(users.data()));
}

// What changeBrain's search and its callbacks share.
struct BrainSearchRun {
    // Shared ownership lets the search callbacks run after changeBrain or the panel has ended; the
    // panel itself is only watched, not kept alive.
    QPointer<DiagnosticsPageState> state;
    bool applied = false;
    std::vector<Json> failures;
};

// Shows the found host in the field and drops the stored "host" preference, since this host came
// from a search and was not typed. The re-initialisation comes last and only if the panel still
// exists.
QCoro::Task<void> switchApplyAfterSearch(std::shared_ptr<BrainSearchRun> run)
{
    const auto api = ApiClient::shared();
    if (run->state && api)
        if (QLineEdit *field = run->state->brainUrlField())
            field->setText(api->currentHost());
    co_await switchRemovePreference(kSwitchHostPreference);
    if (run->state)
        co_await run->state->applyBrain();
}

} // namespace

AppSwitchTimings &appSwitchTimings()
{
    static AppSwitchTimings timings;
    return timings;
}

bool brainSwitchRunning()
{
    return g_brainSwitchRunning;
}

// Both animations are children of this object and are deleted with it.
DiagnosticsPageState::DiagnosticsPageState(QObject *parent)
    : QObject(parent)
    , m_brainAnimation(new toolkit::AnimationController(300ms, this))
    , m_needleAnimation(new toolkit::AnimationController(300ms, this))
{}

DiagnosticsPageState::~DiagnosticsPageState() = default;

void DiagnosticsPageState::setFields(QLineEdit *brainUrl, QLineEdit *needleUrl, QLineEdit *brainApp)
{
    m_brainUrl = brainUrl;
    m_needleUrl = needleUrl;
    m_brainApp = brainApp;
}

void DiagnosticsPageState::startNeedleAnimation()
{
    m_needleRunning = true;
    m_needleAnimation->forward();
}

void DiagnosticsPageState::stopNeedleAnimation()
{
    m_needleRunning = false;
    m_needleAnimation->reverse();
}

void DiagnosticsPageState::setBusy(bool busy)
{
    // Repeated values emit nothing, so applyBrain can set busy again after changeBrain has done so
    // without a second signal.
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged(busy);
}

void DiagnosticsPageState::setCoreVersion(std::optional<QString> version)
{
    m_coreVersion = std::move(version);
    Q_EMIT changed();
}

std::shared_ptr<VpnService> DiagnosticsPageState::vpnService() const
{
    return toolkit::ServiceLocator::instance().maybeGet<VpnService>();
}

std::shared_ptr<KeyValueStore> DiagnosticsPageState::preferences() const
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

// Runs from the button press to the start of the re-initialisation. Each path that does not start
// one has to clear busy and reverse the animation itself, or the panel would stay locked.
QCoro::Task<void> DiagnosticsPageState::changeBrain()
{
    // A re-initialisation outlives its panel; a new panel must not start a second one.
    if (m_busy || g_brainSwitchRunning)
        co_return;
    // Checked after the waits on the probe, the preference store and the search, since the panel
    // may be closed during any of them.
    QPointer self(this);
    setBusy(true);
    m_brainAnimation->forward();
    const QString host = m_brainUrl ? m_brainUrl->text().trimmed() : QString();
    const QString key = m_brainApp ? m_brainApp->text() : QString();
    QPointer<const QWidget> context = switchContextOf(this);
    const auto api = ApiClient::shared();

    // Records whether applyBrain has taken over the busy state; the end of this method reads it to
    // decide who clears it.
    bool applying = false;
    if (isInvalidInput(key)) {
        AlertDialogOptions o;
        o.header = diagnosticsErrorHeader();
        o.title = translate(QStringLiteral("brain_app_invalid"));
        o.titleColor = QColor::fromRgba(kDiagnosticsErrorRed);
        o.message = translate(QStringLiteral("invalid_character"));
        // Busy ends before the dialog is awaited, so the panel is not held for as long as the
        // dialog stays open.
        setBusy(false);
        m_brainAnimation->reverse();
        auto *box = new AlertDialogBox(std::move(o));
        co_await switchShowDialog(context.data(), box);
        co_return;
    }
    if (!api) {
        setBusy(false);
        m_brainAnimation->reverse();
        co_return;
    }

    if (!host.isEmpty()) {
        // The probe's own callback is left empty because the awaited reply is all that is used
        // here.
        auto probe = HostSearch::shared().probeHost(host, [](const ProbeReply &) {});
        const std::optional<ProbeReply> reply = co_await std::move(probe);
        if (!self)
            co_return;
        // Only a JSON object with a "mark" key makes the host acceptable; an object without one is
        // treated as an error reply below.
        if (reply && reply->is_object() && reply->contains("mark")) {
            // An unchanged host is neither set nor stored again, but it still goes on to the
            // re-initialisation, as the app key may differ.
            if (host != api->currentHost()) {
                api->setCurrentHost(host);
                // Stores what the client reports as its current host after the change, not the
                // typed text.
                if (const auto store = preferences())
                    co_await store->setString(kSwitchHostPreference, api->currentHost());
                if (!self)
                    co_return;
            }
            api->setHostReady(true);
            HostSearch::shared().updateTestHubParameter();
            applying = true;
            toolkit::spawn(applyBrain());
            // For a host outside the known hub hosts a heartbeat runs as well; its callback sets
            // the typed host again whenever the search picks another.
            if (!api->hostState().hubHosts.contains(host)) {
                const HostChosenCallback keep = [host]() { switchKeepHost(host); };
                HostHeartbeatOptions options;
                options.keepHost = true;
                toolkit::spawn(HostSearch::shared().runHostHeartbeat(keep, std::move(options)));
            }
        } else if (reply && reply->is_object()) {
            // The message is read step by step with empty defaults, so a reply such as {"error":
            // "x"} or {"error": {"message": 5}} shows no dialog instead of throwing.
            const Json error = reply->value("error", Json());
            const Json message = error.is_object() ? error.value("message", Json()) : Json();
            if (message.is_string())
                toolkit::spawn(switchShowError(
                    context.data(), QString::fromStdString(message.get<std::string>()), {}));
        }
    } else {
        // With no host typed the present one is marked as not ready, and the search has to find
        // one.
        api->setHostReady(false);
        auto run = std::make_shared<BrainSearchRun>();
        run->state = this;
        // The search may report more than one host, but only the first starts a re-initialisation.
        // A host reported after busy has ended, or after the panel is gone, is ignored.
        const HostChosenCallback onChosen = [run]() {
            if (run->applied || !run->state || !run->state->busy())
                return;
            run->applied = true;
            toolkit::spawn(switchApplyAfterSearch(run));
        };
        HostHeartbeatOptions options;
        // Copies the summary into the shared run, because the reference is only used during the
        // callback and the dialog comes later.
        options.onFailed = [run](const std::vector<Json> &summary) { run->failures = summary; };
        try {
            co_await HostSearch::shared().runHostHeartbeat(onChosen, std::move(options));
        } catch (...) {
            // A failed search is only logged here; what happens next depends on whether a host had
            // been chosen before the failure.
            debugLog(QStringLiteral("brain change search failed: ") +
                     errorText(std::current_exception()));
        }
        if (!self)
            co_return;
        // The callback may have started the re-initialisation while the search was still running,
        // so its mark decides rather than the way the search ended.
        applying = run->applied;
        if (!run->applied && !run->failures.empty())
            toolkit::spawn(switchShowError(context.data(), QString(), run->failures));
    }
    // A started re-initialisation clears busy itself when it ends.
    if (!applying) {
        setBusy(false);
        m_brainAnimation->reverse();
    }
}

// Switches the app to the typed key in one sequence of steps. A failure in the try block is noted
// and undone afterwards; keyChanged and storeSwitched record how far the switch got, so only those
// parts are rolled back.
QCoro::Task<void> DiagnosticsPageState::applyBrain()
{
    QPointer self(this);
    g_brainSwitchRunning = true;
    setBusy(true);
    // Kept for the rollback, as appKey() returns the new key once the identity has switched.
    const QString previous = appKey();
    QString key = m_brainApp ? m_brainApp->text().trimmed() : QString();
    // An empty or blank field means the product's own key, which is also written back so that the
    // panel shows what is applied.
    if (key.isEmpty()) {
        key = QLatin1String(kProductAppKey);
        if (m_brainApp)
            m_brainApp->setText(key);
    }
    const QWidget *page = qobject_cast<const QWidget *>(parent());
    QPointer<const QWidget> context = switchContextOf(this);
    const auto &timings = appSwitchTimings();
    bool keyChanged = false;
    bool storeSwitched = false;
    QPointer<UserModel> users;
    bool failed = false;

    try {
        // With the same key the identity and the secure store stay as they are, while
        // configuration, texts, user and nodes are still reloaded.
        if (key != previous) {
            switchAppIdentity(key);
            keyChanged = true;
        }
        // Detached, so the switch does not wait for the tunnel to stop.
        if (const auto vpn = vpnService())
            toolkit::spawn(vpn->stopVpn());

        users = switchModel<UserModel>(page);
        // Guarded pointers, because the models can disappear during the waits that follow; they
        // are checked again before later use.
        QPointer<NodeModel> nodes = switchModel<NodeModel>(page);
        QPointer<AccessModel> accesses = switchModel<AccessModel>(page);
        if (!users || !nodes || !accesses)
            throw AppError(QStringLiteral("the app's models are not there"));
        TranslationStore &translations = TranslationStore::shared();

        // Cleared before the reloads so that fetches made shortly before, for the previous key or
        // host, do not hold them back.
        if (const auto api = ApiClient::shared())
            api->clearFetchThrottles();
        RefreshConfigOptions configOptions;
        configOptions.timeLimit = timings.reloadLimit;
        const std::optional<QString> configFailure =
            co_await refreshRemoteConfig(std::move(configOptions));
        // The returned value is the failure text, and an empty optional means success. Failing
        // here comes before the secure store changes, so only the identity has to be put back.
        if (configFailure)
            throw AppError(QStringLiteral("configuration: ") + *configFailure);

        if (keyChanged) {
            reregisterAppSecureKeyStore();
            // Set before the preference is written, so a failure in that write also brings the
            // previous store back.
            storeSwitched = true;
            QString stored = appKey();
            co_await switchStoreAppKey(std::move(stored));
        }

        // A QCoro task starts running when it is called, so the texts load alongside the user
        // steps and are awaited only further down.
        QCoro::Task<void> texts = loadRemoteTranslations(translations, {}, timings.reloadLimit);

        if (!users)
            throw AppError(QStringLiteral("the user model is gone"));
        // Has to follow the store change above, so that the user is restored under the new key.
        auto restoring = users->restoreUser();
        const std::optional<UserRecord> restored =
            co_await switchLimited(std::move(restoring), "restoring the user");
        if (users && isSignedIn(restored)) {
            UserModel::RefreshUserOptions refresh;
            refresh.timeout = timings.reloadLimit;
            // The callbacks capture the guarded pointer by value, since they may run when the
            // model no longer exists. A failed refresh leads to a local sign-out.
            refresh.onDone = [users](const RefreshDoneValue &) { switchRefreshCheckin(users); };
            refresh.onError = [users](std::exception_ptr) { switchSignOutLocally(users); };
            co_await users->refreshUserStatus(std::move(refresh));
        }
        if (!users || !nodes || !accesses)
            throw AppError(QStringLiteral("the app's models are gone"));

        // Exactly 1 s still counts as time left, while 999 ms does not; in that case the mark for
        // a finished node reselection is cleared before the node list loads.
        const bool timeLeft = remainingTime(*users) >= 1s;
        if (!timeLeft)
            users->setNodeReselectDone(false);
        toolkit::spawn(nodes->loadNodeList(timeLeft, timings.reloadLimit));

        // Optional because the accesses are loaded only for a user who is still signed in after
        // the refresh and whose restored record supplies the token.
        std::optional<QCoro::Task<void>> accessLoad;
        if (isSignedIn(*users) && restored)
            accessLoad.emplace(accesses->loadAccesses(restored->token));

        QString routeTip = QStringLiteral("hideRouteModeTip");
        QString dnsTip = QStringLiteral("hideDNSModeTip");
        co_await switchRemovePreference(std::move(routeTip));
        co_await switchRemovePreference(std::move(dnsTip));

        // The limit in this wait counts from here and not from when the loading began, so time
        // spent on the user steps does not use it up.
        co_await switchLimitedVoid(std::move(texts), "the translations");
        if (accessLoad)
            co_await switchLimitedVoid(std::move(*accessLoad), "the accesses");

        // Navigation comes after the texts and accesses, so the home page is opened with them
        // loaded. The success dialog then needs a context, and without one it is left out.
        goToRoute(navigatorKey().currentContext(), QStringLiteral("home"));
        QWidget *home = co_await switchWaitForContext();
        if (home)
            toolkit::spawn(switchShowDialog(home, brainSuccessDialog()));
    } catch (...) {
        debugLog(QStringLiteral("brain change failed: ") + errorText(std::current_exception()));
        failed = true;
    }

    // The rollback stands outside the catch block because C++ does not allow co_await inside a
    // handler.
    if (failed) {
        // The identity goes back first, since the store and the user restored below have to belong
        // to the previous key.
        if (keyChanged && appKey() != previous)
            switchAppIdentity(previous);
        // The previous key's store and "app" come back too, or the app would go on with
        // the new key's secrets under the old key's look.
        if (storeSwitched) {
            reregisterAppSecureKeyStore();
            co_await switchStoreAppKey(previous);
            if (users) {
                auto restoring = users->restoreUser();
                // Has its own try block, so a user who cannot be restored does not stop the rest
                // of the rollback or leave the switch marked as running.
                try {
                    co_await switchLimited(std::move(restoring), "restoring the user");
                } catch (...) {
                    debugLog(QStringLiteral("brain change: the previous user was not restored"));
                }
            }
        }
        // The pages were built again for the new key's brand once its texts came in; with
        // the old key back they are built again for its own (the panel among them).
        if (keyChanged)
            if (const QWidget *shown = navigatorKey().currentContext())
                if (auto *locale = toolkit::readModel<LocaleModel>(shown))
                    locale->notifyListeners();
        // The failure is told on whatever page is shown then.
        const QWidget *where = context.data();
        // The widget chosen at the start may have been destroyed when the pages were rebuilt, so a
        // new context is awaited in that case.
        if (!where)
            where = co_await switchWaitForContext();
        toolkit::spawn(switchShowError(where, QStringLiteral("brain_app_invalid"), {}));
    }

    // Cleared even when the panel is gone, because otherwise no later panel could start a change;
    // the busy state and the animation belong to the panel and need it alive.
    g_brainSwitchRunning = false;
    if (self) {
        setBusy(false);
        m_brainAnimation->reverse();
    }
}

namespace detail {
// Puts the running mark and the timings back to their defaults; it does not stop a switch that is
// still under way.
void resetAppSwitchForTesting()
{
    g_brainSwitchRunning = false;
    appSwitchTimings() = {};
}
} // namespace detail

} // namespace corvalen::app
