// One status refresh against the demo service on loopback: the request, the record, setUser
// and the encrypted, atomic save of the secure "user" into a 0600 file. Goal: median at
// most 20 ms.
#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/account/state/usermodel.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "platform/packageinfo/packageinfo.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "platform/securekeystore/filesecurekeystore.h"
#include "toolkit/locator/servicelocator.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen;

namespace {

// Times complete refreshes one after another against a service in the same process. The services
// are registered in the locator before the user model is built, and a signed-in record is set
// before the first refresh. Each measured time is used twice: as the iteration time handed to the
// library, and in the sorted list that gives the median and the worst case. Errors reported by a
// refresh are only counted during the loop and judged after it.
void BM_RefreshUserStatus(benchmark::State &state)
{
    // Declared first and so destroyed last, after the model and the service; its destruction
    // removes the files.
    QTemporaryDir folder;
    demo::DemoService service;
    if (!folder.isValid() || service.listen(0) == 0) {
        state.SkipWithError("no folder or no port");
        return;
    }
    auto &locator = toolkit::ServiceLocator::instance();
    locator.setAllowReassignment(true);
    locator.registerSingleton<platform::PackageInfo>(std::make_shared<platform::PackageInfo>(
        platform::PackageInfo{QStringLiteral("Corvalen"), QStringLiteral("com.corvalen.macos"),
                              QStringLiteral("2.3.4"), QStringLiteral("234")}));
    // Preferences go to the fake store, while the secure store below writes real files, so its
    // disk work is part of the figure.
    locator.registerSingleton<app::KeyValueStore>(
        app::keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(
            std::make_shared<platform::FakePreferencesStore::Backing>())));
    locator.registerSingleton<app::SecureKeyStore>(std::make_shared<platform::FileSecureKeyStore>(
        folder.filePath(QStringLiteral("secure")),
        app::appSecureStoreOptions(QStringLiteral("corvalen"))));
    auto api = std::make_shared<app::ApiClient>();
    locator.registerSingleton<app::ApiClient>(api);
    app::setDeviceId(QStringLiteral("device-bench"));
    api->hostState().hubHosts = {service.baseUrl()};
    api->setCurrentHost(service.baseUrl());
    api->hostState().hostReady = true;

    app::UserModel users;
    // The model becomes ready asynchronously; the user is set only once that has finished.
    QCoro::waitFor(users.whenReady());
    app::UserRecord signedIn;
    signedIn.token = QString::fromLatin1(demo::kDemoUserToken);
    signedIn.uid = QString::fromLatin1(demo::kDemoUserUid);
    signedIn.name = QStringLiteral("demo");
    signedIn.data = nlohmann::ordered_json{{"status", "ok"}};
    users.setUser(signedIn);

    int failures = 0;
    std::vector<qint64> times;
    for (auto _ : state) {
        // Built anew for each refresh because the options are moved into the call.
        app::RefreshUserOptions options;
        options.onError = [&failures](std::exception_ptr) { ++failures; };
        QElapsedTimer timer;
        timer.start();
        // Blocks this function but runs an event loop meanwhile, so network events are still
        // handled until the task ends.
        QCoro::waitFor(users.refreshUserStatus(std::move(options)));
        times.push_back(timer.nsecsElapsed());
        state.SetIterationTime(double(times.back()) / 1e9);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        // With 100 sorted times this takes index 50, the upper of the two middle values;
        // nanoseconds divided by 1e6 give milliseconds.
        state.counters["median_ms"] = double(times[times.size() / 2]) / 1e6;
        state.counters["worst_ms"] = double(times.back()) / 1e6;
    }
    // The sign-in is checked too, since a refresh that ended with the user signed out would make
    // the times meaningless even without a reported error.
    if (failures > 0 || !app::isSignedIn(users))
        state.SkipWithError("a refresh failed");
    // Drops the locator's references while the folder and the service still exist.
    locator.reset();
}
// Manual time makes the library use the value from SetIterationTime, in seconds, rather than its
// own clock.
BENCHMARK(BM_RefreshUserStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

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
