/*
 * Decides where the app's secrets are kept. createSecureKeyStore() hands the options to an
 * installed factory if there is one; otherwise it takes the bus state that chosenSecretService()
 * found on its first call and passes it to makeSecureKeyStore(), which builds either the file
 * store alone or a migrating store over keychain and files. On that path the bus is asked once per
 * process, and the QtKeychain back end is pinned in the same step, before the keychain store is
 * built.
 */
#include "platform/securekeystore/securekeystore.h"

#include <chrono>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QStandardPaths>

#include "platform/securekeystore/filesecurekeystore.h"
#include "platform/securekeystore/keychainsecurekeystore.h"
#include "platform/securekeystore/migratingsecurekeystore.h"
#include "platform/settings/settings.h"

namespace corvalen::platform {

namespace {

// Built on first use, so it can be set even from code that runs before main(); the reference lets
// setSecureKeyStoreFactory() and createSecureKeyStore() share one object.
SecureKeyStoreFactory &installedFactory()
{
    static SecureKeyStoreFactory factory;
    return factory;
}

constexpr auto kSecretServiceName = "org.freedesktop.secrets";
constexpr std::chrono::milliseconds kBusQueryTimeout = std::chrono::seconds(2);

SecretService chosenSecretService()
{
    // Runs once; later calls return the stored answer, so a service that starts or stops
    // afterwards does not change the choice for this process.
    static const SecretService service = []() {
        const SecretService found = secretServiceOnSessionBus();
        // A value already in the environment is kept; unset and empty both count as free to set.
        if (found == SecretService::Running && qEnvironmentVariableIsEmpty("QTKEYCHAIN_BACKEND")) {
            // QtKeychain guesses its back end from the desktop's name; pin it to the service
            // that was found, so the store used is the one logged.
            qputenv("QTKEYCHAIN_BACKEND", QByteArrayLiteral("libsecret"));
        }
        // Where the entries go is settled by each store at its first use; this says only
        // what the bus has.
        switch (found) {
        case SecretService::Running:
            qInfo("secure key store: a Secret Service runs on the session bus; each store uses it "
                  "only if it can keep entries without asking the user, else the files in %s",
                  qPrintable(secureStoreDir()));
            break;
        case SecretService::Activatable:
            qInfo("secure key store: files in %s (no Secret Service running; the one the session "
                  "bus could start is not started, as it would ask for a new keyring's password)",
                  qPrintable(secureStoreDir()));
            break;
        case SecretService::Absent:
            qInfo("secure key store: files in %s (no Secret Service in this session)",
                  qPrintable(secureStoreDir()));
            break;
        }
        return found;
    }();
    return service;
}

} // namespace

SecretService secretServiceOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return SecretService::Absent;
    // Asked of the bus itself, which answers at once; the limit only guards a stuck bus.
    auto askBus = [&bus](const char *method, const QVariantList &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
        call.setArguments(arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, int(kBusQueryTimeout.count()));
        // An error reply, a timeout or a reply without arguments becomes an invalid QVariant,
        // which reads as false and as an empty list, so a bus that answers neither question ends
        // in Absent.
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().first()
                   : QVariant();
    };
    const QString name = QString::fromLatin1(kSecretServiceName);
    // Ownership comes first: a running service can be listed as activatable too, and would
    // otherwise be taken for one that is not started.
    if (askBus("NameHasOwner", {name}).toBool())
        return SecretService::Running;
    if (askBus("ListActivatableNames", {}).toStringList().contains(name))
        return SecretService::Activatable;
    return SecretService::Absent;
}

std::shared_ptr<SecureKeyStore> makeSecureKeyStore(SecretService service, const QString &dir,
                                                   const SecureStoreOptions &options)
{
    auto files = std::make_shared<FileSecureKeyStore>(dir, options);
    if (service == SecretService::Absent)
        return files;
    return std::make_shared<MigratingSecureKeyStore>(
        std::make_shared<KeychainSecureKeyStore>(options), std::move(files), service);
}

QCoro::Task<SecureStoreError> SecureKeyStore::readyWithoutPrompt()
{
    // co_return makes this a coroutine; the default error has Code::None, so the answer is ok.
    co_return SecureStoreError{};
}

SecureStoreOptions defaultSecureStoreOptions()
{
    return SecureStoreOptions{QStringLiteral("corvalen_secure_storage"),
                              SecureAccessibility::WhenUnlocked, false};
}

QString secureStoreDir()
{
    const QString configured = Settings::instance().string("secure_store_dir", QString());
    if (!configured.isEmpty())
        return configured;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/securestore");
}

std::shared_ptr<SecureKeyStore> createSecureKeyStore(const SecureStoreOptions &options)
{
    // An empty std::function tests as false, which is how the chosen store comes back after a
    // test.
    if (installedFactory())
        return installedFactory()(options);
    return makeSecureKeyStore(chosenSecretService(), secureStoreDir(), options);
}

void setSecureKeyStoreFactory(SecureKeyStoreFactory factory)
{
    installedFactory() = std::move(factory);
}

} // namespace corvalen::platform
