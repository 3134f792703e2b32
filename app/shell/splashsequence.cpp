/*
 * Carries the app from the splash's first frame to its first screen as a chain of coroutines.
 * startSplash reads the stored identity, user and configuration, then settles the API host by
 * probing a saved one or by searching. The outcome leads into loadInitData, which loads the
 * start-up data once and goes on to continueAfterInit even when the loading failed.
 * continueAfterInit goes round through the privacy dialog until the policy is agreed, then
 * navigates and leaves the tidying to finishStartup. The page and its state can be deleted during
 * a wait, so code after a co_await has to check its QPointer or use only locals.
 */
#include "app/shell/splashsequence.h"

#include <filesystem>
#include <system_error>

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>

#include "app/account/state/deviceregistration.h"
#include "app/account/state/usermodel.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/configrefresh.h"
#include "app/content/state/htmlstyle.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/errorreport.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/foundation/servertime.h"
#include "app/plans/state/accessmodel.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/discovery/hostsearch.h"
#include "app/service/discovery/rootcertificate.h"
#include "app/service/translationfetch.h"
#include "app/shell/approot.h"
#include "app/shell/deeplink.h"
#include "app/shell/hostrecheck.h"
#include "app/shell/routes.h"
#include "app/shell/splashpage.h"
#include "app/shell/startup.h"
#include "app/shell/startuphooks.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/htmlview.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/waitall.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

using namespace std::chrono_literals;

const QString kPrivacyAgreed = QStringLiteral("privacyPolicyAgreed");
const QString kAdminRole = QStringLiteral("admin");
const QString kProductKey = QStringLiteral("corvalen");

// A missing value counts as not agreed, so a fresh installation gets the dialog. storeAgreement
// writes the same key.
bool privacyPolicyAgreed(const KeyValueStore &store)
{
    return store.getBool(kPrivacyAgreed).value_or(false);
}

// A refusal by the service itself: it answered, and said no. Transport failures and
// time-outs carry the transport's record ("raw") in their error map.
bool isServiceRefusal(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        // These two texts count as a refusal whatever the error map holds, so they are tested
        // before the map.
        if (e.message() == QLatin1String("invalid token") ||
            e.message() == QLatin1String("invalid user"))
            return true;
        // An error with no map, or with a map that is not an object, has no transport record and
        // so counts as a refusal.
        const auto &map = e.errorMap();
        return !(map && map->is_object() && map->contains("raw"));
    } catch (const std::exception &e) {
        // Other exceptions have no error map to look at: only the two exact texts make them a
        // refusal, and everything else leaves the stored user signed in.
        const QString message = QString::fromUtf8(e.what());
        return message == QLatin1String("invalid token") ||
               message == QLatin1String("invalid user");
    } catch (...) {
    }
    return false;
}

// The "launch" content: the ad popup of the region "launch", unless a test took the hook.
void runLaunchContent()
{
    if (actionContentHandler())
        actionContentHandler()(QStringLiteral("launch"));
    else
        showActionContent(QStringLiteral("launch"));
}

// Takes its services by value because it is spawned and can outlive the splash state that started
// it. With the default timings it waits at most 120 steps of 500 ms, which is 60 seconds, and then
// shows the content whether or not the ads have finished loading.
QCoro::Task<void> showLaunchContentWhenReady(std::shared_ptr<ApiClient> api,
                                             std::shared_ptr<KeyValueStore> store)
{
    const SplashTimings timings = splashTimings();
    // Without agreement nothing is shown from here; onPrivacyPolicyResult runs the launch content
    // itself once the user agrees.
    if (!privacyPolicyAgreed(*store))
        co_return;
    for (int i = 0; i < timings.launchContentSteps; ++i) {
        // Only a flag that is present and false ends the wait. An absent flag is treated like a
        // fetch still in progress, so the loop goes on.
        const std::optional<bool> loading = api->fetchInProgressFlag(QStringLiteral("ads"));
        if (loading && !*loading)
            break;
        co_await toolkit::sleepFor(timings.launchContentStep);
    }
    logEvent(QStringLiteral("app_launch_custom"));
    runLaunchContent();
}

// What follows the navigation away from the splash; the page may be gone by then.
QCoro::Task<void> finishStartup(std::shared_ptr<KeyValueStore> store)
{
    // Completed before the tidying below, so that whoever waits for the end of the start-up is not
    // held up by the delete retries, which can take several seconds. The check keeps an already
    // completed one from being completed again.
    if (!startupDone().isCompleted())
        startupDone().complete();
    co_await deleteOldSettingsFile();
    co_await store->cleanUpPreferences();
}

// A failure the tests give the start-up data loading in place of running it.
std::optional<QString> &startupDataFailureSlot()
{
    static std::optional<QString> text;
    return text;
}

// The text of the error a task ends with, or none. Keeps try blocks out of frames that
// hold guards.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<void> task)
{
    // The exception is carried out of the handler and returned as text, so loadInitData can treat
    // a failure as a plain value and wait again while dealing with it.
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return std::nullopt;
    co_return errorText(failure);
}

QCoro::Task<void> storeAgreement(std::shared_ptr<KeyValueStore> store)
{
    co_await store->setBool(kPrivacyAgreed, true);
}

// Ends only when the agreement is stored along with the other waits. continueAfterInit reads the
// flag back from the store next, and would ask again if it were not there yet. In helper mode no
// VPN access is requested.
QCoro::Task<void> agreeToPrivacyPolicy(std::shared_ptr<KeyValueStore> store,
                                       std::shared_ptr<VpnService> vpn)
{
    std::vector<QCoro::Task<void>> waits;
    waits.push_back(storeAgreement(store));
    if (!helperMode())
        waits.push_back(vpn->requestVpnAccess());
    waits.push_back(initNotificationsIfAgreed(true));
    co_await toolkit::waitAll(std::move(waits));
}

} // namespace

void setStartupDataFailureForTesting(std::optional<QString> text)
{
    startupDataFailureSlot() = std::move(text);
}

SplashTimings &splashTimings()
{
    // One object for the whole process, returned by reference: a change made through it applies to
    // each later read, while a coroutine that copied the timings keeps its old values.
    static SplashTimings timings;
    return timings;
}

namespace {
bool g_sequenceEnabled = false;
} // namespace

bool splashSequenceEnabled()
{
    return g_sequenceEnabled;
}

void setSplashSequenceEnabled(bool enabled)
{
    g_sequenceEnabled = enabled;
}

std::function<void(const QString &)> &actionContentHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

// Any of the three services may be null here. startSplash checks them together and stops before
// the first one is used, so the other steps rely on having been reached through it.
SplashPageState::SplashPageState(SplashPage *page)
    : QObject(page)
    , m_page(page)
{
    auto &locator = toolkit::ServiceLocator::instance();
    m_store = locator.maybeGet<KeyValueStore>();
    m_api = locator.maybeGet<ApiClient>();
    m_vpn = locator.maybeGet<VpnService>();
}

SplashPageState::~SplashPageState() = default;

void SplashPageState::initSplash()
{
    debugLog(QStringLiteral("App Init"));
    // Spawned for its side effect alone; the resolved path is not used here.
    toolkit::spawn(resolveAsset(QStringLiteral("assets/images/alias/{{source}}/icon.png")));
}

bool SplashPageState::isMounted() const
{
    // Two conditions: the QPointer turns null when the page is deleted, and mounted() covers a
    // page that still exists but has left its navigator.
    return m_page && m_page->mounted();
}

// An undisturbed run makes six steps: two in startSplash, one in loadInitData and three in
// loadStartupData. The page's progress divides by max(n, 6), so the first leaves the bar at 1/6
// and the last fills it. A stage added or removed here calls for a matching change to that 6.
void SplashPageState::bumpSplashStep()
{
    if (isMounted())
        m_page->stepDone();
}

QCoro::Task<bool> storeLaunchTimes(std::shared_ptr<KeyValueStore> store)
{
    // Both keys get this one value, so on a first launch the install time and the launch time are
    // equal.
    const QString now = storedTimeText(QDateTime::currentDateTimeUtc());
    co_await store->setString(QStringLiteral("appLaunchTime"), now);
    // The presence of the install time is what marks a later launch, so it is tested before being
    // written, and it is never overwritten once there.
    if (store->containsKey(QStringLiteral("appInstallTime")))
        co_return false;
    co_await store->setString(QStringLiteral("appInstallTime"), now);
    logEvent(QStringLiteral("first_open_custom"));
    co_return true;
}

QCoro::Task<void> SplashPageState::loadSavedHostLists()
{
    QPointer self(this);
    // The completer is copied before the wait, so the end can be signalled without touching a
    // member of a state that may be gone by then. applyCachedConfig waits for this signal.
    toolkit::Completer<void> done = m_savedHostLists;
    co_await HostSearch::shared().loadSavedHostLists();
    done.complete();
}

namespace {
QCoro::Task<void> applyConfig(nlohmann::ordered_json config)
{
    return applyRemoteConfig(std::move(config), TranslationStore::shared().currentLanguage());
}
} // namespace

// The cached configuration is read first but applied only after the saved host lists are in. The
// completer is also completed when nothing usable was cached, since startSplash waits for it on
// every launch that gets that far.
QCoro::Task<void> SplashPageState::applyCachedConfig()
{
    QPointer self(this);
    toolkit::Completer<void> done = m_cachedConfig;
    toolkit::Completer<void> lists = m_savedHostLists;
    std::optional<nlohmann::ordered_json> cached =
        co_await readSecureJson(QStringLiteral("serverConfig"));
    co_await lists;
    if (cached && cached->is_object())
        co_await applyConfig(std::move(*cached));
    done.complete();
}

// Each wait is followed by a check of self, because the splash can be closed at any of them. The
// order matters: the device id is read before any request, and the user and the cached
// configuration are ready before a saved host is judged.
QCoro::Task<void> SplashPageState::startSplash()
{
    QPointer self(this);
    toolkit::Completer<void> cachedConfig = m_cachedConfig;
    if (!m_store || !m_api || !m_vpn || !m_page) {
        debugLog(QStringLiteral("Splash: the services are not registered; nothing to start"));
        co_return;
    }
    // Every request and event from here on names the device.
    co_await storedDeviceIdRead();
    if (!self)
        co_return;
    co_await storeLaunchTimes(m_store);
    if (!self)
        co_return;

    UserModel *users = toolkit::readModel<UserModel>(m_page);
    if (!users)
        co_return;
    // Neither is awaited directly. The second waits for the first through m_savedHostLists, so the
    // later wait on the cached configuration covers both.
    toolkit::spawn(loadSavedHostLists());
    toolkit::spawn(applyCachedConfig());

    co_await users->whenReady();
    if (!self || !m_page)
        co_return;
    // Looked up again because the raw pointer from before the wait may no longer be valid.
    users = toolkit::readModel<UserModel>(m_page);
    if (!users)
        co_return;
    // A user with less than a second left, say 900 ms, or with exactly "0 B" of data must not keep
    // a tunnel from an earlier run. Stopping it is not waited for.
    if (remainingTime(*users) < 1s || dataLeftText(*users) == QLatin1String("0 B"))
        toolkit::spawn(m_vpn->stopVpn());
    debugLog(QStringLiteral("Check user status"));
    bumpSplashStep();

    trustLegacyRootCertificateAtFirstTls();
    debugLog(QStringLiteral("Legacy device ssl support"));
    bumpSplashStep();

    // A missing host becomes an empty string, which skips the whole saved-host branch and leaves
    // the choice to the host search.
    m_savedHost = m_store->getString(QStringLiteral("host")).value_or(QString());
    co_await cachedConfig;
    if (!self || !m_page)
        co_return;

    HostSearch &search = HostSearch::shared();
    if (!m_savedHost.isEmpty()) {
        users = toolkit::readModel<UserModel>(m_page);
        // The remembered roles count too, so an administrator whose user record is absent or lacks
        // the role still gets the saved host.
        const bool admin = (users && users->user() && users->user()->roles.contains(kAdminRole)) ||
                           (users && users->rememberedRoles().contains(kAdminRole));
        if (admin) {
            // The parameter must name the saved host before the probe goes out; onSavedHostReply
            // sets it anew without an argument once the host has answered.
            search.updateTestHubParameter(m_savedHost);
            co_await probeSavedHost();
            if (!self)
                co_return;
        } else {
            // A saved host is for administrators only. For others the host and app overrides are
            // removed, and a changed app key goes back to the product's own together with the
            // theme that depends on it.
            co_await m_store->remove(QStringLiteral("host"));
            co_await m_store->remove(QStringLiteral("app"));
            if (appKey() != kProductKey) {
                setAppKey(kProductKey);
                resetBrandTheme();
            }
            if (!self)
                co_return;
        }
    }
    debugLog(QStringLiteral("Saved host checked"));

    // The host is already ready when the probe was answered, and the data loading is then under
    // way. Otherwise the search reports through onHostFound or onHostSearchFailed, and each of
    // them starts the loading.
    if (!m_api->hostReady()) {
        co_await searchForHost();
        if (self)
            self->afterHostSearch();
    }
}

// The callbacks are built outside the coroutines: GCC 12 destroys a temporary lambda in a
// co_await expression twice.
ProbeTask SplashPageState::probeSavedHost()
{
    QPointer self(this);
    return HostSearch::shared().probeHost(m_savedHost, [self](const ProbeReply &reply) {
        if (self)
            self->onSavedHostReply(reply);
    });
}

// The callbacks may be called after the splash has gone, so they hold a QPointer instead of a bare
// this.
QCoro::Task<void> SplashPageState::searchForHost()
{
    QPointer self(this);
    HostHeartbeatOptions options;
    options.onFailed = [self](const HostFailures &failures) {
        if (self)
            self->onHostSearchFailed(failures);
    };
    return HostSearch::shared().runHostHeartbeat(
        [self]() {
            if (self)
                self->onHostFound();
        },
        std::move(options));
}

QCoro::Task<void> SplashPageState::refreshUser(UserModel &users)
{
    return users.refreshUserStatus(userStatusOptions());
}

// A reply that is not an object with a "mark" is ignored: the host is not marked ready here, and
// startSplash falls through to the search.
void SplashPageState::onSavedHostReply(const nlohmann::ordered_json &reply)
{
    if (!reply.is_object() || !reply.contains("mark"))
        return;
    // The host has to be current and ready before loadInitData is spawned, since the requests go
    // to the current host and onUserStatusError ignores failures while no host is ready.
    m_api->setCurrentHost(m_savedHost);
    m_api->setHostReady(true);
    HostSearch::shared().updateTestHubParameter();
    toolkit::spawn(loadInitData());
    HostHeartbeatOptions options;
    // This heartbeat runs beside the data loading with the host kept, and its callback puts the
    // saved host back as the current one.
    options.keepHost = true;
    QPointer self(this);
    toolkit::spawn(HostSearch::shared().runHostHeartbeat(
        [self]() {
            if (self)
                self->keepSavedHostCurrent();
        },
        std::move(options)));
}

void SplashPageState::keepSavedHostCurrent()
{
    m_api->setCurrentHost(m_savedHost);
    HostSearch::shared().updateTestHubParameter();
}

void SplashPageState::onHostFound()
{
    if (isMounted())
        toolkit::spawn(loadInitData());
}

void SplashPageState::onHostSearchFailed(const HostFailures &failures)
{
    if (isMounted())
        toolkit::spawn(loadInitData(failures));
}

// A custom protocol host replaces the current one only when it is preferred, the mode is not
// already "crv" and a fastest one is known; otherwise the result of the search stands.
void SplashPageState::afterHostSearch()
{
    const ApiHostState &state = m_api->hostState();
    if (!state.preferCustomProtocol || m_api->apiMode() == QLatin1String("crv"))
        return;
    if (const std::optional<QString> host = m_api->fastestCustomProtocolHost())
        m_api->setCurrentHost(*host);
}

QCoro::Task<void> SplashPageState::refreshConfig()
{
    QPointer self(this);
    RefreshConfigOptions options;
    options.timeLimit = splashTimings().requestLimit;
    // The failure comes back as text and is only logged, so a failed refresh does not send the
    // start-up down the path of goOnAfterFailure. The launch content is scheduled in both cases.
    const std::optional<QString> error = co_await refreshRemoteConfig(std::move(options));
    if (error)
        debugLog(QStringLiteral("Configuration refresh: ") + *error);
    scheduleLaunchContent();
}

void SplashPageState::scheduleLaunchContent()
{
    toolkit::spawn(showLaunchContentWhenReady(m_api, m_store));
}

void SplashPageState::onUserStatusError(std::exception_ptr error)
{
    // While no host is ready, a failure says nothing about the user, so the sign-in is left alone.
    if (!m_api->hostReady())
        return;
    if (!isServiceRefusal(error)) {
        debugLog(QStringLiteral("User status not refreshed, the stored user stays: ") +
                 errorText(error));
        return;
    }
    // The copy is dropped with the sign-in, so that loadStartupData does not go on to use the
    // refused token.
    m_user.reset();
    if (UserModel *users = m_page ? toolkit::readModel<UserModel>(m_page) : nullptr) {
        SignOutOptions options;
        options.localOnly = true;
        toolkit::spawn(users->signOut(std::move(options)));
    }
    debugLog(QStringLiteral("User failed to get user status, user is not logged in"));
}

QCoro::Task<void> SplashPageState::loadInitData(std::optional<HostFailures> failures)
{
    // GCC 12 runs the destructors of every frame local at any co_return: they are all
    // constructed before the first one.
    QPointer self(this);
    std::optional<QString> failure;
    if (m_dataLoadingStarted)
        co_return;
    // Set before the first wait, so a second call from the probe or the search returns at once
    // instead of loading the data twice.
    m_dataLoadingStarted = true;
    debugLog(QStringLiteral("Load init data from ") + m_api->currentHost());
    bumpSplashStep();

    if (startupDataFailureSlot())
        failure = startupDataFailureSlot();
    else
        failure = co_await failureOf(loadStartupData());
    if (!self)
        co_return;
    if (failure) {
        co_await goOnAfterFailure(*failure, std::move(failures));
        co_return;
    }
    co_await continueAfterInit(std::move(failures));
}

RefreshUserOptions SplashPageState::userStatusOptions()
{
    RefreshUserOptions options;
    options.timeout = splashTimings().requestLimit;
    // The sequence decides itself which failures end the sign-in.
    options.checkRevoked = false;
    options.onError = [self = QPointer(this)](std::exception_ptr error) {
        if (self)
            self->onUserStatusError(error);
    };
    return options;
}

// The requests of the start-up data; throws when a step fails.
QCoro::Task<void> SplashPageState::loadStartupData()
{
    QPointer self(this);
    const SplashTimings timings = splashTimings();
    if (!m_page)
        throw AppError(QStringLiteral("the start-up screen is gone"));
    // Held as QPointers because the models are used again after the user refresh, by which time
    // they may have been deleted.
    QPointer<NodeModel> nodes = toolkit::readModel<NodeModel>(m_page);
    QPointer<UserModel> users = toolkit::readModel<UserModel>(m_page);
    QPointer<AccessModel> accesses = toolkit::readModel<AccessModel>(m_page);
    if (!nodes || !users || !accesses || !toolkit::readModel<LocaleModel>(m_page))
        throw AppError(QStringLiteral("the app's models are not provided"));

    std::vector<QCoro::Task<void>> requests;
    // Only what goes into requests is waited for below. The translations, device registration and
    // node list are spawned, so a slow one does not hold the splash.
    requests.push_back(refreshConfig());
    toolkit::spawn(loadRemoteTranslations(TranslationStore::shared(), {}, timings.requestLimit));

    // Copied before the refresh: the access request further down uses this token, unless a refusal
    // has cleared the copy in the meantime.
    m_user = users->user();
    debugLog(QStringLiteral("Check if user really login"));
    if (isSignedIn(*users)) {
        // Awaited alone rather than with the other requests, because the remaining time and the
        // sign-in tested below depend on its result.
        co_await refreshUser(*users);
        if (!self || !users || !nodes || !accesses)
            throw AppError(QStringLiteral("the start-up screen is gone"));
        debugLog(QStringLiteral("Get user status completed"));
    }
    bumpSplashStep();
    toolkit::spawn(registerDevice(*m_api));

    // Less than one second counts as no time left: 999 ms gives false, 1000 ms gives true. The
    // answer also goes to the node list request.
    const bool timeLeft = remainingTime(*users) >= 1s;
    if (!timeLeft)
        users->setNodeReselectDone(false);
    toolkit::spawn(nodes->loadNodeList(timeLeft, timings.requestLimit));

    // Asked a second time because the refresh may have ended the sign-in. Without a user there are
    // no accesses to load, and a running tunnel is stopped.
    if (isSignedIn(*users))
        requests.push_back(
            accesses->loadAccesses(m_user ? m_user->token : QString(), timings.requestLimit));
    else
        toolkit::spawn(m_vpn->stopVpn());

    debugLog(QStringLiteral("Waiting all requests to host to be completed"));
    co_await toolkit::waitAll(std::move(requests));
    if (!self)
        throw AppError(QStringLiteral("the start-up screen is gone"));
    debugLog(QStringLiteral("All requests to host is completed"));
    bumpSplashStep();

    // Read only after waitAll, when the refresh has ended; before that it could still be the
    // cached configuration.
    const auto &config = remoteConfig();
    const QString routingKey = QStringLiteral("default_routing_mode");
    // The routing state only queues: a tunnel call must not hold the start-up screen.
    if (!m_vpn->storedGlobalMode() && config.contains(routingKey)) {
        // The remote default counts only while the user has no stored mode. The comparison ignores
        // case: "Split" turns the global mode off, and any other value, even an empty one, turns
        // it on.
        m_vpn->setGlobalMode(config.value(routingKey).toLower() != QLatin1String("split"));
        toolkit::spawn(m_vpn->applyRoutingState());
    } else if (helperMode()) {
        // In helper mode the routing state is applied even though nothing was changed here.
        toolkit::spawn(m_vpn->applyRoutingState());
    }
    debugLog(QStringLiteral("Set tunnel global mode state"));
    bumpSplashStep();
}

// A failed data loading would leave the app on the splash for good: the failure stays
// readable there for a moment, then the app goes on as after a failed host search.
QCoro::Task<void> SplashPageState::goOnAfterFailure(QString text,
                                                    std::optional<HostFailures> failures)
{
    QPointer self(this);
    debugLog(QStringLiteral("Start-up data failed: ") + text);
    if (isMounted())
        m_page->setStatus(text);
    // The text stays for errorHold, two seconds by default. The splash can be closed in that time,
    // hence the check after it.
    co_await toolkit::sleepFor(splashTimings().errorHold);
    if (!self)
        co_return;
    if (AppRoot *root = AppRoot::instance())
        startHostRetryTimer(root);
    co_await continueAfterInit(std::move(failures));
}

QCoro::Task<void> SplashPageState::continueAfterInit(std::optional<HostFailures> failures)
{
    QPointer self(this);
    // Copied now because finishStartup needs the store after the navigation, when m_store is gone
    // with the state.
    std::shared_ptr<KeyValueStore> store = m_store;
    const QString link = initialDeepLink();
    debugLog(QStringLiteral("Check if agreed privacy policy"));
    if (!privacyPolicyAgreed(*m_store)) {
        // This call does not return to the code below. The dialog's result leads to a new
        // continueAfterInit, which reads the agreement again and either goes on or asks once more.
        co_await showPrivacyPolicy(std::move(failures));
        co_return;
    }
    debugLog(QStringLiteral("Go to next screen"));
    co_await askNotificationPermission(m_page);
    if (!self)
        co_return;
    // Not waited for: home comes at once while the network wait and the second, quiet
    // search (or, without a network, the failure dialog) follow over it.
    const bool tellFailure = isMounted();
    debugLog(QStringLiteral("Go to screen ") + link);
    // Leaving the splash deletes this state; only locals are used from here on.
    co_await handleDeepLink(link, true);
    if (tellFailure)
        toolkit::spawn(showHostFailure(failures.value_or(HostFailures{}), true));
    co_await finishStartup(std::move(store));
}

QCoro::Task<void> SplashPageState::showPrivacyPolicy(std::optional<HostFailures> failures)
{
    QPointer self(this);
    toolkit::DialogOptions options;
    QVariant result;
    debugLog(QStringLiteral("Display privacy policy"));
    options.barrierDismissible = false;
    result =
        co_await toolkit::showDialog(m_page, buildPrivacyPolicyDialog(m_policyDeclined), options);
    if (!self)
        co_return;
    // Anything but true is a decline, including the empty value the dialog gives. It is recorded
    // before the result is handled, so the next dialog already says why it is back.
    m_policyDeclined = result != QVariant(true);
    co_await onPrivacyPolicyResult(result, std::move(failures));
}

QCoro::Task<void> SplashPageState::onPrivacyPolicyResult(QVariant result,
                                                         std::optional<HostFailures> failures)
{
    QPointer self(this);
    if (result == QVariant(true)) {
        // The scheduled launch content gave up if it found the policy not agreed, so it is run
        // here at the moment of agreement.
        logEvent(QStringLiteral("app_launch_custom"));
        runLaunchContent();
        co_await agreeToPrivacyPolicy(m_store, m_vpn);
        if (!self)
            co_return;
    }
    // A decline asks again: the app is not used before the policy is agreed.
    co_await continueAfterInit(std::move(failures));
}

// Builds the content from top to bottom: the reason for asking again, if there is one, then the
// policy text in the widget that suits its format. The colours are set on each widget, so a dark
// theme cannot put light text on the white dialog.
ConfirmDialog *buildPrivacyPolicyDialog(bool afterDecline)
{
    const QString text = privacyPolicyText();
    // The dialog is white whatever the theme's text colour.
    const QColor ink(0x33, 0x33, 0x33);
    QFont font;
    font.setFamilies(appFontFamilies());
    font.setPixelSize(16);
    QList<QWidget *> content;
    if (afterDecline) {
        // Shown again at once, the same dialog would look like a button that does nothing.
        auto *why = new QLabel(translate(QStringLiteral("privacy_policy_required")));
        why->setObjectName(QStringLiteral("privacy_policy_required"));
        why->setWordWrap(true);
        // QLabel otherwise guesses the format from the text, and a translation containing markup
        // characters could be shown as rich text.
        why->setTextFormat(Qt::PlainText);
        why->setContentsMargins(0, 0, 0, 10);
        QFont bold = font;
        bold.setBold(true);
        why->setFont(bold);
        QPalette palette = why->palette();
        palette.setColor(QPalette::WindowText, QColor(0xC6, 0x28, 0x28));
        why->setPalette(palette);
        content.append(why);
    }
    if (isHtml(text)) {
        HtmlStyle body;
        body.margin = {0, 0, 0, 0};
        body.color = ink;
        body.background = QColor(Qt::white);
        body.fontSizeEm = 1.0;
        body.lineHeight = 1.38;
        auto *html = new HtmlView(text, {{QStringLiteral("body"), body}}, false);
        html->setObjectName(QStringLiteral("privacy_policy_text"));
        html->setFrameShape(QFrame::NoFrame);
        QPalette palette = html->palette();
        palette.setColor(QPalette::Base, Qt::white);
        html->setPalette(palette);
        content.append(html);
    } else {
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("privacy_policy_text"));
        label->setWordWrap(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ink);
        label->setPalette(palette);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setFont(font);
        content.append(label);
    }
    ConfirmDialogOptions o;
    o.title = translate(QStringLiteral("privacy_policy_title"));
    o.content = content;
    o.confirmText = translate(QStringLiteral("privacy_policy_agree"));
    o.cancelText = translate(QStringLiteral("privacy_policy_decline"));
    o.showCancel = true;
    // Together with barrierDismissible = false in showPrivacyPolicy this leaves the two buttons as
    // the way out, so a result always reflects a choice.
    o.canPop = false;
    auto *dialog = new ConfirmDialog(std::move(o));
    dialog->setObjectName(QStringLiteral("privacy_policy_dialog"));
    return dialog;
}

QCoro::Task<void> deleteFileWithRetries(QString file, int retries)
{
    const std::filesystem::path path(file.toStdString());
    for (;;) {
        std::error_code error;
        // symlink_status looks at the link itself, so a link whose target is missing is still
        // found and removed. When the status cannot be read, exists is false and the work ends
        // here.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            co_return;
        // A result of false without an error means the file vanished after the check, which is as
        // good as having deleted it.
        if (std::filesystem::remove(path, error) || !error)
            co_return;
        // Only a refusal may pass: another program may let go of the file a moment later.
        const bool refused =
            error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
        // With the default of 5 retries there are at most six attempts and five waits, about five
        // seconds in all at the default delay. A count of 0 means a single attempt.
        if (!refused || retries <= 0)
            co_return;
        --retries;
        co_await toolkit::sleepFor(splashTimings().deleteRetryDelay);
    }
}

QCoro::Task<void> deleteOldSettingsFile()
{
    QString dir = appSupportDir().value_or(QString());
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // With an empty folder the path below would begin at the root of the file system, so nothing
    // is deleted. Otherwise the app key "corvalen" gives "<folder>/corvalen.json".
    if (dir.isEmpty())
        co_return;
    co_await deleteFileWithRetries(dir + QLatin1Char('/') + appKey() + QStringLiteral(".json"));
}

} // namespace corvalen::app
