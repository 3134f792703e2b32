/*
 * Brings up the process-wide services: it prepares the support folder and the logs, registers each
 * service with the shared ServiceLocator, then holds the caller until the locator reports all of
 * them ready. Services built by a factory name the types they depend on, and the locator works out
 * from these when each may start. Progress values and short log markers are written between the
 * steps, so the last one seen tells how far a start-up got. The final wait is bounded by a limit
 * kept in a function-local static.
 */
#include "app/shell/registry.h"

#include <typeindex>

#include "app/connection/state/vpnservice.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/errorreport.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/logservice.h"
#include "app/foundation/securestore.h"
#include "app/foundation/startupprogress.h"
#include "app/service/apiclient.h"
#include "app/shell/composition.h"
#include "platform/packageinfo/packageinfo.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"

namespace corvalen::app {

namespace {

// Hands out a reference to the static, so the setter below can assign through it. The value starts
// at kServicesReadyLimit, 30000 ms.
std::chrono::milliseconds &readyLimit()
{
    static std::chrono::milliseconds limit = kServicesReadyLimit;
    return limit;
}

} // namespace

// registerServices reads the limit once, just before its final wait, so a change made after that
// point does not affect the running call.
void setServicesReadyLimitForTesting(std::chrono::milliseconds limit)
{
    readyLimit() = limit;
}

// The first call only registers the store and returns without waiting for it; progress stops at 3.
// A later call finds it registered, waits until it is ready and reloads the existing instance,
// moving through 4, 5 and 6. In both cases registerServices goes on to 7.
QCoro::Task<void> registerKeyValueStore()
{
    auto &locator = toolkit::ServiceLocator::instance();
    if (!locator.isRegistered<KeyValueStore>()) {
        locator.registerSingletonAsync<KeyValueStore>(&keyValueStoreFactory, {},
                                                      /*signalsReady=*/true);
        setStartupProgress(3);
        co_return;
    }
    setStartupProgress(4);
    co_await locator.isReady<KeyValueStore>();
    prodLog(QStringLiteral("Ir:S"));
    setStartupProgress(5);
    co_await reloadKeyValueStore(locator.get<KeyValueStore>());
    prodLog(QStringLiteral("Irc:S"));
    setStartupProgress(6);
}

QCoro::Task<std::shared_ptr<AnalyticsService>> analyticsServiceFactory()
{
    // Package information is ready (a dependency), so the bundle id is known.
    co_return createAnalyticsService(bundleId());
}

QCoro::Task<std::shared_ptr<LogService>> logServiceFactory()
{
    co_return createLogService();
}

QCoro::Task<void> registerServices()
{
    auto &locator = toolkit::ServiceLocator::instance();
    // Only KeyValueStore is checked before it is registered. The other registrations run again on
    // a second call and need permission to replace the earlier entries.
    locator.setAllowReassignment(true);
    // Here rather than in each entry: the app and the background run both register.
    composeServices();

    // A folder set earlier is kept; the lookup runs only when there is none.
    if (!appSupportDir())
        setAppSupportDir(lookUpAppSupportDir());
    setStartupProgress(2);

    createAppLoggers();
    prodLog(QStringLiteral("----------PROD LOGS----------"));
    debugLog(QStringLiteral("----------DEBUG LOGS----------"));
    prodLog(QStringLiteral("SDpgc"));

    co_await registerKeyValueStore();
    prodLog(QStringLiteral("RSc"));
    setStartupProgress(7);

    locator.registerSingletonAsync<platform::PackageInfo>(&platform::packageInfoFactory);
    setStartupProgress(7.1);

    locator.registerSingleton<ApiClient>(std::make_shared<ApiClient>());
    setStartupProgress(7.2);

    registerVpnService(std::make_shared<VpnService>(appMessenger()));
    setStartupProgress(8);

    // The typeid lists decide the order of construction, not the order of these lines: LogService
    // waits for SecureKeyStore, which in turn waits for KeyValueStore. A factory that starts to
    // use another service needs that type added to its list.
    locator.registerSingletonAsync<AnalyticsService>(&analyticsServiceFactory,
                                                     {typeid(platform::PackageInfo)});
    locator.registerSingletonWithDependencies<SecureKeyStore>(&createAppSecureKeyStore,
                                                              {typeid(KeyValueStore)});
    locator.registerSingletonAsync<LogService>(&logServiceFactory, {typeid(SecureKeyStore)});

    // Spawned rather than awaited, so each marker is logged when its own service becomes ready and
    // none of them delays the steps below.
    toolkit::spawn(waitServiceReady<KeyValueStore>(QStringLiteral("PS")));
    toolkit::spawn(waitServiceReady<platform::PackageInfo>(QStringLiteral("PI")));
    toolkit::spawn(waitServiceReady<AnalyticsService>(QStringLiteral("A")));
    toolkit::spawn(waitServiceReady<SecureKeyStore>(QStringLiteral("FSS")));
    toolkit::spawn(waitServiceReady<LogService>(QStringLiteral("NRA")));

    // Every factory catches its own failures, so this only guards against a service that
    // never reports ready: the start-up then fails visibly instead of hanging.
    const std::chrono::milliseconds limit = readyLimit();
    // Awaited outside the condition: GCC 12 never frees a task awaited in an if's condition.
    const bool allReady = co_await toolkit::withTimeout(locator.allReady(), limit);
    // Throwing here leaves progress at 8; the value 9 is reached only when every service is ready.
    if (!allReady)
        throw AppError(QStringLiteral("services not ready within %1 ms").arg(limit.count()));

    prodLog(QStringLiteral("Iarc"));
    setStartupProgress(9);
}

} // namespace corvalen::app
