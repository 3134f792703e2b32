#include "platform/securekeystore/migratingsecurekeystore.h"

#include <QDebug>

namespace corvalen::platform {

namespace {

void giveUp(bool &usable, const SecureStoreError &error)
{
    if (!usable)
        return;
    usable = false;
    qWarning("secure store: the store of an earlier session is not used any more in this run: %s",
             qPrintable(error.message));
}

// Removes `key` from the earlier session's store, giving that store up when it fails.
QCoro::Task<void> forget(std::shared_ptr<SecureKeyStore> previous, std::shared_ptr<bool> usable,
                         QString key)
{
    if (!*usable)
        co_return;
    const SecureStoreError removed = co_await previous->remove(key);
    if (!removed.ok())
        giveUp(*usable, removed);
}

} // namespace

MigratingSecureKeyStore::MigratingSecureKeyStore(std::shared_ptr<SecureKeyStore> primary,
                                                 std::shared_ptr<SecureKeyStore> previous)
    : m_primary(std::move(primary))
    , m_previous(std::move(previous))
{
}

QCoro::Task<SecureStoreRead> MigratingSecureKeyStore::read(QString key)
{
    const std::shared_ptr<SecureKeyStore> primary = m_primary;
    const std::shared_ptr<SecureKeyStore> previous = m_previous;
    const std::shared_ptr<bool> usable = m_previousUsable;
    SecureStoreRead current = co_await primary->read(key);
    if (!current.error.ok() || current.value || !*usable)
        co_return current;

    const SecureStoreRead older = co_await previous->read(key);
    if (!older.error.ok()) {
        giveUp(*usable, older.error);
        co_return current;
    }
    if (!older.value)
        co_return current;

    // Moved, not copied: a secret left behind would outlive its sign-out.
    const SecureStoreError written = co_await primary->write(key, *older.value);
    if (!written.ok()) {
        qWarning("secure store: %s not moved from an earlier session's store: %s",
                 qPrintable(key), qPrintable(written.message));
        co_return older;
    }
    const SecureStoreError removed = co_await previous->remove(key);
    if (!removed.ok())
        qWarning("secure store: %s moved, but not removed from an earlier session's store: %s",
                 qPrintable(key), qPrintable(removed.message));
    else
        qInfo("secure store: %s moved over from an earlier session's store", qPrintable(key));
    co_return older;
}

QCoro::Task<SecureStoreError> MigratingSecureKeyStore::write(QString key, QString value)
{
    const std::shared_ptr<SecureKeyStore> primary = m_primary;
    const std::shared_ptr<SecureKeyStore> previous = m_previous;
    const std::shared_ptr<bool> usable = m_previousUsable;
    const SecureStoreError error = co_await primary->write(key, std::move(value));
    if (error.ok())
        co_await forget(previous, usable, key);
    co_return error;
}

QCoro::Task<SecureStoreError> MigratingSecureKeyStore::remove(QString key)
{
    const std::shared_ptr<SecureKeyStore> primary = m_primary;
    const std::shared_ptr<SecureKeyStore> previous = m_previous;
    const std::shared_ptr<bool> usable = m_previousUsable;
    const SecureStoreError error = co_await primary->remove(key);
    if (error.ok())
        co_await forget(previous, usable, key);
    co_return error;
}

} // namespace corvalen::platform
