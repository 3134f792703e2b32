/*
 * Keeps the values of one account in a JSON file that is read whole for each operation and written
 * whole for each change, with nothing cached in between. Writing and removing share change(),
 * which prepares the folder, loads, edits and writes back; reading and listing need load() alone.
 * load() also decides what a missing, unreadable or damaged file means for the caller. The
 * coroutines contain no wait, so their results are ready when they return.
 */
#include "platform/securekeystore/filesecurekeystore.h"

#include <cerrno>

#include <QDebug>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "platform/privatefiles/privatefile.h"
#include "platform/securekeystore/securestorefile.h"

namespace corvalen::platform {

using Code = SecureStoreError::Code;

// A missing file leaves both members at their defaults, which reads as an empty account without
// error. The error has to be tested before the entries are used.
struct FileSecureKeyStore::Loaded {
    SecureStoreFileContents file;
    SecureStoreError error;
};

namespace {

// EACCES gives AccessDenied; a full disk (ENOSPC) gives Io.
Code codeOf(int err)
{
    return (err == EACCES || err == EPERM) ? Code::AccessDenied : Code::Io;
}

} // namespace

FileSecureKeyStore::FileSecureKeyStore(QString dir, SecureStoreOptions options)
    : m_dir(std::move(dir))
    , m_options(std::move(options))
{
    // A write cut short by a kill leaves a full copy of the account's values beside its file.
    if (const int stale = detail::removeStaleTemporaries(filePath()); stale > 0)
        qWarning("secure store: removed %d unfinished file(s) of %s", stale,
                 qPrintable(m_options.account));
}

// The slash is encoded as well: account "a/b" becomes "a%2Fb.json" and ".." becomes "%2E%2E.json".
QString FileSecureKeyStore::filePath() const
{
    // '.' and '~' are encoded too, so ".." cannot come through.
    const QByteArray name =
        QUrl::toPercentEncoding(m_options.account, QByteArray(), QByteArrayLiteral(".~"));
    return m_dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".json");
}

SecureStoreError FileSecureKeyStore::ensureDir() const
{
    if (QString error = detail::preparePrivateFolder(filePath()); !error.isEmpty())
        return {Code::CannotOpen, error};
    return {};
}

FileSecureKeyStore::Loaded FileSecureKeyStore::load() const
{
    using Status = detail::PrivateFileRead::Status;
    Loaded out;
    const detail::PrivateFileRead read = detail::readPrivateFile(filePath(), kMaxFileBytes);
    if (read.status == Status::Missing)
        return out;
    // A failed read says nothing about the contents, so the file stays where it is and the caller
    // gets the error.
    if (read.status == Status::Failed) {
        out.error = {codeOf(read.errorNumber), read.error};
        return out;
    }
    QString why = read.error;
    // A status other than Ok, Missing or Failed skips the parsing and goes straight to the move
    // below, with the reader's text as the reason.
    if (read.status == Status::Ok) {
        out.file = parseSecureStoreFile(read.bytes);
        if (out.file.ok())
            return out;
        // The reason is copied first, since resetting the contents clears it.
        why = out.file.error;
        out.file = {};
    }
    // Left in place, a damaged file would refuse every read and write of the account for
    // good; aside, it can still be inspected, and the account starts over empty.
    const QString aside = detail::moveAside(filePath());
    // Reported as an error because an empty account here would let the next change write over the
    // damaged file.
    if (aside.isEmpty()) {
        out.error = {
            Code::Corrupt,
            QStringLiteral("%1 is damaged (%2) and cannot be moved aside").arg(filePath(), why)};
        return out;
    }
    qWarning("secure store: the file of %s was refused (%s); moved to %s, starting empty",
             qPrintable(m_options.account), qPrintable(why), qPrintable(aside));
    // Looks the same to the caller as a missing file; the log line alone tells them apart. A plain
    // read can get here too.
    return out;
}

// A value sets or replaces the key, nullopt removes it. A load error ends the change before the
// write, so a file that could not be read is not replaced.
SecureStoreError FileSecureKeyStore::change(const QString &key, const std::optional<QString> &value)
{
    if (SecureStoreError e = ensureDir(); !e.ok())
        return e;
    Loaded loaded = load();
    if (!loaded.error.ok())
        return loaded.error;
    const std::string k = key.toStdString();
    if (value) {
        loaded.file.entries[k] = value->toStdString();
    } else {
        // Removing an absent key succeeds without rewriting the file.
        if (!loaded.file.entries.contains(k))
            return {};
        loaded.file.entries.erase(k);
    }
    int err = 0;
    const QString error =
        detail::writePrivateFile(filePath(), serializeSecureStoreFile(loaded.file.entries), &err);
    if (!error.isEmpty())
        return {codeOf(err), error};
    return {};
}

QCoro::Task<SecureStoreRead> FileSecureKeyStore::read(QString key)
{
    SecureStoreRead out;
    Loaded loaded = load();
    if (!loaded.error.ok()) {
        out.error = loaded.error;
        co_return out;
    }
    out.value = loaded.file.text(key);
    co_return out;
}

QCoro::Task<SecureStoreError> FileSecureKeyStore::write(QString key, QString value)
{
    co_return change(key, value);
}

QCoro::Task<SecureStoreError> FileSecureKeyStore::remove(QString key)
{
    co_return change(key, std::nullopt);
}

QCoro::Task<SecureStoreKeys> FileSecureKeyStore::keys()
{
    SecureStoreKeys out;
    Loaded loaded = load();
    out.error = loaded.error;
    if (!loaded.error.ok())
        co_return out;
    // Entries that are not strings are left out of the list, yet they stay in the object that
    // change() writes back.
    for (const auto &[key, value] : loaded.file.entries.items())
        if (value.is_string())
            out.keys.append(QString::fromStdString(key));
    co_return out;
}

} // namespace corvalen::platform
