/*
 * Refreshes the client when the platform reports that the app has resumed. onAppLifecycleChange
 * starts one detached resume() per Resumed event while the home page is mounted, and that
 * coroutine runs its steps in sequence: wake-up content, tunnel status, host, then user and
 * configuration. Any wait may outlive the handler or its page, so pointers are guarded and checked
 * again after waits. Overlapping resumes share m_accessStepRunning, which keeps the access step
 * from repeating at once.
 */
#include "app/shell/applifecycle.h"

#include <QDateTime>
#include <QTimer>

#include "app/account/state/usermodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/checkin.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/servertime.h"
#include "app/service/apiclient.h"
#include "app/shell/homenotice.h"
#include "app/shell/hostrecheck.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/route.h"

namespace corvalen::app {

namespace {

// A user whose time has run out gets the shorter age, so data 20 seconds old is too old for them
// but still recent enough for a user with time left.
constexpr std::chrono::milliseconds kResumeOutOfTimeMaxAge{15000};
constexpr std::chrono::milliseconds kResumeUserMaxAge{300000};
constexpr std::chrono::milliseconds kResumeConfigMaxAge{60000};

// Returns a reference to the stored function pointer, so the same function serves for reading and
// for replacing it.
QCoro::Task<void> (*&resumeHostSearch())()
{
    static QCoro::Task<void> (*search)() = nullptr;
    return search;
}

QCoro::Task<void> resumeQuietHostSearch()
{
    RecheckOptions quiet;
    quiet.quiet = true;
    co_await recheckHosts(quiet);
}

} // namespace

void setResumeHostSearchForTesting(QCoro::Task<void> (*search)())
{
    resumeHostSearch() = search;
}

ResumeTimings &resumeTimings()
{
    static ResumeTimings timings;
    return timings;
}

bool isPageOnTop(const toolkit::Page *page)
{
    // A starting page without a route counts as not on top, unlike a route-less page reached while
    // climbing, which ends the climb with true.
    if (!page || !page->route())
        return false;
    for (const toolkit::Page *p = page; p;) {
        const toolkit::Route *route = p->route();
        // A page outside any navigator (the app root) holds the outermost navigator.
        if (!route)
            return true;
        if (!route->isCurrent())
            return false;
        // The navigator may itself sit in a page of an outer navigator (the shell).
        const toolkit::Page *outer = nullptr;
        // Climbs the plain widget parents to the nearest enclosing Page; finding none leaves outer
        // null, which ends the loop with true.
        for (const QWidget *w = route->navigator() ? route->navigator()->parentWidget() : nullptr;
             w && !outer; w = w->parentWidget())
            outer = qobject_cast<const toolkit::Page *>(w);
        p = outer;
    }
    return true;
}

HomeResume::HomeResume(toolkit::Page *home, std::function<void()> restartHostTimers)
    : QObject(home)
    , m_home(home)
    , m_restartHostTimers(std::move(restartHostTimers))
    , m_accessHold(new QTimer(this))
{
    m_accessHold->setSingleShot(true);
    connect(m_accessHold, &QTimer::timeout, this, [this]() { m_accessStepRunning = false; });
    connect(&platform::appLifecycle(), &platform::AppLifecycle::stateChanged, this,
            &HomeResume::onAppLifecycleChange);
    // Removal can come before destruction, so the lifecycle connection is cut here rather than
    // left to the destructor.
    if (home)
        home->onRemoved(
            [this]() { disconnect(&platform::appLifecycle(), nullptr, this, nullptr); });
}

HomeResume::~HomeResume() = default;

void HomeResume::onAppLifecycleChange(platform::AppLifecycleState state)
{
    if (state != platform::AppLifecycleState::Resumed || !homeMounted())
        return;
    ++m_resumes;
    toolkit::spawn(resume());
}

bool HomeResume::homeMounted() const
{
    return m_home && m_home->mounted();
}

// Keeps the flag up during the request and for accessHold after it: a request of 2 s with the
// default hold of 1 s blocks further steps for 3 s.
QCoro::Task<void> HomeResume::accessStep()
{
    QPointer<HomeResume> self(this);
    m_accessStepRunning = true;
    if (auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>())
        co_await vpn->requestVpnAccess();
    if (self)
        m_accessHold->start(resumeTimings().accessHold);
}

QCoro::Task<void> HomeResume::resume()
{
    QPointer<HomeResume> self(this);
    auto &locator = toolkit::ServiceLocator::instance();
    auto store = locator.maybeGet<KeyValueStore>();
    auto vpn = locator.maybeGet<VpnService>();
    auto api = locator.maybeGet<ApiClient>();

    // Coming back from an interstitial ad only clears the flag; the wake-up content is shown on
    // other resumes.
    if (store && store->getBool(QStringLiteral("lastInterstitialAdOpened")).value_or(false))
        co_await store->setBool(QStringLiteral("lastInterstitialAdOpened"), false);
    else
        showActionContent(QStringLiteral("wakeup"));
    if (store)
        co_await store->setString(QStringLiteral("appLaunchTime"),
                                  storedTimeText(QDateTime::currentDateTimeUtc()));
    if (!self)
        co_return;

    if (vpn) {
        VpnService::StatusOptions status;
        status.runCheck = true;
        status.notify = true;
        // In helper mode the refresh runs detached and the access step is skipped; otherwise the
        // tunnel state must be known before deciding on access.
        QCoro::Task<void> refresh = vpn->refreshVpnStatus(status);
        if (helperMode()) {
            toolkit::spawn(std::move(refresh));
        } else {
            co_await std::move(refresh);
            if (!self)
                co_return;
            if (!vpn->isTunnelUp() && !m_accessStepRunning)
                co_await accessStep();
            if (!self)
                co_return;
        }
    }

    // Both values are taken before the host search, because its wait can change them and later
    // steps depend on how the resume began.
    const bool popupWasShowing = noticePopupShowing();
    const bool hadHost = api && api->hostReady();
    if (!hadHost) {
        auto search = resumeHostSearch() ? resumeHostSearch() : &resumeQuietHostSearch;
        co_await search();
        if (!self)
            co_return;
    }
    logEvent(QStringLiteral("app_open"));
    if (!homeMounted()) {
        ++m_resumesDone;
        co_return;
    }

    // A resume that began without a host skips these refreshes, even if the search has just found
    // one.
    if (hadHost) {
        UserModel *users = m_home->read<UserModel>();
        // The model can vanish during the waits below, so it is used through this guard from here
        // on.
        QPointer<UserModel> usersGuard(users);
        const bool outOfTime = users && remainingTime(*users) < std::chrono::seconds(1);
        // With 0.5 s left the user counts as out of time and a running tunnel is stopped before
        // the user data is refreshed.
        if (vpn && vpn->isTunnelUp() && outOfTime)
            co_await vpn->stopVpn();
        if (usersGuard && isSignedIn(*usersGuard)) {
            RefreshUserOptions o;
            o.maxAge = outOfTime ? kResumeOutOfTimeMaxAge : kResumeUserMaxAge;
            co_await usersGuard->refreshUserStatus(std::move(o));
        }
        RefreshConfigOptions config;
        config.maxAge = kResumeConfigMaxAge;
        co_await refreshRemoteConfig(config);
        if (usersGuard && isCheckinStatusDue())
            toolkit::spawn(refreshCheckinStatus(usersGuard));
        if (!self)
            co_return;
    }
    // Counted before the mounted check, so a resume whose page has gone in the meantime still
    // counts as done.
    ++m_resumesDone;
    if (!homeMounted())
        co_return;
    // The handler belongs to the home page, so its route is the home route.
    if (!popupWasShowing && isPageOnTop(m_home))
        toolkit::spawn(delayedNoticePopup());
    if (m_restartHostTimers)
        m_restartHostTimers();
}

QCoro::Task<void> HomeResume::delayedNoticePopup()
{
    QPointer<HomeResume> self(this);
    co_await toolkit::sleepFor(resumeTimings().popupDelay);
    // The page may have been covered meanwhile.
    if (self && homeMounted() && isPageOnTop(m_home))
        co_await showHomeNoticePopup(m_home);
}

} // namespace corvalen::app
