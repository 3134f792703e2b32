/*
 * Serves reads from a cache copied out of the shared backing and applies a change to both, unless
 * the backing's script denies it. A denied change stays in the cache alone until reload() copies
 * the backing over it, so the two can differ. The denial is remembered until written() reports it.
 */
#include "platform/preferences/fakepreferencesstore.h"

namespace corvalen::platform {

FakePreferencesStore::FakePreferencesStore(std::shared_ptr<Backing> backing)
    : m_backing(std::move(backing))
    , m_cache(m_backing->values)
{}

PreferencesOpener FakePreferencesStore::opener(std::shared_ptr<Backing> backing)
{
    // The flag is read at each open, so a test can set or clear it after installing the opener.
    return [backing](QString *error) -> std::shared_ptr<PreferencesStore> {
        if (backing->cannotOpen) {
            if (error)
                *error = QStringLiteral("preferences cannot be opened (fake)");
            return nullptr;
        }
        return std::make_shared<FakePreferencesStore>(backing);
    };
}

// Uses up one scripted failure per call, so a change must ask exactly once: with denyWrites at 2,
// two changes are denied and the third goes through.
bool FakePreferencesStore::deny()
{
    if (m_backing->denyAlways || m_backing->denyWrites > 0) {
        if (m_backing->denyWrites > 0)
            --m_backing->denyWrites;
        m_lastError = QStringLiteral("access denied (fake)");
        m_denied = true;
        return true;
    }
    return false;
}

QCoro::Task<bool> FakePreferencesStore::written()
{
    // Reporting the outcome clears it: a second call with no new denial answers true.
    const bool ok = !m_denied;
    m_denied = false;
    return answered(ok);
}

std::optional<PreferencesStore::Value> FakePreferencesStore::value(const QString &key) const
{
    const auto it = m_cache.find(key.toStdString());
    if (it == m_cache.end())
        return std::nullopt;
    return *it;
}

bool FakePreferencesStore::contains(const QString &key) const
{
    return m_cache.contains(key.toStdString());
}

QStringList FakePreferencesStore::keys() const
{
    QStringList out;
    for (const auto &item : m_cache.items())
        out.append(QString::fromStdString(item.key()));
    return out;
}

void FakePreferencesStore::setValue(const QString &key, Value value)
{
    m_backing->calls.append(QStringLiteral("set:") + key);
    m_cache[key.toStdString()] = value;
    if (!deny())
        m_backing->values[key.toStdString()] = std::move(value);
}

void FakePreferencesStore::remove(const QString &key)
{
    m_backing->calls.append(QStringLiteral("remove:") + key);
    m_cache.erase(key.toStdString());
    if (!deny())
        m_backing->values.erase(key.toStdString());
}

bool FakePreferencesStore::reload()
{
    m_backing->calls.append(QStringLiteral("reload"));
    m_cache = m_backing->values;
    return true;
}

} // namespace corvalen::platform
