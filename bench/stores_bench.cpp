// Secure values and preference writes: the costs every feature pays when it stores state.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/foundation/keyvaluestore.h"
#include "app/foundation/securestore.h"
#include "platform/preferences/jsonpreferencesstore.h"

using namespace corvalen;

namespace {

QString text4k()
{
    QString text;
    text.reserve(4096);
    while (text.size() < 4096)
        text += QStringLiteral(R"({"uid":"1234567","token":"abcdefabcdef","name":"someone"},)");
    text.truncate(4096);
    return text;
}

void BM_EncryptDecrypt4K(benchmark::State &state)
{
    const QString text = text4k();
    for (auto _ : state) {
        const QString stored = app::encryptValue(text);
        const QString plain = app::decryptValue(stored);
        benchmark::DoNotOptimize(plain.size());
        if (plain.size() != text.size())
            state.SkipWithError("round trip failed");
    }
    state.SetBytesProcessed(state.iterations() * 4096 * 2);
}
BENCHMARK(BM_EncryptDecrypt4K)->Unit(benchmark::kMicrosecond);

// The folder the real file lives in (the user's config folder), so the atomic write runs
// on the same file system as in use.
QString benchFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/corvalen-bench-XXXXXX");
}

void fill(platform::PreferencesStore &store)
{
    for (int i = 0; i < 100; ++i) {
        const QString key = QStringLiteral("key%1").arg(i);
        switch (i % 4) {
        case 0:
            store.setValue(key, "2024-05-01 10:00:00.000Z");
            break;
        case 1:
            store.setValue(key, i % 3 == 0);
            break;
        case 2:
            store.setValue(key, 1700000000000LL + i);
            break;
        default:
            store.setValue(key, nlohmann::ordered_json::array({"https://a.example/", "b"}));
            break;
        }
    }
}

// Spins the event loop until `task` ends; its answer.
bool waitFor(QCoro::Task<bool> task)
{
    QEventLoop loop;
    bool done = false;
    bool ok = false;
    QCoro::connect(std::move(task), &loop, [&](bool answer) {
        ok = answer;
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
    return ok;
}

std::shared_ptr<platform::JsonPreferencesStore> openFilled(const QTemporaryDir &dir)
{
    auto store = platform::JsonPreferencesStore::open(
        dir.filePath(QStringLiteral("preferences.json")), nullptr);
    if (store) {
        fill(*store);
        if (!waitFor(store->written()))
            store.reset();
    }
    return store;
}

// What a preference set costs the main thread in a store of 100 keys: the change, and at
// the end of the turn the file's text handed to the writing thread, which alone waits on
// the disk.
void BM_PreferenceWrite100Keys(benchmark::State &state)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QTemporaryDir dir(benchFolder());
    auto store = openFilled(dir);
    if (!store) {
        state.SkipWithError("cannot write the preferences file");
        return;
    }
    qint64 n = 0;
    for (auto _ : state) {
        store->setValue(QStringLiteral("key%1").arg(n % 100 / 4 * 4),
                        QStringLiteral("v%1").arg(n).toStdString());
        ++n;
        // The turn ends.
        QCoreApplication::sendPostedEvents();
    }
    // After the timed loop: what is still queued reaches the file.
    if (!waitFor(store->written()))
        state.SkipWithError("write failed");
    state.counters["files_written"] = store->writes();
}
BENCHMARK(BM_PreferenceWrite100Keys)->Unit(benchmark::kMicrosecond);

// From a set to its write done, flushed to disk and renamed (the writing thread's time and
// the disk's; the main thread waits on neither).
void BM_PreferenceSetUntilWritten100Keys(benchmark::State &state)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QTemporaryDir dir(benchFolder());
    auto store = openFilled(dir);
    if (!store) {
        state.SkipWithError("cannot write the preferences file");
        return;
    }
    qint64 n = 0;
    for (auto _ : state) {
        store->setValue(QStringLiteral("key%1").arg(n % 100 / 4 * 4),
                        QStringLiteral("v%1").arg(n).toStdString());
        ++n;
        if (!waitFor(store->written()))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_PreferenceSetUntilWritten100Keys)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same through the key-value store the features call, its answer included.
void BM_KeyValueStoreSetString100Keys(benchmark::State &state)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QTemporaryDir dir(benchFolder());
    auto prefs = openFilled(dir);
    if (!prefs) {
        state.SkipWithError("cannot write the preferences file");
        return;
    }
    app::KeyValueStore store(prefs);
    qint64 n = 0;
    for (auto _ : state) {
        if (!waitFor(
                store.setString(QStringLiteral("appLaunchTime"), QStringLiteral("t%1").arg(n++))))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_KeyValueStoreSetString100Keys)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
