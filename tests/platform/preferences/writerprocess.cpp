// A second process for the preferences tests, run as
//   preferences_writer <file> <writes> <cut at>
// Write n sets "n" to n and "padding" to kPaddingBytes letters that all name n; each is
// awaited and reported on standard output as "written <n>". After <writes> writes the
// process may put no more than <cut at> bytes into any file (RLIMIT_FSIZE), so the next
// write dies by SIGXFSZ part way through, as a crash would cut it. A process that lives on
// reports "the cut write finished" and ends with 3.
#include "tests/platform/preferences/writerprocess.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include "platform/preferences/jsonpreferencesstore.h"

#include <sys/resource.h>

using corvalen::platform::JsonPreferencesStore;

namespace {

QCoro::Task<void> write(std::shared_ptr<JsonPreferencesStore> store, qint64 writes, rlim_t cutAt)
{
    for (qint64 n = 1; n <= writes + 1; ++n) {
        if (n == writes + 1) {
            const rlimit limit{cutAt, cutAt};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                std::perror("setrlimit");
                QCoreApplication::exit(1);
                co_return;
            }
        }
        store->setValue(QStringLiteral("n"), n);
        store->setValue(
            QStringLiteral("padding"),
            std::string(corvalen::testing::kPaddingBytes, corvalen::testing::paddingLetter(n)));
        if (!co_await store->written()) {
            std::fprintf(stderr, "write %lld failed: %s\n", static_cast<long long>(n),
                         qPrintable(store->lastError()));
            QCoreApplication::exit(1);
            co_return;
        }
        if (n > writes) {
            std::printf("the cut write finished\n");
            QCoreApplication::exit(3);
            co_return;
        }
        std::printf("written %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    // The cut is meant to end the process, not to leave a core behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    QString error;
    auto store = JsonPreferencesStore::open(QString::fromLocal8Bit(argv[1]), &error);
    if (!store) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(error));
        return 1;
    }
    QCoro::Task<void> writing =
        write(store, std::strtoll(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10));
    return app.exec();
}
