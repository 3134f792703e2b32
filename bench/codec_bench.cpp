// Encode + decode of a method call carrying a 20-entry text map, as the VPN channel sends.
#include <benchmark/benchmark.h>

#include "toolkit/codec/standardcodec.h"

using namespace corvalen::toolkit;

// QVariantMap sorts by key as text, so the entries are encoded as key_0, key_1, key_10, key_11 and
// so on, with key_2 after key_19.
static QVariantMap twentyEntries()
{
    QVariantMap map;
    for (int i = 0; i < 20; ++i)
        map.insert(QStringLiteral("key_%1").arg(i), QStringLiteral("value number %1").arg(i));
    return map;
}

static void BM_EncodeDecodeTextMap(benchmark::State &state)
{
    // Wrapped in a QVariant once, outside the loop, so that building the map is not timed.
    const QVariant map = twentyEntries();
    for (auto _ : state) {
        const QByteArray bytes = StandardCodec::encodeValue(map);
        QVariant back = StandardCodec::decodeValue(bytes);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_EncodeDecodeTextMap);

static void BM_EncodeDecodeMethodCall(benchmark::State &state)
{
    // The same map as the arguments of a named call; set against the plain map above, it shows
    // what the call's envelope adds.
    const MethodCall call{QStringLiteral("on"), twentyEntries()};
    for (auto _ : state) {
        const QByteArray bytes = StandardCodec::encodeMethodCall(call);
        MethodCall back = StandardCodec::decodeMethodCall(bytes);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_EncodeDecodeMethodCall);

static void BM_EncodeOnly(benchmark::State &state)
{
    const QVariant map = twentyEntries();
    for (auto _ : state) {
        QByteArray bytes = StandardCodec::encodeValue(map);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_EncodeOnly);

static void BM_DecodeOnly(benchmark::State &state)
{
    // Encoded once beforehand, so the loop times decoding alone.
    const QByteArray bytes = StandardCodec::encodeValue(twentyEntries());
    for (auto _ : state) {
        QVariant back = StandardCodec::decodeValue(bytes);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_DecodeOnly);

// Supplies main(). No Qt application object is created, so the code measured here has to work
// without one.
BENCHMARK_MAIN();
