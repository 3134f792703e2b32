#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "platform/preferences/preferencesstore.h"
#include "platform/securekeystore/securekeystore.h"
#include "toolkit/async/asynclock.h"

namespace corvalen::app {

// The app's small preferences (flags, counters, texts, time stamps), one per process,
// registered in the service locator as an asynchronous singleton that signals its own
// readiness at the end of its first reload.
//
// Over the platform preferences store when it opened; otherwise (fallback mode, fixed for
// the process) over an in-memory map saved, encrypted, under the secure key
// "SharedPreferences" after every change. The map is kept under one fixed secure-store
// account (kFallbackAppKey's), read at the first load and written by every later save,
// whatever the app key; saves run one at a time in call order, each writing the map as it
// is when its turn comes.
//
// Typed reads give nullopt when the key is absent or holds another type. Writes answer
// whether the value reached storage; the in-memory value is updated either way.
// Main thread only.
class KeyValueStore final : public QObject {
    Q_OBJECT

public:
    // `preferences` null: fallback mode over `fallbackStore` (null: created on first use
    // with fallbackSecureStoreOptions()).
    explicit KeyValueStore(std::shared_ptr<platform::PreferencesStore> preferences,
                           std::shared_ptr<platform::SecureKeyStore> fallbackStore = {},
                           QObject *parent = nullptr);
    ~KeyValueStore() override;
    Q_DISABLE_COPY_MOVE(KeyValueStore)

    bool isFallback() const { return !m_preferences; }
    // Whether reads give the stored values yet: at once over the platform store, after the
    // first reload in fallback mode.
    bool isLoaded() const { return m_preferences || m_loaded; }

    bool containsKey(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    // A new list; non-text members of a stored list are given as their JSON text.
    std::optional<QStringList> getStringList(const QString &key);
    QSet<QString> getKeys() const;

    QCoro::Task<bool> setString(QString key, QString value);
    QCoro::Task<bool> setBool(QString key, bool value);
    QCoro::Task<bool> setInt(QString key, qint64 value);
    QCoro::Task<bool> setStringList(QString key, QStringList value);
    QCoro::Task<bool> remove(QString key);

    // Fallback mode: loads the saved map (replacing the one in memory when the saved form
    // is a JSON object). Otherwise, unless `skipReload`, re-reads the platform store.
    // Failures are ignored. Then signals readiness to the locator when this store is the
    // registered one and not ready yet.
    QCoro::Task<void> reload(bool skipReload = false);

    // Removes, without waiting for each, every key not on keepListKeys(); completes once
    // all removals did.
    QCoro::Task<void> cleanUpPreferences();

    // Fallback mode: saves the whole map; true when the save succeeded.
    QCoro::Task<bool> persistFallback();

    // Saves finished so far in fallback mode (tests and benchmarks).
    int fallbackSaves() const { return m_fallbackSaves; }

private:
    QCoro::Task<bool> put(QString key, nlohmann::ordered_json value);
    std::optional<nlohmann::ordered_json> lookup(const QString &key) const;
    std::shared_ptr<platform::SecureKeyStore> fallbackStore();

    std::shared_ptr<platform::PreferencesStore> m_preferences;
    std::shared_ptr<platform::SecureKeyStore> m_fallbackStore;
    nlohmann::ordered_json m_fallback = nlohmann::ordered_json::object();
    // Shared with running saves, so a save that outlives the store still releases a live lock.
    std::shared_ptr<toolkit::AsyncLock> m_saveLock = std::make_shared<toolkit::AsyncLock>();
    int m_fallbackSaves = 0;
    bool m_loaded = false;
};

// The secure key of the fallback map.
inline constexpr auto kFallbackSecureKey = "SharedPreferences";
// The app key whose secure-store account keeps the fallback map.
inline constexpr auto kFallbackAppKey = "corvalen";
platform::SecureStoreOptions fallbackSecureStoreOptions();

// The 37 keys the clean-up keeps, in order.
const QStringList &keepListKeys();

// reload() of `store` (the free form the start-up calls).
QCoro::Task<void> reloadKeyValueStore(std::shared_ptr<KeyValueStore> store,
                                      bool skipReload = false);

// The one store of the process: created by the first call over `preferences` (null:
// fallback mode), which also starts its first reload (skipping the platform re-read) on
// the next event-loop turn, after the locator has taken the instance. Later calls return
// the same store.
std::shared_ptr<KeyValueStore>
keyValueStoreInstance(std::shared_ptr<platform::PreferencesStore> preferences);
// The process's store once created, else nullptr.
std::shared_ptr<KeyValueStore> existingKeyValueStore();

// The locator's factory: opens the platform preferences store (a failure gives fallback
// mode) and returns keyValueStoreInstance(). Never fails.
QCoro::Task<std::shared_ptr<KeyValueStore>> keyValueStoreFactory();

// Tests: forget the process's store.
void resetKeyValueStoreInstanceForTesting();

} // namespace corvalen::app
