// A 50 MB update package over loopback: streamed into the private download folder while
// hashed, its signature checked, and handed over the installer channel through the host to
// the helper stand-in. Reports the resident memory the app side gained at its peak.
#include <csignal>
#include <cstring>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "app/shell/registry.h"
#include "app/shell/updatepackage.h"
#include "corvalen_paths.h"
#include "host/update/inappupdate.h"
#include "platform/settings/settings.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"
#include "tools/demo-service/updatepackage.h"

#include <sys/prctl.h>
#include <sys/stat.h>

namespace {

using namespace corvalen;

// Generates the package bytes on the fly, serves them from a second thread, and runs passes of
// download, verification and installation as a coroutine on the main thread's event loop. The
// install call crosses an in-process messenger to a host object configured with the socket of a
// separate helper process. Server and client share one process, so whatever the server buffers
// counts in the measured memory. The helper, the settings overrides, the app messenger and the
// listening server must be in place before the first pass, and the messenger pointer is cleared
// before its object goes out of scope.
constexpr qint64 kBenchPackageBytes = 50LL * 1024 * 1024;
constexpr qint64 kBenchPiece = 256 * 1024;

// The package, made piece by piece so that the server holds no copy of it.
QByteArray benchPiece(qint64 offset, qint64 size)
{
    // A byte depends on its absolute offset alone, so the digest and the served stream agree
    // however the data is cut. Offset 0 gives 'a' and offset 1 gives 'h' (7 % 26); the division by
    // 4093 shifts the pattern, which would otherwise repeat every 26 bytes.
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char('a' + ((offset + i) * 7 + (offset + i) / 4093) % 26);
    return out;
}

QByteArray benchDigest()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // 50 MiB is exactly 200 pieces of 256 KiB; the min keeps the last piece right if the constants
    // change to sizes that do not divide.
    for (qint64 at = 0; at < kBenchPackageBytes; at += kBenchPiece)
        hash.addData(benchPiece(at, std::min(kBenchPiece, kBenchPackageBytes - at)));
    return hash.result();
}

// Serves "/pkg" and "/pkg.sig" from its own thread, writing only as the socket drains.
class BenchPackageServer final : public QTcpServer {
public:
    QByteArray signature;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // The lambdas below outlive this call, so their shared progress sits on the heap until the
        // socket is destroyed. It holds the package bytes queued so far, or -1 while no package is
        // being sent.
        auto *sent = new qint64(-1);
        connect(socket, &QObject::destroyed, socket, [sent]() { delete sent; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, sent]() {
            const QByteArray request = socket->readAll();
            // Tested first because "/pkg" is a prefix of it; any other request, such as
            // "/pkg?v=9.9.9", gets the package. Here the counter stays at -1, so bytesWritten adds
            // no package bytes to the signature reply.
            if (request.startsWith("GET /pkg.sig")) {
                socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(signature.size()) + "\r\n\r\n" + signature);
                socket->disconnectFromHost();
                return;
            }
            socket->write(
                "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: " +
                QByteArray::number(kBenchPackageBytes) + "\r\n\r\n");
            *sent = 0;
            feed(socket, sent);
        });
        connect(socket, &QTcpSocket::bytesWritten, socket,
                [socket, sent]() { feed(socket, sent); });
    }

private:
    static void feed(QTcpSocket *socket, qint64 *sent)
    {
        if (*sent < 0)
            return;
        // Refills while less than 1 MiB is pending, so the socket's buffer stays below 1.25 MiB.
        // The first call queues four pieces; later calls, made as bytes leave, top it up.
        while (*sent < kBenchPackageBytes && socket->bytesToWrite() < 4 * kBenchPiece) {
            const qint64 size = std::min(kBenchPiece, kBenchPackageBytes - *sent);
            socket->write(benchPiece(*sent, size));
            *sent += size;
        }
        // The last piece is usually still pending when the loop ends, so closing waits for a later
        // bytesWritten that finds the buffer empty. Going back to -1 makes further calls return at
        // once.
        if (*sent >= kBenchPackageBytes && socket->bytesToWrite() == 0) {
            *sent = -1;
            socket->disconnectFromHost();
        }
    }
};

// Takes the number from a line such as "VmRSS:   12345 kB": the field name is cut off, the padding
// trimmed, and the part before the space gives 12345. The answer is -1 if the file cannot be read
// or has no such field.
qint64 residentKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                .trimmed()
                .split(' ')
                .value(0)
                .toLongLong();
    return -1;
}

// Lets the peak start again from the current resident size.
void resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 here makes Linux reset VmHWM. Without it the peak would cover the whole life of
    // the process, earlier passes included.
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Link and path are taken by value so that they live in the coroutine's frame across suspensions;
// the loop and the error text belong to the caller. Each way out quits the loop, and an empty
// error means that all three steps succeeded.
QCoro::Task<void> benchOnePass(QUrl link, QString path, QEventLoop &loop, QString &error)
{
    const auto download = co_await app::downloadUpdatePackage(link, path);
    if (!download.value) {
        error = download.error;
        loop.quit();
        co_return;
    }
    const app::DownloadedPackage package = *download.value;
    const auto untrusted = co_await app::verifyUpdatePackage(link, package);
    if (untrusted) {
        error = *untrusted;
        loop.quit();
        co_return;
    }
    const auto failed = co_await app::installUpdatePackage(package.path);
    if (failed)
        error = *failed;
    loop.quit();
}

void BM_UpdateDownloadVerifyHandOver(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString downloads = dir.filePath(QStringLiteral("downloads"));
    ::mkdir(QFile::encodeName(downloads).constData(), 0700);
    const QString socketDir = dir.filePath(QStringLiteral("run"));
    ::mkdir(QFile::encodeName(socketDir).constData(), 0700);
    const QString tools = dir.filePath(QStringLiteral("tools"));
    ::mkdir(QFile::encodeName(tools).constData(), 0755);

    host::HelperSetup setup;
    setup.socketPath = socketDir + QStringLiteral("/helper.sock");
    setup.toolsDir = tools;
    setup.authorizationCommand = QStringLiteral("/nonexistent/authorize");
    setup.helperUid = ::getuid();
    setup.bundledTool = QStringLiteral(CORVALEN_BIN_DIR "/helper-standin");
    setup.bundledCore = QStringLiteral(CORVALEN_BUNDLE_DIR "/Frameworks/libcore.so");
    // Puts the tool and the core library at the paths the setup reports for them before the host
    // object is created, executable by the owner alone.
    for (const auto &[from, to] : {std::pair{setup.bundledTool, setup.toolPath()},
                                   std::pair{setup.bundledCore, setup.corePath()}}) {
        QFile::copy(from, to);
        QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcess helper;
    helper.setProgram(setup.bundledTool);
    helper.setArguments({QStringLiteral("--socket"), setup.socketPath, QStringLiteral("--record"),
                         dir.filePath(QStringLiteral("helper.jsonl")),
                         QStringLiteral("--client-uid"), QString::number(::getuid())});
    // Runs in the child before exec: the kernel sends the helper SIGTERM if the thread that
    // started it dies, so a crashed benchmark leaves no helper behind.
    helper.setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    helper.start();
    helper.waitForStarted();
    // The process counts as started before its socket exists, so this polls for the socket file
    // for up to 5 s (500 × 10 ms).
    for (int i = 0; i < 500 && !QFile::exists(setup.socketPath); ++i)
        QThread::msleep(10);

    platform::Settings::instance().setForTesting("download_dir", downloads.toStdString());
    platform::Settings::instance().setForTesting("update_public_key", demo::kDemoUpdatePublicKey);

    toolkit::LocalBinaryMessenger messenger;
    auto updater = host::InAppUpdate::create({{}, setup, downloads, host::kInstallerTimeout});
    toolkit::MethodChannel hostEnd(&messenger, QStringLiteral("com.corvalen.app/inAppUpdate"));
    hostEnd.setMethodCallDelegate(updater.get());
    app::setAppMessenger(&messenger);

    QThread serverThread;
    BenchPackageServer server;
    // Set before the server changes threads, so the server's thread can read it without a lock.
    server.signature = demo::demoUpdateSignDigest(benchDigest());
    server.listen(QHostAddress::LocalHost, 0);
    server.moveToThread(&serverThread);
    serverThread.start();
    const QUrl link(QStringLiteral("http://127.0.0.1:%1/pkg?v=9.9.9").arg(server.serverPort()));
    const QString path = downloads + QStringLiteral("/corvalen_mac.pkg");

    qint64 worstGrowthKiB = 0;
    for (auto _ : state) {
        // A package left by the previous pass would satisfy the size check below even if this
        // download wrote nothing.
        QFile::remove(path);
        resetPeakResident();
        // Read after the reset, so that peak and baseline start from the same resident size.
        const qint64 before = residentKiB("VmRSS:");
        QEventLoop loop;
        QString error;
        auto pass = benchOnePass(link, path, loop, error);
        // Ends a stalled pass after 30 s. With no error text set, an incomplete file is then what
        // reports it as unfinished.
        QTimer::singleShot(30000, &loop, [&loop]() { loop.quit(); });
        loop.exec();
        worstGrowthKiB = std::max(worstGrowthKiB, residentKiB("VmHWM:") - before);
        if (!error.isEmpty() || QFileInfo(path).size() != kBenchPackageBytes) {
            state.SkipWithError(error.isEmpty() ? "the pass did not finish" : qPrintable(error));
            break;
        }
    }
    state.counters["peak_rss_growth_MiB"] = double(worstGrowthKiB) / 1024.0;
    state.SetBytesProcessed(int64_t(state.iterations()) * kBenchPackageBytes);

    app::setAppMessenger(nullptr);
    hostEnd.setMethodCallDelegate(nullptr);
    QThread *main = QThread::currentThread();
    // An object can be pushed to another thread only from the thread it lives in, so the server
    // closes and moves itself back from there. The blocking call returns once that is done, and
    // the server can then be destroyed on the main thread.
    QMetaObject::invokeMethod(
        &server,
        [&server, main]() {
            server.close();
            server.moveToThread(main);
        },
        Qt::BlockingQueuedConnection);
    // Destroying a QThread that still runs is fatal, so its loop is ended and joined first.
    serverThread.quit();
    serverThread.wait();
    helper.terminate();
    helper.waitForFinished(3000);
}
// Wall time, because much of the work happens in the server thread and the helper process, which
// the main thread's CPU time would miss.
BENCHMARK(BM_UpdateDownloadVerifyHandOver)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
