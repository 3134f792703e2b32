/*
 * Implements the key store in memory, with failures and delays that a test switches on in the
 * shared backing. Each operation first goes through begin(), which records the call, waits if
 * operations are held and then picks the general failure, if one is set; after that the operation
 * applies its own switches and touches the account's map. Members are read before the first wait
 * and locals used afterwards, so a waiting operation does not need the store object itself.
 */
#include "platform/securekeystore/fakesecurekeystore.h"

namespace corvalen::platform {

using Code = SecureStoreError::Code;

// With A, B and C held in that order, this lets A go on and releaseNewest() lets C go on, so a
// test can finish operations out of order.
bool FakeSecureKeyStore::Backing::releaseOldest()
{
    if (held.empty())
        return false;
    toolkit::Completer<void> next = held.front();
    // Taken off the queue before completing, so the queue is already up to date if the resumed
    // operation changes it.
    held.pop_front();
    next.complete();
    return true;
}

bool FakeSecureKeyStore::Backing::releaseNewest()
{
    if (held.empty())
        return false;
    toolkit::Completer<void> next = held.back();
    held.pop_back();
    next.complete();
    return true;
}

FakeSecureKeyStore::FakeSecureKeyStore(std::shared_ptr<Backing> backing, SecureStoreOptions options)
    : m_backing(std::move(backing))
    , m_options(std::move(options))
{}

// The lambda shares ownership of the backing, so every store it makes works on the same entries,
// switches and call record.
SecureKeyStoreFactory FakeSecureKeyStore::factory(std::shared_ptr<Backing> backing)
{
    return [backing](const SecureStoreOptions &options) -> std::shared_ptr<SecureKeyStore> {
        return std::make_shared<FakeSecureKeyStore>(backing, options);
    };
}

QCoro::Task<SecureStoreError> FakeSecureKeyStore::begin(QString call, bool changes)
{
    // Only weakly held across the hold: a test that ends with operations still held drops
    // the backing, and with it their turns, which ends them.
    std::weak_ptr<Backing> weak = m_backing;
    {
        const std::shared_ptr<Backing> backing = m_backing;
        // Recorded before the hold, so a test can see that an operation has started while it still
        // waits.
        backing->calls.append(call);
        ++backing->attempts;
        if (backing->holdOperations) {
            backing->held.emplace_back();
            // A broken promise ends the wait as a release does; the checks below then decide the
            // result.
            try {
                co_await backing->held.back();
            } catch (const toolkit::BrokenPromise &) {
            }
        }
    }
    const std::shared_ptr<Backing> backing = weak.lock();
    if (!backing)
        co_return SecureStoreError{Code::Io, QStringLiteral("store went away (fake)")};
    // The switches are read after the hold, so a test may change them while an operation waits.
    // The first match wins: with cannotOpen set and denyTimes at 2, the result is CannotOpen and
    // denyTimes stays 2.
    if (backing->cannotOpen)
        co_return SecureStoreError{Code::CannotOpen,
                                   QStringLiteral("store cannot be opened (fake)")};
    if (backing->denyAlways || backing->denyTimes > 0) {
        // denyTimes at 2 refuses two operations and lets the third pass. It also counts down while
        // denyAlways is set.
        if (backing->denyTimes > 0)
            --backing->denyTimes;
        co_return SecureStoreError{Code::AccessDenied, QStringLiteral("access denied (fake)")};
    }
    if (changes && backing->failWrites)
        co_return SecureStoreError{Code::Io, QStringLiteral("write failed (fake)")};
    co_return SecureStoreError{};
}

QCoro::Task<SecureStoreRead> FakeSecureKeyStore::read(QString key)
{
    std::weak_ptr<Backing> weak = m_backing;
    const QString account = m_options.account;
    SecureStoreRead out;
    out.error = co_await begin(QStringLiteral("read:") + key, false);
    if (!out.error.ok())
        co_return out;
    const std::shared_ptr<Backing> backing = weak.lock();
    auto &entries = backing->accounts[account];
    const auto it = entries.find(key);
    // An absent key is no error: the result is ok and its value is left as it was.
    if (it != entries.end())
        out.value = it->second;
    co_return out;
}

QCoro::Task<SecureStoreError> FakeSecureKeyStore::write(QString key, QString value)
{
    std::weak_ptr<Backing> weak = m_backing;
    const QString account = m_options.account;
    SecureStoreError e = co_await begin(QStringLiteral("write:") + key, true);
    const std::shared_ptr<Backing> backing = weak.lock();
    // Tested after begin(), so the general failures take precedence. Removing such a key is not
    // affected.
    if (e.ok() && backing && backing->failWritesOf.contains(key))
        e = SecureStoreError{Code::Io, QStringLiteral("write of this key failed (fake)")};
    if (e.ok() && backing)
        backing->accounts[account][key] = value;
    co_return e;
}

QCoro::Task<SecureStoreError> FakeSecureKeyStore::remove(QString key)
{
    std::weak_ptr<Backing> weak = m_backing;
    const QString account = m_options.account;
    SecureStoreError e = co_await begin(QStringLiteral("remove:") + key, true);
    if (e.ok())
        weak.lock()->accounts[account].erase(key);
    co_return e;
}

QCoro::Task<SecureStoreKeys> FakeSecureKeyStore::keys()
{
    std::weak_ptr<Backing> weak = m_backing;
    const QString account = m_options.account;
    SecureStoreKeys out;
    out.error = co_await begin(QStringLiteral("keys"), false);
    const std::shared_ptr<Backing> backing = weak.lock();
    if (out.error.ok() && backing && backing->failKeys)
        out.error = SecureStoreError{Code::Io, QStringLiteral("cannot list (fake)")};
    if (!out.error.ok() || !backing)
        co_return out;
    for (const auto &[key, value] : backing->accounts[account])
        out.keys.append(key);
    // The names found are kept beside the error: two entries and lockedEntries at 3 give two keys,
    // locked 3 and CannotOpen.
    if (backing->lockedEntries > 0) {
        out.locked = backing->lockedEntries;
        out.error = SecureStoreError{Code::CannotOpen, QStringLiteral("entries are locked (fake)")};
    }
    co_return out;
}

// Counts as an operation like the others: it can be held and uses up one of denyTimes, but
// failWrites does not touch it.
QCoro::Task<SecureStoreError> FakeSecureKeyStore::readyWithoutPrompt()
{
    std::weak_ptr<Backing> weak = m_backing;
    SecureStoreError e = co_await begin(QStringLiteral("ready"), false);
    const std::shared_ptr<Backing> backing = weak.lock();
    if (e.ok() && backing && !backing->wouldPrompt.isEmpty())
        e = SecureStoreError{Code::CannotOpen, backing->wouldPrompt};
    co_return e;
}

} // namespace corvalen::platform
