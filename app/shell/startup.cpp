#include "app/shell/startup.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariantMap>
#include <QWidget>

#include "app/account/state/deviceidentity.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/errorreport.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/largescreen.h"
#include "app/foundation/launchparameters.h"
#include "app/shell/crashscreen.h"
#include "app/shell/registry.h"
#include "app/shell/splashpage.h"
#include "app/shell/splashsequence.h"
#include "app/shell/startuphooks.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

QCoro::Task<void> readLaunchParametersInTime(StartupSteps steps)
{
    std::exception_ptr failure;
    try {
        auto reader =
            steps.readLaunchParameters ? steps.readLaunchParameters : &readLaunchParameters;
        const bool inTime = co_await toolkit::withTimeout(reader(), steps.launchParametersLimit);
        if (inTime) {
            prodLog(QStringLiteral("GCdic"));
            setStartupProgress(15);
            co_return;
        }
        throw AppError(QStringLiteral("the launch parameters were not read within %1 ms")
                           .arg(steps.launchParametersLimit.count()));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await reportError(failure);
    setStartupProgress(16);
}

// Notifications run beside the rest of the start-up; the launch notification after them.
QCoro::Task<void> setUpNotifications()
{
    co_await initNotificationsIfAgreed();
    co_await handleNotificationLaunch();
}

// One call on the window-manager channel; anything but a success answer in time throws.
QCoro::Task<void> callWindowManager(QString method, QVariantMap arguments,
                                    std::chrono::milliseconds limit)
{
    toolkit::BinaryMessenger *messenger = appMessenger();
    if (!messenger)
        throw AppError(QStringLiteral("no channel to the window manager"));
    toolkit::MethodChannel channel(messenger, QLatin1String(kWindowManagerChannel));
    const QVariant args = arguments.isEmpty() ? QVariant() : QVariant(arguments);
    const auto response = co_await toolkit::withTimeout(channel.invokeMethod(method, args), limit);
    if (!response)
        throw AppError(QStringLiteral("the window manager did not answer %1 within %2 ms")
                           .arg(method)
                           .arg(limit.count()));
    if (response->isSuccess())
        co_return;
    if (response->isError())
        throw AppError(QStringLiteral("window manager %1: %2 %3")
                           .arg(method, response->code, response->message));
    throw AppError(QStringLiteral("window manager %1: not implemented").arg(method));
}

QVariantMap sizeArguments(QSize size)
{
    return {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}};
}

// Not waited for by the start-up, so its failure is reported on its own.
QCoro::Task<void> limitWindowSize(QString method, std::chrono::milliseconds limit)
{
    std::exception_ptr failure;
    try {
        co_await callWindowManager(method, sizeArguments(kFixedWindowSize), limit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await reportError(failure);
}

double devicePixelRatioOf(QWidget *window)
{
    if (window && window->screen())
        return window->screen()->devicePixelRatio();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

QCoro::Task<void> setUpTrayAndWindow(QWidget *content, std::chrono::milliseconds limit)
{
    std::exception_ptr failure;
    try {
        QWidget *window = content ? content->window() : nullptr;
        co_await initTray(window);
        // No place in the bounds: the window keeps its position.
        QVariantMap bounds = sizeArguments(kFixedWindowSize);
        bounds.insert(QStringLiteral("devicePixelRatio"), devicePixelRatioOf(window));
        bounds.insert(QStringLiteral("animate"), false);
        co_await callWindowManager(QStringLiteral("setBounds"), bounds, limit);
        // Equal limits make the window fixed.
        toolkit::spawn(limitWindowSize(QStringLiteral("setMinimumSize"), limit));
        toolkit::spawn(limitWindowSize(QStringLiteral("setMaximumSize"), limit));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await reportError(failure);
}

std::optional<toolkit::Completer<void>> &storedDeviceIdSlot()
{
    static std::optional<toolkit::Completer<void>> slot;
    return slot;
}

QCoro::Task<void> readStoredDeviceId(toolkit::Completer<void> done)
{
    co_await adoptStoredDeviceId();
    done.complete();
}

bool privacyPolicyAgreed()
{
    auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    return store && store->getBool(QStringLiteral("privacyPolicyAgreed")).value_or(false);
}

QCoro::Task<void> startupBody(StartupSteps steps)
{
    // The widget toolkit is up before the entry runs: nothing to bind.
    setStartupProgress(1);
    auto registration = steps.registerServices ? steps.registerServices : &registerServices;
    co_await registration();
    prodLog(QStringLiteral("Ssc"));
    setStartupProgress(10);
    // The brand is known now; the first frame, the splash, comes at the end of this body.
    SplashPage::preloadBackground();
    if (steps.afterRegistration)
        steps.afterRegistration();

    co_await readLaunchParametersInTime(steps);

    co_await callWindowManager(QStringLiteral("ensureInitialized"), {}, steps.windowCallLimit);
    setStartupProgress(17);
    prodLog(QStringLiteral("WI"));
    prodLog(QStringLiteral("Brc"));
    setStartupProgress(23);

    debugLog(QStringLiteral("Service set up"));
    applyLaunchSource();

    auto vpn = toolkit::ServiceLocator::instance().get<VpnService>();
    if (privacyPolicyAgreed() || helperMode()) {
        debugLog(QStringLiteral("VPN access request"));
        co_await vpn->requestVpnAccess();
    }

    debugLog(QStringLiteral("App context setup"));
    // The stored id, if any, comes from the secure store, whose keyring may take its time:
    // the first screen does not wait for it, the splash's requests and events do.
    initDeviceIdentityFromPlatform();
    storedDeviceIdSlot().emplace();
    toolkit::spawn(readStoredDeviceId(*storedDeviceIdSlot()));
    debugLog(QStringLiteral("App context initialized"));

    co_await vpn->initTunnelWithDevice();
    setStartupProgress(30);
    prodLog(QStringLiteral("acsacfes"));

    co_await vpn->refreshVpnStatus(
        {.expected = vpn->isTunnelUp(), .runCheck = true, .notify = false});
    debugLog(QStringLiteral("Tunnel Init"));

    toolkit::spawn(setUpNotifications());

    co_await setUpTrayAndWindow(steps.content, steps.windowCallLimit);
    debugLog(QStringLiteral("Window set up"));
    prodLog(QStringLiteral("Str()"));
    setStartupProgress(31);

    // Screens read the flag as they build: it is set from the display the window is on
    // (the desktop's display is large, the fixed window is not) before the root exists.
    const QWidget *window = steps.content ? steps.content->window() : nullptr;
    setLargeScreen(isLargeDisplay(window && window->screen() ? window->screen()
                                                             : QGuiApplication::primaryScreen()));
    setSplashSequenceEnabled(steps.runSplashSequence);
    attachAppRoot(steps.content);
    setStartupProgress(32);
    prodLog(QStringLiteral("r()e"));
}

} // namespace

QCoro::Task<void> storedDeviceIdRead()
{
    if (!storedDeviceIdSlot() || storedDeviceIdSlot()->isCompleted())
        co_return;
    toolkit::Completer<void> read = *storedDeviceIdSlot();
    try {
        co_await read;
    } catch (const toolkit::BrokenPromise &) {
        // The read was dropped (the app is quitting): the platform's id stays.
    }
}

QCoro::Task<void> runStartup(StartupSteps steps)
{
    std::exception_ptr failure;
    try {
        co_await startupBody(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    co_await reportError(failure, QStringLiteral("error_app_init"));
    const QString text =
        errorSummary(stackTraceText(failure)) + QStringLiteral(": ") + errorText(failure);
    auto *screen = new CrashScreen(text, startupProgress());
    // The log shows what the user sees.
    prodLog(QStringLiteral("crash screen: ") + screen->errorLine() + QStringLiteral(" | ") +
            screen->lastLine());
    if (steps.content)
        attachRoot(steps.content, screen);
    else
        delete screen;
}

} // namespace corvalen::app
