// Secure values and preference writes: the costs every feature pays when it stores state.

#include <QCoreApplication>
#include <QDir>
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

void BM_PreferenceWrite100Keys(benchmark::State &state)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QTemporaryDir dir(benchFolder());
    auto store = platform::JsonPreferencesStore::open(
        dir.filePath(QStringLiteral("preferences.json")), nullptr);
    if (!store) {
        state.SkipWithError("cannot open the preferences file");
        return;
    }
    fill(*store);
    qint64 n = 0;
    for (auto _ : state) {
        if (!store->setValue(QStringLiteral("key%1").arg(n % 100 / 4 * 4),
                             QStringLiteral("v%1").arg(n).toStdString()))
            state.SkipWithError("write failed");
        ++n;
    }
}
BENCHMARK(BM_PreferenceWrite100Keys)->Unit(benchmark::kMicrosecond);

// The same through the key-value store the features call.
void BM_KeyValueStoreSetString100Keys(benchmark::State &state)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QTemporaryDir dir(benchFolder());
    auto prefs = platform::JsonPreferencesStore::open(
        dir.filePath(QStringLiteral("preferences.json")), nullptr);
    if (!prefs) {
        state.SkipWithError("cannot open the preferences file");
        return;
    }
    fill(*prefs);
    app::KeyValueStore store(prefs);
    qint64 n = 0;
    for (auto _ : state) {
        // Completes before it returns: the platform write is synchronous.
        auto task =
            store.setString(QStringLiteral("appLaunchTime"), QStringLiteral("t%1").arg(n++));
        benchmark::DoNotOptimize(task);
    }
}
BENCHMARK(BM_KeyValueStoreSetString100Keys)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
