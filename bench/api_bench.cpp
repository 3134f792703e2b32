// The request core's own cost, network excluded: one request's body, signature, encoding,
// then the decoding and envelope check of a 2 KB reply; and reply-frame unscrambling.
#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include "app/service/apiclient.h"
#include "app/service/customprotocol.h"
#include "app/service/httpexchange.h"

using namespace corvalen::app;
using Json = nlohmann::ordered_json;

namespace {

// Adds nodes until the array alone takes at least 2000 bytes as text; the envelope around it then
// brings the body slightly above that. The array is written out anew for each check, which costs
// nothing in the results because the reply is built before the timed loop.
QByteArray replyOfAbout2KB()
{
    Json nodes = Json::array();
    for (int i = 0; nodes.dump().size() < 2000; ++i)
        nodes.push_back({{"id", i},
                         {"name", "Tokyo " + std::to_string(i)},
                         {"load", 0.25 * i},
                         {"vip", i % 2 == 0}});
    return QByteArray::fromStdString(Json{{"data", {{"status", "ok"}, {"nodes", nodes}}}}.dump());
}

void BM_RequestLocalCost(benchmark::State &state)
{
    ApiClient client;
    const QString host = QStringLiteral("https://api.corvalen.test");
    // The host is both listed as a hub host and made the current one, and the URL below lies under
    // it, so the reply is read as one from a known host.
    client.hostState().hubHosts = {host};
    client.setCurrentHost(host);
    HttpOutcome outcome;
    outcome.response = HttpResponse{.status = 200,
                                    .reasonPhrase = "OK",
                                    .body = replyOfAbout2KB(),
                                    .contentType = "application/json; charset=utf-8"};
    const QUrl url = QUrl::fromEncoded("https://api.corvalen.test/api/v3/node/get");
    ApiRequestOptions options;
    options.params = Json{{"region", "jp"}, {"protocol", "auto"}, {"token", "0123456789abcdef"}};
    for (auto _ : state) {
        const std::optional<Json> body = client.buildRequestBody(options);
        // Written compactly, without indentation. The replace handler puts U+FFFD in place of
        // invalid UTF-8, where the default handler would throw.
        const std::string wire = body->dump(-1, ' ', false, Json::error_handler_t::replace);
        benchmark::DoNotOptimize(wire.data());
        // A 2 KB reply is read at once: the task has ended when waitFor returns to it.
        const Json result =
            QCoro::waitFor(client.readApiResponse(outcome, url, host, false, false));
        benchmark::DoNotOptimize(&result);
    }
    state.SetLabel("reply " + std::to_string(outcome.response->body.size()) + " bytes");
}
// Runs the whole benchmark five times and prints only the summaries over the runs, such as mean,
// median and deviation.
BENCHMARK(BM_RequestLocalCost)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_UnscrambleReply(benchmark::State &state)
{
    QByteArray plain(state.range(0), '\0');
    // Gives 7, 138, 13 and so on: for i = 2, 269 & 0xff is 13. As 131 is odd, each run of 256
    // bytes holds every byte value once.
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = char((i * 131 + 7) & 0xff);
    QByteArray wire = plain;
    scrambleReplyFrame(wire);
    QByteArray check = wire;
    unscrambleFrame(check);
    // One round trip is compared before anything is timed, so a wrong unscrambling shows up as an
    // error and not as a speed.
    if (check != plain) {
        state.SkipWithError("unscrambling is wrong");
        return;
    }
    // The bytes change with every pass; the work per byte does not.
    QByteArray work = wire;
    for (auto _ : state) {
        // Works in place. The buffer shares its data with wire until the first data() call, which
        // makes the separate copy; later passes reuse it.
        unscrambleFrame(work.data(), work.size());
        benchmark::ClobberMemory();
    }
    // Total bytes over all iterations, from which the library derives the throughput.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// Frames of 2 KiB, 64 KiB and 1 MiB, that is 2048, 65,536 and 1,048,576 bytes.
BENCHMARK(BM_UnscrambleReply)->Arg(2 << 10)->Arg(64 << 10)->Arg(1 << 20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
