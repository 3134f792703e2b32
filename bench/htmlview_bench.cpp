// One HtmlView of a 30 kB answer, as the FAQ or an ad shows it: the pre-pass, the style
// table and the layout at the window's width must stay within 20 ms.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "app/content/state/htmlprepass.h"
#include "app/foundation/brandtheme.h"
#include "app/ui/htmlview.h"

using namespace corvalen::app;

namespace {

// Builds one long answer and times it two ways: through a whole HtmlView asked for its height, and
// through the pre-pass alone. Whole blocks are added until the length reaches the limit, so the
// result overshoots by less than one block. Each block mixes a heading, a link, a list, alert and
// row boxes and a d-none paragraph, and its number goes into all three %1 places.
QString benchAnswer(qsizetype bytes)
{
    QString html;
    for (int i = 0; html.size() < bytes; ++i) {
        html +=
            QStringLiteral(
                "<h2>Question %1: how does the connection pick a server?</h2>"
                "<p>The app measures each server and picks the <b>fastest</b> one that your plan "
                "allows. See <a href=\"https://corvalen.example/help/%1\">the help page</a> for "
                "more.</p>"
                "<ul><li>Open the server list</li><li>Pick a country</li><li>Tap connect</li></ul>"
                "<div class=\"alert alert-warning\">Some networks block VPN traffic; try another "
                "mode.</div>"
                "<div class=\"row\"><div class=\"text-align-center h5\">Still stuck? Write to "
                "us.</div></div>"
                "<p class=\"d-none\">hidden note %1</p>")
                .arg(i);
    }
    return html;
}

void BM_HtmlViewOfAnAnswer(benchmark::State &state)
{
    const QString html = benchAnswer(30 * 1024);
    for (auto _ : state) {
        // A new view each round, so its construction and destruction are timed along with the
        // height query.
        HtmlView view(html);
        benchmark::DoNotOptimize(view.heightForWidth(380));
    }
    state.counters["html_bytes"] = double(html.toUtf8().size());
}
BENCHMARK(BM_HtmlViewOfAnAnswer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The pre-pass alone, for telling its share from Qt's.
void BM_PrepassOfAnAnswer(benchmark::State &state)
{
    const QString html = benchAnswer(30 * 1024);
    // Made once outside the loop, so merging the styles is not in this figure.
    const HtmlStyleTable table = mergedHtmlStyles(htmlThemeColors(*brandTheme()));
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareHtmlForView(html, table));
}
BENCHMARK(BM_PrepassOfAnAnswer)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication, which reads it when constructed; it replaces a platform the caller
    // chose.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
