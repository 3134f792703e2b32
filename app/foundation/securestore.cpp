/*
 * Keeps encrypted values in the platform's secure key store and reads them back as text or JSON.
 * Values pass through encryptValue on the way in and decryptValue on the way out, so the store
 * itself holds just ciphertext. Each call works on the store it was handed or, without one, on the
 * store registered in the service locator, and holds a shared pointer to it until it ends. The
 * registered store is bound to the app key it was created with, so reregisterAppSecureKeyStore has
 * to run after the key has changed.
 */
#include "app/foundation/securestore.h"

#include <QDebug>

#include "app/foundation/buildvalues.h"
#include "platform/settings/settings.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

std::shared_ptr<SecureKeyStore> registeredStore()
{
    auto &locator = toolkit::ServiceLocator::instance();
    // A registered store that is not ready yet counts as none: writes then return false and reads
    // give nullopt.
    if (!locator.isReadySync<SecureKeyStore>())
        return nullptr;
    return locator.maybeGet<SecureKeyStore>();
}

} // namespace

platform::SecureStoreOptions appSecureStoreOptions()
{
    return appSecureStoreOptions(appKey());
}

platform::SecureStoreOptions appSecureStoreOptions(const QString &key)
{
    // The account name contains the key, so another app key names another account.
    return platform::SecureStoreOptions{
        key + QStringLiteral("_app_config_service"),
        platform::SecureAccessibility::AfterFirstUnlockThisDeviceOnly, false};
}

std::shared_ptr<SecureKeyStore> createAppSecureKeyStore()
{
    return platform::createSecureKeyStore(appSecureStoreOptions());
}

void reregisterAppSecureKeyStore()
{
    auto &locator = toolkit::ServiceLocator::instance();
    // Reassignment is allowed just for this one registration, and the previous setting is put
    // back. Operations already running keep their own pointer to the old store and finish on it.
    const bool reassign = locator.allowReassignment();
    locator.setAllowReassignment(true);
    locator.registerSingleton<SecureKeyStore>(createAppSecureKeyStore());
    locator.setAllowReassignment(reassign);
}

QCoro::Task<bool> writeSecure(QString key, std::optional<QString> value, int secureRetries,
                              std::shared_ptr<SecureKeyStore> secureStorage)
{
    // The quit waits for a write in flight (within its settle limit) rather than cancelling
    // it: a renewed sign-in token dropped here would send the replaced one at the next start.
    const toolkit::PendingWork inFlight([] {});
    std::shared_ptr<SecureKeyStore> store =
        secureStorage ? std::move(secureStorage) : registeredStore();
    if (!store) {
        qWarning("secure store not available; %s not written", qPrintable(key));
        co_return false;
    }
    std::optional<QString> stored;
    // A value that cannot be encrypted is stored as nothing: the entry it was to replace
    // goes, so no older value outlives the write. The caller still learns it was not kept.
    bool unencrypted = false;
    if (value) {
        // Encrypted once, before the loop, so each retry writes the same ciphertext. Empty can be
        // taken as failure because even an empty text encrypts to a non-empty string.
        stored = encryptValue(*value);
        if (stored->isEmpty()) {
            qWarning("encryption failed; %s removed", qPrintable(key));
            stored.reset();
            unencrypted = true;
        }
    }
    for (int retriesLeft = secureRetries;; --retriesLeft) {
        platform::SecureStoreError error;
        if (stored)
            error = co_await store->write(key, *stored);
        else
            error = co_await store->remove(key);
        if (error.ok())
            co_return !unencrypted;
        // Only access-denied errors are retried, without a pause; any other error ends the write
        // at once. The first attempt is not counted: secureRetries = 5 allows six attempts, with
        // retriesLeft going from 5 to 0.
        if (!error.isAccessDenied() || retriesLeft <= 0) {
            qWarning("secure store: %s not written: %s", qPrintable(key),
                     qPrintable(error.message));
            co_return false;
        }
    }
}

QCoro::Task<std::optional<QString>> readSecure(QString key, int secureRetries,
                                               std::shared_ptr<SecureKeyStore> secureStorage)
{
    std::shared_ptr<SecureKeyStore> store =
        secureStorage ? std::move(secureStorage) : registeredStore();
    if (!store)
        co_return std::nullopt;
    for (int retriesLeft = secureRetries;; --retriesLeft) {
        const platform::SecureStoreRead read = co_await store->read(key);
        if (read.error.ok()) {
            // A missing entry is a successful read without a value, so it is neither retried nor
            // logged. An entry that does not decrypt gives the empty text instead.
            if (!read.value)
                co_return std::nullopt;
            co_return decryptValue(*read.value);
        }
        if (!read.error.isAccessDenied() || retriesLeft <= 0) {
            qWarning("secure store: %s not read: %s", qPrintable(key),
                     qPrintable(read.error.message));
            co_return std::nullopt;
        }
    }
}

QCoro::Task<std::optional<nlohmann::ordered_json>>
readSecureJson(QString key, std::shared_ptr<SecureKeyStore> secureStorage)
{
    const std::optional<QString> text =
        co_await readSecure(key, kSecureRetries, std::move(secureStorage));
    if (!text)
        co_return std::nullopt;
    // The parser gets a view into these bytes, so they need a named variable that outlives the
    // call.
    const QByteArray bytes = text->toUtf8();
    auto parsed = toolkit::parseBoundedJson(
        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!parsed) {
        if (parsed.refusal == toolkit::JsonRefusal::TooDeep)
            qWarning("secure store: %s nests deeper than %d levels; ignored", qPrintable(key),
                     toolkit::kMaxJsonDepth);
        co_return std::nullopt;
    }
    co_return std::move(*parsed.value);
}

} // namespace corvalen::app
