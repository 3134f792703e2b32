/*
 * Keeps the app's small settings as JSON values behind typed getters and setters, over one of two
 * back ends chosen at construction. With a preferences store, reads and writes go straight to it;
 * without one they work on m_fallback, which persistFallback writes out whole through the secure
 * store. Changes touch memory first and then wait for storage, so a read right after a setter call
 * sees the new value. The lower functions create the process's single instance, start its first
 * reload on the event loop and let that reload tell the service locator that the store is ready.
 */
#include "app/foundation/keyvaluestore.h"

#include <vector>

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include "app/foundation/securestore.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

// A function-local static, created on first use and returned by reference, so that
// keyValueStoreInstance can fill it and the test reset can empty it.
std::shared_ptr<KeyValueStore> &processStore()
{
    static std::shared_ptr<KeyValueStore> store;
    return store;
}

nlohmann::ordered_json toJson(const QStringList &list)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

} // namespace

platform::SecureStoreOptions fallbackSecureStoreOptions()
{
    return appSecureStoreOptions(QString::fromLatin1(kFallbackAppKey));
}

const QStringList &keepListKeys()
{
    static const QStringList keys = {
        QStringLiteral("version"),
        QStringLiteral("privacyPolicyAgreed"),
        QStringLiteral("batteryOptimisationShown"),
        QStringLiteral("tours"),
        QStringLiteral("appLaunchTime"),
        QStringLiteral("nextConfig"),
        QStringLiteral("storedNotifications"),
        QStringLiteral("foregroundLastRun"),
        QStringLiteral("backgroundLastRun"),
        QStringLiteral("fcmLastRun"),
        QStringLiteral("langCode"),
        QStringLiteral("countryCode"),
        QStringLiteral("lastCCC"),
        QStringLiteral("globalMode"),
        QStringLiteral("proxyPreferred"),
        QStringLiteral("dnsMode"),
        QStringLiteral("guest"),
        QStringLiteral("isNewUser"),
        QStringLiteral("userNeverPurchased"),
        QStringLiteral("showSitesOnConnect"),
        QStringLiteral("sitesStayOpen"),
        QStringLiteral("host"),
        QStringLiteral("app"),
        QStringLiteral("homeNoticePopupCount"),
        QStringLiteral("planDiffPopupCount"),
        QStringLiteral("nodeDiffPopupCount"),
        QStringLiteral("tunUnavailablePopupCount"),
        QStringLiteral("dnsModePopupCount"),
        QStringLiteral("routeModePopupCount"),
        QStringLiteral("autoStartEnabled"),
        QStringLiteral("lastInterstitialAdOpened"),
        QStringLiteral("appInstallTime"),
        QStringLiteral("bookmarks"),
        QStringLiteral("splitModeFilter"),
        QStringLiteral("splitRouteRules"),
        QStringLiteral("resetChannel"),
        QStringLiteral("resetSource"),
    };
    return keys;
}

KeyValueStore::KeyValueStore(std::shared_ptr<platform::PreferencesStore> preferences,
                             std::shared_ptr<platform::SecureKeyStore> fallbackStore,
                             QObject *parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
    , m_fallbackStore(std::move(fallbackStore))
{}

KeyValueStore::~KeyValueStore() = default;

std::shared_ptr<platform::SecureKeyStore> KeyValueStore::fallbackStore()
{
    // Created late, so a store that runs over the platform preferences does not open the secure
    // store through here. A store passed to the constructor is used as it is.
    if (!m_fallbackStore)
        m_fallbackStore = platform::createSecureKeyStore(fallbackSecureStoreOptions());
    return m_fallbackStore;
}

// The common read path of the typed getters. It returns a copy, so a caller's value stays valid
// when the map changes later.
std::optional<nlohmann::ordered_json> KeyValueStore::lookup(const QString &key) const
{
    if (m_preferences)
        return m_preferences->value(key);
    const auto it = m_fallback.find(key.toStdString());
    if (it == m_fallback.end())
        return std::nullopt;
    return *it;
}

bool KeyValueStore::containsKey(const QString &key) const
{
    // Looks at presence alone: a key can be contained here while a typed getter gives nullopt
    // because the value has another type.
    return m_preferences ? m_preferences->contains(key) : m_fallback.contains(key.toStdString());
}

std::optional<QString> KeyValueStore::getString(const QString &key) const
{
    const auto v = lookup(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<bool> KeyValueStore::getBool(const QString &key) const
{
    const auto v = lookup(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> KeyValueStore::getInt(const QString &key) const
{
    const auto v = lookup(key);
    // Accepts signed and unsigned JSON integers. A stored 3.0 is a floating-point value and gives
    // nullopt, as does the text "3".
    if (!v || !v->is_number_integer())
        return std::nullopt;
    return v->get<qint64>();
}

std::optional<QStringList> KeyValueStore::getStringList(const QString &key)
{
    const auto v = lookup(key);
    if (!v || !v->is_array())
        return std::nullopt;
    QStringList out;
    bool converted = false;
    for (const auto &item : *v) {
        if (item.is_string()) {
            out.append(QString::fromStdString(item.get<std::string>()));
        } else {
            // A stored [1, "a"] comes back as "1" and "a", so one odd member does not lose the
            // list.
            out.append(QString::fromStdString(item.dump()));
            converted = true;
        }
    }
    // In fallback mode the converted list replaces the stored one in memory, which is why this
    // getter is not const. No save starts here; the next save writes the whole map and takes the
    // converted form with it.
    if (converted && !m_preferences)
        m_fallback[key.toStdString()] = toJson(out);
    return out;
}

QSet<QString> KeyValueStore::getKeys() const
{
    QSet<QString> out;
    if (m_preferences) {
        for (const QString &k : m_preferences->keys())
            out.insert(k);
        return out;
    }
    for (const auto &item : m_fallback.items())
        out.insert(QString::fromStdString(item.key()));
    return out;
}

// The single write path behind the setters. Parameters are taken by value because the coroutine
// can outlive the caller's arguments. A QCoro task starts running at the call, so the memory
// change below is made before the caller gets the task back.
QCoro::Task<bool> KeyValueStore::put(QString key, nlohmann::ordered_json value)
{
    if (m_preferences) {
        m_preferences->setValue(key, std::move(value));
        co_return co_await m_preferences->written();
    }
    m_fallback[key.toStdString()] = std::move(value);
    co_return co_await persistFallback();
}

QCoro::Task<bool> KeyValueStore::setString(QString key, QString value)
{
    return put(std::move(key), value.toStdString());
}

QCoro::Task<bool> KeyValueStore::setBool(QString key, bool value)
{
    return put(std::move(key), value);
}

QCoro::Task<bool> KeyValueStore::setInt(QString key, qint64 value)
{
    return put(std::move(key), value);
}

QCoro::Task<bool> KeyValueStore::setStringList(QString key, QStringList value)
{
    return put(std::move(key), toJson(value));
}

QCoro::Task<bool> KeyValueStore::remove(QString key)
{
    if (m_preferences) {
        m_preferences->remove(key);
        co_return co_await m_preferences->written();
    }
    // Erasing an absent key changes nothing, but the map is still saved and the result still tells
    // whether that save succeeded.
    m_fallback.erase(key.toStdString());
    co_return co_await persistFallback();
}

QCoro::Task<bool> KeyValueStore::persistFallback()
{
    // The store may be destroyed while this coroutine is suspended, so members are touched after
    // an await only once self has been checked.
    QPointer<KeyValueStore> self(this);
    // Declared before the guard and therefore destroyed after it, which keeps the lock alive until
    // the guard has let go.
    const std::shared_ptr<toolkit::AsyncLock> lock = m_saveLock;
    toolkit::AsyncLock::Guard guard = co_await lock->lock();
    if (!self)
        co_return false;
    // Taken now, not at the call: a save that waited for its turn writes the newest map,
    // so no older map can land after a newer one.
    const QString text = QString::fromStdString(m_fallback.dump());
    // This local reference keeps the secure store alive during the write even if the KeyValueStore
    // goes away meanwhile.
    std::shared_ptr<platform::SecureKeyStore> store = fallbackStore();
    const bool ok =
        co_await writeSecure(QString::fromLatin1(kFallbackSecureKey), text, kSecureRetries, store);
    // The write has ended by now, so its result is reported although there is no object left to
    // count it on.
    if (!self)
        co_return ok;
    // Counts failed saves as well as successful ones.
    ++m_fallbackSaves;
    co_return ok;
}

QCoro::Task<void> KeyValueStore::reload(bool skipReload)
{
    QPointer<KeyValueStore> self(this);
    if (!m_preferences) {
        std::shared_ptr<platform::SecureKeyStore> store = fallbackStore();
        const std::optional<nlohmann::ordered_json> saved =
            co_await readSecureJson(QString::fromLatin1(kFallbackSecureKey), store);
        if (!self)
            co_return;
        // Nothing saved, or a saved value that is not an object, leaves the map in memory as it
        // was. m_fallback must stay a JSON object, because the key lookups depend on it.
        if (saved && saved->is_object())
            m_fallback = *saved;
        // Set whatever the read gave, so that a failed first load does not leave the store
        // reported as unloaded.
        m_loaded = true;
    } else if (!skipReload) {
        // The file first takes what this process changed, then is read back.
        const std::shared_ptr<platform::PreferencesStore> preferences = m_preferences;
        co_await preferences->written();
        if (!self)
            co_return;
        if (!preferences->reload())
            qWarning("preferences not reloaded: %s", qPrintable(preferences->lastError()));
    }

    auto &locator = toolkit::ServiceLocator::instance();
    // Later reloads find the locator already ready and do not signal a second time.
    if (locator.isRegistered<KeyValueStore>() && !locator.isReadySync<KeyValueStore>()) {
        const auto registered = locator.maybeGet<KeyValueStore>();
        // Another registered instance must signal for itself; when the locator gives no instance,
        // this store goes ahead.
        if (!registered || registered.get() == this) {
            // A failed signal is logged here so that it does not make the reload task itself fail.
            try {
                locator.signalReady<KeyValueStore>();
            } catch (const std::exception &e) {
                qWarning("key-value store readiness not signalled: %s", e.what());
            }
        }
    }
}

QCoro::Task<void> KeyValueStore::cleanUpPreferences()
{
    const QStringList &keep = keepListKeys();
    std::vector<QCoro::Task<bool>> removals;
    // getKeys builds a separate set, so removing entries does not disturb this loop. Each remove
    // call starts at once and takes its key out of memory before the next one begins.
    for (const QString &key : getKeys())
        if (!keep.contains(key))
            removals.push_back(remove(key));
    // The results are dropped: a removal that did not reach storage does not stop the wait for the
    // others.
    for (auto &removal : removals)
        co_await std::move(removal);
}

QCoro::Task<void> reloadKeyValueStore(std::shared_ptr<KeyValueStore> store, bool skipReload)
{
    if (store)
        co_await store->reload(skipReload);
}

std::shared_ptr<KeyValueStore>
keyValueStoreInstance(std::shared_ptr<platform::PreferencesStore> preferences)
{
    std::shared_ptr<KeyValueStore> &store = processStore();
    // Once a store exists, the preferences argument of a later call is ignored.
    if (store)
        return store;
    // The timer uses the store as its context object, so if the store is destroyed first the
    // callback does not run and raw is not used after its end.
    store = std::make_shared<KeyValueStore>(std::move(preferences));
    // Deferred so that the readiness signal never precedes the locator's taking the instance.
    QTimer::singleShot(0, store.get(),
                       [raw = store.get()]() { toolkit::spawn(raw->reload(true)); });
    return store;
}

std::shared_ptr<KeyValueStore> existingKeyValueStore()
{
    return processStore();
}

QCoro::Task<std::shared_ptr<KeyValueStore>> keyValueStoreFactory()
{
    std::shared_ptr<platform::PreferencesStore> preferences;
    // The preferences are opened only when a new store will take them, since keyValueStoreInstance
    // would drop them otherwise.
    if (!processStore()) {
        QString error;
        preferences = platform::openPreferencesStore(&error);
        if (!preferences)
            qWarning("preferences cannot be opened (%s); keeping them in the secure store",
                     qPrintable(error));
    }
    co_return keyValueStoreInstance(std::move(preferences));
}

void resetKeyValueStoreInstanceForTesting()
{
    // Drops this reference alone; holders of the shared pointer keep the old store, and the next
    // keyValueStoreInstance call creates a new one.
    processStore().reset();
}

} // namespace corvalen::app
