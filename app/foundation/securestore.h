#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/foundation/securecipher.h"
#include "platform/securekeystore/securekeystore.h"

namespace corvalen::app {

// The secure key store the service locator registers (by this type) and the secure
// store's functions use by default.
using SecureKeyStore = platform::SecureKeyStore;

inline constexpr int kSecureRetries = 5;

// The options of the app's secure key store: account `appKey` + "_app_config_service",
// readable after the first unlock, on this device only, not synchronised. The overload
// without an argument uses the current appKey().
platform::SecureStoreOptions appSecureStoreOptions();
platform::SecureStoreOptions appSecureStoreOptions(const QString &appKey);

// A new secure key store with appSecureStoreOptions(): the locator's factory.
std::shared_ptr<SecureKeyStore> createAppSecureKeyStore();
// Replaces the locator's secure key store by a new one for the current app key (after the
// key changed, or to go back to the previous key's store).
void reregisterAppSecureKeyStore();

// Encrypts and stores `value` under `key` (no value: removes the key). True when written.
// An encryption failure returns false and leaves the stored entry as it was. Access-denied
// failures are retried at once up to `secureRetries` times. `secureStorage` defaults to
// the store registered in the service locator; false when there is none.
QCoro::Task<bool> writeSecure(QString key, std::optional<QString> value,
                              int secureRetries = kSecureRetries,
                              std::shared_ptr<SecureKeyStore> secureStorage = {});

// The decrypted value of `key` (the empty text when it does not decrypt), or nullopt when
// nothing is stored or the store fails. Same retry and store rules as writeSecure.
QCoro::Task<std::optional<QString>> readSecure(QString key, int secureRetries = kSecureRetries,
                                               std::shared_ptr<SecureKeyStore> secureStorage = {});

// readSecure decoded as JSON; nullopt when nothing is stored, it fails, or it is not JSON.
QCoro::Task<std::optional<nlohmann::ordered_json>>
readSecureJson(QString key, std::shared_ptr<SecureKeyStore> secureStorage = {});

} // namespace corvalen::app
