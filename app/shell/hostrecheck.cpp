/*
 * Searches again for a service host and, once one is chosen, reloads what depends on it: remote
 * configuration, user, node list, accesses and translations. recheckHosts opens a run, runRecheck
 * drives the search, and the chosen-host callback spawns reinit, which does the reload and then
 * shows the outcome. These steps share one RecheckRun through a shared_ptr, while g_running admits
 * one recheckHosts run at a time; endRun clears it, so a run must reach endRun on whatever path it
 * takes. showHostFailure can lead back into recheckHosts after a network repair or a quiet retry.
 * scheduleHostCheck stands apart: it starts a search without the flag and without a reload.
 */
#include "app/shell/hostrecheck.h"

#include <memory>
#include <optional>

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include "app/account/state/deviceregistration.h"
#include "app/account/state/usermodel.h"
#include "app/connection/networkrepair.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/applog.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/errorreport.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/plans/state/accessmodel.h"
#include "app/service/apiclient.h"
#include "app/service/discovery/hostsearch.h"
#include "app/service/hoststatus.h"
#include "app/service/translationfetch.h"
#include "app/shell/registry.h"
#include "app/shell/routes.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/largescreen.h"
#include "app/ui/loadingpopup.h"
#include "platform/plugins/connectivityplugin.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/router.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr QRgb kFailureRed = 0xFFF44336;
// Marks the live retry timer among its owner's children; a retired timer loses this name before it
// is deleted.
constexpr char kRetryTimerName[] = "hostRetryTimer";
constexpr char kHostPreference[] = "host";
constexpr char kPrivacyPreference[] = "privacyPolicyAgreed";

// A plain bool without lock or atomic, so the code that touches it has to stay on one thread.
bool g_running = false;

// One re-check: what its search callbacks and its re-initialisation share.
struct RecheckRun {
    RecheckOptions options;
    // Turns null when the widget is destroyed. A run spans many suspensions, so test it again
    // after each await before using it.
    QPointer<const QWidget> context;
    // Created for quiet runs too, where it is not shown, so endRun needs no null test. It can be
    // dismissed twice, by the reload and by endRun.
    std::unique_ptr<LoadingPopup> popup = std::make_unique<LoadingPopup>();
    // Set by the first chosen-host callback; from then on reinit, not runRecheck, is responsible
    // for ending the run.
    bool chosen = false;
    bool ended = false;
    // The record restoreUser gave; forgotten when the refresh signed the user out.
    std::optional<UserRecord> restoredUser;
};

// The prefix of the result dialogs' translation keys: "brain_reset" with "_failed_title" gives
// "brain_reset_failed_title".
QString actionOf(const RecheckOptions &options)
{
    return options.brainReset ? QStringLiteral("brain_reset") : QStringLiteral("host_get");
}

std::shared_ptr<KeyValueStore> preferences()
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

// Takes the key by value because a coroutine keeps its parameters across suspensions, and a
// reference to a caller's temporary could dangle.
QCoro::Task<void> removePreference(QString key)
{
    if (const auto store = preferences())
        co_await store->remove(std::move(key));
}

// Ends a re-check once, on whichever path gets there first.
void endRun(RecheckRun &run)
{
    // The mark belongs to the run, so a late second call for an old run cannot clear g_running
    // while a newer run holds it.
    if (run.ended)
        return;
    run.ended = true;
    g_running = false;
    dismissLoadingPopup(*run.popup);
}

// Null gives an empty string, a string its bare text without quotes, and anything else its JSON
// form, so the number 7400 and the string "7400" both give "7400".
QString textOf(const Json &value)
{
    if (value.is_null())
        return {};
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

// The transport's HTTP client failures: refused, reset, unreachable, the client's time-out.
bool isHttpClientFailure(const Json &error)
{
    // The error must be a JSON object, since value() throws on other types; showHostFailure tests
    // that before calling.
    const auto raw = error.find("raw");
    if (raw != error.end() && raw->is_object() &&
        raw->value("type", std::string()) == "ClientException")
        return true;
    const QString code = textOf(error.value("error_code", Json()));
    return code == QLatin1String("7400") || code == QLatin1String("7408");
}

QCoro::Task<QVariant> showBox(const QWidget *context, toolkit::Page *box,
                              bool barrierDismissible = true)
{
    toolkit::DialogOptions d;
    d.barrierDismissible = barrierDismissible;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    QVariant value = co_await toolkit::showDialog(context, box, d);
    co_return value;
}

QString optionalText(const QString &key)
{
    TranslateOptions t;
    t.defaultText = QString();
    return translate(key, t);
}

// A reload step without a time limit of its own must not hang the re-check.
template <typename T> QCoro::Task<T> limited(QCoro::Task<T> task, const char *what)
{
    // An empty result means the time ran out. It becomes an AppError, which reinit catches and
    // treats as a failed reload.
    auto result = co_await toolkit::withTimeout(std::move(task), hostRecheckTimings().reloadLimit);
    if (!result)
        throw AppError(QStringLiteral("%1 did not end in time").arg(QLatin1String(what)));
    co_return std::move(*result);
}

// Looks once more after the last pause: with contextPolls at 3 there are up to four looks and
// three pauses. The result can still be null, so callers must test it.
QCoro::Task<QWidget *> waitForWindowContext()
{
    const auto &t = hostRecheckTimings();
    for (int i = 0; i < t.contextPolls; ++i) {
        if (QWidget *context = navigatorKey().currentContext())
            co_return context;
        co_await toolkit::sleepFor(t.contextPoll);
    }
    co_return navigatorKey().currentContext();
}

QCoro::Task<void> askPrivacyAgreement()
{
    co_await toolkit::sleepFor(hostRecheckTimings().privacyDelay);
    // Fetched after the delay, because the window could have changed or closed during it.
    QWidget *context = navigatorKey().currentContext();
    if (!context)
        co_return;
    const QVariant agreed =
        co_await showBox(context, hostResetPrivacyDialog(privacyPolicyText()), false);
    // Only an explicit true is stored. Any other outcome leaves the preference alone, so the next
    // re-initialisation asks again.
    if (agreed.isValid() && agreed.toBool())
        co_await storePrivacyAgreement();
}

// The error handler of the user refresh. While no host is ready, a failed refresh leaves the user
// signed in.
void signOutAfterHostReset(const std::shared_ptr<RecheckRun> &run, QPointer<UserModel> users)
{
    const auto api = ApiClient::shared();
    if (!api || !api->hostReady() || !users)
        return;
    // Emptied at once because the sign-out is only spawned and may still be running when the
    // reload decides whether to load accesses with this record's token.
    run->restoredUser.reset();
    toolkit::spawn(users->signOut({.localOnly = true, .onDone = []() {}}));
}

// Throws when the window or the models are gone or the user restore runs out of time. The models
// are held in QPointers and tested again after awaits, since they can be destroyed while the
// coroutine is suspended.
QCoro::Task<void> reloadAfterHostChange(std::shared_ptr<RecheckRun> run)
{
    const RecheckOptions options = run->options;
    const auto &timings = hostRecheckTimings();

    // With the stored host gone, a later scheduleHostCheck finds no manual host and does not ask
    // the search to keep one.
    co_await removePreference(QLatin1String(kHostPreference));

    // Read before the reset and the configuration refresh, so that the comparison further down
    // notices a change of key made by either.
    const QString keyBefore = appKey();
    if (options.brainReset) {
        if (keyBefore != QLatin1String(kProductAppKey)) {
            // The two identity hooks have to enclose both the key and the theme change. A reset
            // that already has the product key skips all four calls but still stops the tunnel.
            beforeAppIdentityChange();
            setAppKey(QLatin1String(kProductAppKey));
            resetBrandTheme();
            afterAppIdentityChange();
        }
        if (const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>())
            co_await vpn->stopVpn();
    }

    if (!run->context)
        throw AppError(QStringLiteral("the window closed before the reload"));
    QPointer<UserModel> users = toolkit::readModel<UserModel>(run->context.data());
    QPointer<NodeModel> nodes = toolkit::readModel<NodeModel>(run->context.data());
    QPointer<AccessModel> accesses = toolkit::readModel<AccessModel>(run->context.data());
    if (!users || !nodes || !accesses)
        throw AppError(QStringLiteral("the app's models are not there"));
    TranslationStore &translations = TranslationStore::shared();

    if (const auto api = ApiClient::shared())
        api->clearFetchThrottles();
    // A failure comes back as a value instead of an exception: it is logged and the reload goes
    // on.
    if (const auto failure = co_await refreshRemoteConfig({.timeLimit = timings.reloadLimit}))
        debugLog(QStringLiteral("configuration after the host change: ") + *failure);

    if (appKey() != keyBefore) {
        reregisterAppSecureKeyStore();
        co_await removePreference(QStringLiteral("app"));
    }

    // A QCoro task starts running when it is created, so the texts load alongside the user restore
    // and are awaited only near the end.
    QCoro::Task<void> texts = loadRemoteTranslations(translations, {}, timings.reloadLimit);

    if (!users)
        throw AppError(QStringLiteral("the user model is gone"));
    auto restoring = users->restoreUser();
    run->restoredUser = co_await limited(std::move(restoring), "restoring the user");
    if (users && isSignedIn(run->restoredUser)) {
        UserModel::RefreshUserOptions refresh;
        refresh.timeout = timings.reloadLimit;
        refresh.checkRevoked = false;
        // May empty run->restoredUser while the refresh is awaited, so the record must be tested
        // again afterwards.
        refresh.onError = [run, users](std::exception_ptr) { signOutAfterHostReset(run, users); };
        co_await users->refreshUserStatus(std::move(refresh));
    }
    if (!users || !nodes || !accesses)
        throw AppError(QStringLiteral("the app's models are gone"));

    // Less than one second counts as no time left: exactly 1 s gives true, while 0 s gives false
    // and clears the reselect mark.
    const bool timeLeft = remainingTime(*users) >= 1s;
    if (!timeLeft)
        users->setNodeReselectDone(false);
    // Spawned and not awaited, so the re-check can report success before the node list has
    // arrived.
    toolkit::spawn(nodes->loadNodeList(timeLeft, timings.reloadLimit));

    // Holds a task only for a signed-in user whose record survived the refresh. The load starts
    // here and runs beside the translations.
    std::optional<QCoro::Task<void>> accessLoad;
    if (isSignedIn(*users) && run->restoredUser)
        accessLoad.emplace(accesses->loadAccesses(run->restoredUser->token, timings.reloadLimit));

    if (options.brainReset) {
        co_await removePreference(QStringLiteral("hideRouteModeTip"));
        co_await removePreference(QStringLiteral("hideDNSModeTip"));
    }

    // Both run under their own time limits.
    co_await std::move(texts);
    if (accessLoad)
        co_await std::move(*accessLoad);
    // reinit calls endRun only after its dialogs, so without this the loading popup would still be
    // up while they open.
    dismissLoadingPopup(*run->popup);
}

void goHome()
{
    QWidget *context = navigatorKey().currentContext();
    toolkit::Router *router = context ? toolkit::Router::of(context) : nullptr;
    const auto location = namedLocation(QStringLiteral("home"));
    if (router && location)
        router->go(*location, QVariantMap{{QStringLiteral("initialized"), true}});
}

// Ends the run on both outcomes. A failed reload is reported by dialog unless the run is quiet; a
// good one may lead to the home page, the success box and the privacy question.
QCoro::Task<void> reinit(std::shared_ptr<RecheckRun> run)
{
    const RecheckOptions options = run->options;
    const QString action = actionOf(options);
    bool failed = false;
    try {
        co_await reloadAfterHostChange(run);
    } catch (...) {
        debugLog(QStringLiteral("re-initialisation after the host change failed: ") +
                 errorText(std::current_exception()));
        // C++ forbids co_await inside a catch handler, so the handler only notes the failure and
        // the dialog is awaited below.
        failed = true;
    }
    if (failed) {
        // Comes before the dialog, so the loading popup is gone and a new re-check can start while
        // the message is still open.
        endRun(*run);
        const auto api = ApiClient::shared();
        const bool hostReady = api && api->hostReady();
        // Without a brain reset, a failed reload with a host ready passes silently; with no host
        // ready it shows the dialog. A brain reset shows it in both cases, and a quiet run in
        // neither.
        if (!options.quiet && (options.brainReset || !hostReady) && run->context)
            co_await showBox(run->context.data(), hostResetFailedDialog(action));
        co_return;
    }

    if (options.brainReset)
        goHome();

    const bool agreed = isPrivacyPolicyAgreed();
    if (!options.quiet || !agreed) {
        QWidget *context = co_await waitForWindowContext();
        // Spawned so that the privacy question need not wait for the user to close this box.
        if (!options.quiet && context)
            toolkit::spawn(showBox(context, hostResetSuccessDialog(action)));
        if (!agreed)
            co_await askPrivacyAgreement();
    }
    // Until the privacy question is answered the run still counts as running, and other calls of
    // recheckHosts return at once.
    endRun(*run);
}

// Takes the failures by value because the task is spawned from a callback that only lends them by
// reference.
QCoro::Task<void> reportFailure(std::vector<Json> failures)
{
    co_await showHostFailure(std::move(failures));
}

QCoro::Task<void> runRecheck(std::shared_ptr<RecheckRun> run)
{
    const auto api = ApiClient::shared();
    // recheckHosts has already made sure that the client exists. The retry timer and reinit's
    // failure branch both read this flag.
    api->setHostReady(false);

    // A search can end with a host ready and neither callback called; the re-check must
    // still end then, so the callbacks only mark what happened.
    HostHeartbeatOptions heartbeat;
    heartbeat.onFailed = [run](const std::vector<Json> &summary) {
        // Must precede the report: that can lead to another recheckHosts, which would return at
        // once while g_running is set.
        endRun(*run);
        if (!run->options.quiet)
            toolkit::spawn(reportFailure(summary));
    };
    const HostChosenCallback onChosen = [run]() {
        // Only the first chosen host starts a reload, and one that comes after the run has ended
        // is ignored.
        if (run->chosen || run->ended)
            return;
        // Set before the spawn, because the task starts running inside that call and the test
        // after the search relies on the mark.
        run->chosen = true;
        toolkit::spawn(reinit(run));
    };
    try {
        co_await HostSearch::shared().runHostHeartbeat(onChosen, std::move(heartbeat));
    } catch (...) {
        debugLog(QStringLiteral("host re-check search failed: ") +
                 errorText(std::current_exception()));
    }
    // Covers a search that threw or ended without a callback. When a host was chosen, ending here
    // would drop the popup and the flag in the middle of the reload.
    if (!run->chosen)
        endRun(*run);
}

// The administrator's host stays the current one after a background search.
void keepManualHost(const QString &host)
{
    if (const auto api = ApiClient::shared()) {
        api->setCurrentHost(host);
        HostSearch::shared().updateTestHubParameter();
    }
}

} // namespace

// Returns a mutable reference. Coroutines that hold it across their pauses see a change at once,
// even halfway through polling.
HostRecheckTimings &hostRecheckTimings()
{
    static HostRecheckTimings timings;
    return timings;
}

bool hostCheckRunning()
{
    return g_running;
}

// Returns silently when a run is under way, no window exists or there is no client, and the caller
// cannot tell these cases apart. Otherwise it finishes with the search, so a re-initialisation may
// still be going on.
QCoro::Task<void> recheckHosts(RecheckOptions options)
{
    if (g_running)
        co_return;
    const QWidget *context = navigatorKey().currentContext();
    if (!context || !ApiClient::shared())
        co_return;
    // Set only after the early returns, which would otherwise leave it set for good. No suspension
    // lies between the test and this line, so two calls on one thread cannot both pass.
    g_running = true;
    auto run = std::make_shared<RecheckRun>();
    run->options = options;
    run->context = context;
    // Spawned so that the search does not wait for the popup to close.
    if (!options.quiet)
        toolkit::spawn(showLoadingPopup(*run->popup, context));
    co_await runRecheck(run);
}

QCoro::Task<void> showHostFailure(std::vector<Json> failures, bool retryAfterConnectivity)
{
    if (failures.empty())
        co_return;
    QStringList messages;
    bool repairOffered = false;
    for (const Json &failure : failures) {
        // A failure that is not an object, or has no error, still adds an empty message, so the
        // list keeps one entry per failure.
        const Json error =
            failure.is_object() ? failure.value("error", Json::object()) : Json::object();
        messages.append(error.is_object() ? textOf(error.value("message", Json())) : QString());
        // One such failure is enough: codes 7400 and 500 together still offer the repair.
        if (error.is_object() && isHttpClientFailure(error))
            repairOffered = true;
    }

    // At start-up a network that is there gets a second, quiet search instead of the
    // dialog; the retry timer keeps looking when that one finds nothing too.
    if (retryAfterConnectivity) {
        // Awaited outside the condition: GCC 12 never frees a task awaited inside one.
        const bool online = co_await waitForInternet();
        if (online) {
            // A quiet run does not report its failure, so this cannot loop back into
            // showHostFailure.
            co_await recheckHosts({.quiet = true});
            if (const auto api = ApiClient::shared()) {
                try {
                    // Tried whether or not the quiet search found a host; a failure is only
                    // logged.
                    co_await registerDevice(*api);
                } catch (...) {
                    debugLog(QStringLiteral("device registration after the re-check: ") +
                             errorText(std::current_exception()));
                }
            }
            co_return;
        }
    }

    QPointer<QWidget> context = navigatorKey().currentContext();
    if (!context)
        co_return;
    const QVariant pressed = co_await showBox(context, hostFailureDialog(messages, repairOffered));
    if (!(pressed.isValid() && pressed.toBool()) || !repairOffered)
        co_return;
    // Looked up again because the window may have been replaced while the dialog was open.
    context = navigatorKey().currentContext();
    if (context)
        co_await repairNetwork(context);
    // Not quiet, so a further failure opens this dialog again and the user can repeat the repair.
    co_await recheckHosts();
}

// Asks the platform for its connection types. A missing messenger, a time-out and an error reply
// all count as offline; true does not show that a host can be reached.
QCoro::Task<bool> hasConnectivity()
{
    toolkit::BinaryMessenger *messenger = appMessenger();
    if (!messenger)
        co_return false;
    toolkit::MethodChannel channel(messenger,
                                   QLatin1String(platform::ConnectivityPlugin::kChannelName));
    const QString method = QStringLiteral("check");
    auto call = channel.invokeMethod(method);
    const auto response =
        co_await toolkit::withTimeout(std::move(call), hostRecheckTimings().connectivityTimeout);
    if (!response || !response->isSuccess())
        co_return false;
    const QStringList types = response->value.toStringList();
    // One type other than "none" is enough: ["none", "wifi"] gives true, while ["none"] and an
    // empty list give false.
    for (const QString &type : types)
        if (type != QLatin1String("none"))
            co_return true;
    co_return false;
}

QCoro::Task<bool> waitForInternet()
{
    const auto &t = hostRecheckTimings();
    for (int i = 0; i < t.internetChecks; ++i) {
        const bool connected = co_await hasConnectivity();
        if (connected)
            co_return true;
        // No pause follows the last check: three checks have two pauses between them. With a count
        // of 0 the result is false without asking.
        if (i + 1 < t.internetChecks)
            co_await toolkit::sleepFor(t.internetCheckPause);
    }
    co_return false;
}

// Replaces the owner's earlier retry timer. When a host is already ready it just removes the old
// one, so calling it again is also the way to cancel.
void startHostRetryTimer(QObject *owner)
{
    if (!owner)
        return;
    for (QTimer *old : owner->findChildren<QTimer *>(QLatin1String(kRetryTimerName),
                                                     Qt::FindDirectChildrenOnly)) {
        old->stop();
        // deleteLater frees the timer only once the event loop runs; without its name, a search
        // made before then no longer finds it.
        old->setObjectName(QString());
        old->deleteLater();
    }
    const auto api = ApiClient::shared();
    if (!api || api->hostReady())
        return;
    auto *timer = new QTimer(owner);
    timer->setObjectName(QLatin1String(kRetryTimerName));
    timer->setInterval(hostRecheckTimings().retryPeriod);
    // With the timer as context object the connection ends when the timer is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(timer, &QTimer::timeout, timer, [timer]() {
        const auto client = ApiClient::shared();
        if (!client || client->hostReady()) {
            timer->stop();
            timer->setObjectName(QString());
            timer->deleteLater();
            return;
        }
        // A tick during a running re-check has no effect, because recheckHosts returns at once.
        toolkit::spawn(recheckHosts({.quiet = true}));
    });
    timer->start();
}

// " 5 " gives five minutes and "0" gives zero, while an empty, non-numeric or negative value such
// as "-1" falls back to two minutes.
std::chrono::minutes hostCheckPeriod()
{
    bool ok = false;
    const qlonglong minutes = RemoteConfig::shared()
                                  .value(QStringLiteral("domain_check_period"))
                                  .trimmed()
                                  .toLongLong(&ok);
    if (!ok || minutes < 0)
        return std::chrono::minutes(2);
    return std::chrono::minutes(minutes);
}

void scheduleHostCheck()
{
    const auto api = ApiClient::shared();
    if (!api)
        return;
    const auto store = preferences();
    const QString manual =
        store ? store->getString(QLatin1String(kHostPreference)).value_or(QString()) : QString();
    // The stored host is kept only while it is also the current one. If the client has moved to
    // another host, the search may choose freely.
    const bool keepHost = !manual.isEmpty() && manual == api->currentHost();
    HostChosenCallback onChosen;
    if (keepHost)
        onChosen = [manual]() { keepManualHost(manual); };
    else
        onChosen = []() {};
    HostHeartbeatOptions options;
    options.keepHost = keepHost;
    options.minInterval = std::chrono::duration_cast<std::chrono::milliseconds>(hostCheckPeriod());
    toolkit::spawn(HostSearch::shared().runHostHeartbeat(std::move(onChosen), std::move(options)));
}

// A missing store or a value never written counts as not agreed.
bool isPrivacyPolicyAgreed()
{
    const auto store = preferences();
    return store && store->getBool(QLatin1String(kPrivacyPreference)).value_or(false);
}

QCoro::Task<void> storePrivacyAgreement()
{
    if (const auto store = preferences())
        co_await store->setBool(QLatin1String(kPrivacyPreference), true);
}

AlertDialogBox *hostFailureDialog(const QStringList &messages, bool repairOffered)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.title = translate(QStringLiteral("host_get_failed_title"));
    o.titleColor = QColor::fromRgba(kFailureRed);
    o.paragraphs = messages;
    o.buttonText = repairOffered ? translate(QStringLiteral("repair_network"))
                                 : translateFirst({QStringLiteral("retry_hosts_check"),
                                                   QStringLiteral("popup_dismiss")});
    // When the main button starts a repair, the close control gives the user a way to decline it.
    o.showClose = repairOffered;
    return new AlertDialogBox(std::move(o));
}

AlertDialogBox *hostResetFailedDialog(const QString &action)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.title = translate(action + QStringLiteral("_failed_title"));
    o.titleColor = QColor::fromRgba(kFailureRed);
    o.message = optionalText(action + QStringLiteral("_failed_msg"));
    return new AlertDialogBox(std::move(o));
}

AlertDialogBox *hostResetSuccessDialog(const QString &action)
{
    AlertDialogOptions o;
    o.header = new toolkit::IconView(0xE159, 60, QColor::fromRgba(brandTheme()->accent()));
    o.title = translate(action + QStringLiteral("_success_title"));
    o.message = optionalText(action + QStringLiteral("_success_msg"));
    return new AlertDialogBox(std::move(o));
}

// Offers only the agree button: there is no cancel, canPop is off, and askPrivacyAgreement also
// turns off dismissal through the barrier.
ConfirmDialog *hostResetPrivacyDialog(const QString &privacyText)
{
    auto *body = new QLabel;
    body->setObjectName(QStringLiteral("privacy_text"));
    body->setWordWrap(true);
    QFont font;
    font.setFamilies(appFontFamilies());
    font.setPixelSize(16);
    body->setFont(font);
    if (isHtml(privacyText)) {
        body->setTextFormat(Qt::RichText);
        body->setOpenExternalLinks(true);
        body->setText(privacyText);
    } else {
        // Plain format shows characters such as "<" literally instead of letting QLabel guess at
        // markup.
        body->setTextFormat(Qt::PlainText);
        body->setText(privacyText);
        QPalette pal = body->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        body->setPalette(pal);
    }
    ConfirmDialogOptions o;
    o.title = translate(QStringLiteral("privacy_policy_title"));
    o.content = {body};
    o.confirmText = translate(QStringLiteral("privacy_policy_agree"));
    o.showCancel = false;
    o.canPop = false;
    return new ConfirmDialog(std::move(o));
}

namespace detail {

// Runs the re-initialisation without a search and without setting g_running, though the endRun at
// its close clears that flag.
QCoro::Task<void> reinitAfterHostChange(RecheckOptions options, const QWidget *context)
{
    auto run = std::make_shared<RecheckRun>();
    run->options = options;
    run->context = context;
    co_await reinit(run);
}

// Resets only the flag; a run still in progress is not stopped and goes on to its own end.
void resetHostRecheckForTesting()
{
    g_running = false;
}

} // namespace detail

} // namespace corvalen::app
