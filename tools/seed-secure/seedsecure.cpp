// Writes one entry of the app's secure store with the app's own encryption, into the store
// the app picks under the same environment (HOME, XDG folders, CORVALEN_SETTINGS and its
// "storage_key", "secure_store_dir" and preferences): the key value store is loaded first,
// as at start-up, so a stored app key names the same account.
//
//   corvalen-seed-secure KEY VALUE
//
// Exit status 0 when written, 1 when the store refused it or did not answer, 2 on a usage
// error.
#include <cstdio>

#include <QCoreApplication>
#include <QTimer>

#include "app/foundation/keyvaluestore.h"
#include "app/foundation/securestore.h"
#include "platform/bundle/appbundle.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"

namespace {

using namespace corvalen;

constexpr char kDefaultAppName[] = "Corvalen";
// Far more than the local stores need; a store that never answers ends the run.
constexpr int kSeedLimitMs = 10000;

QCoro::Task<void> seed(QString key, QString value)
{
    auto &locator = toolkit::ServiceLocator::instance();
    locator.registerSingletonAsync<app::KeyValueStore>(&app::keyValueStoreFactory, {},
                                                       /*signalsReady=*/true);
    co_await locator.isReady<app::KeyValueStore>();
    const bool written =
        co_await app::writeSecure(key, value, app::kSecureRetries, app::createAppSecureKeyStore());
    if (!written)
        std::fprintf(stderr, "corvalen-seed-secure: %s not written\n", qPrintable(key));
    QCoreApplication::exit(written ? 0 : 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // The same name as the app's, so the same data folder.
    const QString name = platform::AppBundle::instance().info(QStringLiteral("CFBundleName"));
    QCoreApplication::setApplicationName(name.isEmpty() ? QLatin1String(kDefaultAppName) : name);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 2 || arguments[0].isEmpty()) {
        std::fprintf(stderr, "usage: corvalen-seed-secure KEY VALUE\n");
        return 2;
    }
    QTimer::singleShot(kSeedLimitMs, &application, []() {
        std::fprintf(stderr, "corvalen-seed-secure: the store did not answer in time\n");
        QCoreApplication::exit(1);
    });
    toolkit::spawn(seed(arguments[0], arguments[1]));
    return application.exec();
}
