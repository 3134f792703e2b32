// The share page's QR work. Goals: a 300-character link encoded and painted in at most
// 5 ms; the QR card captured and saved as PNG in at most 50 ms.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include "app/content/sharesheet.h"
#include "app/ui/qrcodeview.h"

using namespace corvalen::app;

namespace {

// Times two pieces of QR work on the same 300-character link: building and painting a code view,
// and capturing a whole card to a PNG file. The first builds a new view in each iteration, so
// encoding is paid for every time, and paints it into one reused image. The second lays out and
// shows its card once beforehand, so only the capture and the write are timed.
QString shareBenchLink()
{
    QString link = QStringLiteral("https://r.test/invite?x=1&u=123&pad=");
    // The fixed part has 36 characters, so 264 letters are added, starting with k because 36 % 26
    // is 10.
    while (link.size() < 300)
        link += QLatin1Char('a' + char(link.size() % 26));
    return link;
}

void BM_QrEncodeAndPaint300(benchmark::State &state)
{
    const QString link = shareBenchLink();
    QImage target(160, 160, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QrCodeView view(link, 160);
        view.resize(160, 160);
        target.fill(Qt::white);
        view.render(&target);
        benchmark::DoNotOptimize(view.moduleCount());
    }
}
BENCHMARK(BM_QrEncodeAndPaint300)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_QrCardCaptureAndSave(benchmark::State &state)
{
    QTemporaryDir dir;
    QWidget card;
    card.setStyleSheet(QStringLiteral("background: white;"));
    auto *column = new QVBoxLayout(&card);
    column->addWidget(new QLabel(QStringLiteral("Scan to join")));
    column->addWidget(new QrCodeView(shareBenchLink(), 160));
    column->addWidget(new QLabel(QStringLiteral("Share code")));
    column->addWidget(new QLabel(QStringLiteral("123")));
    card.resize(card.sizeHint());
    card.show();
    QApplication::processEvents();
    for (auto _ : state) {
        const std::optional<QByteArray> bytes = captureRenderedPng(&card);
        // An empty string from writeQrFile counts as failure here, just like a missing capture.
        if (!bytes || !writeQrFile(dir.path(), kQrCodeFileName, *bytes).isEmpty()) {
            state.SkipWithError("capture or write failed");
            break;
        }
    }
}
BENCHMARK(BM_QrCardCaptureAndSave)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built, and replaces whatever platform the caller chose.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
