#include "platform/securekeystore/filesecurekeystore.h"

#include <cerrno>

#include <QDebug>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "platform/privatefiles/privatefile.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::platform {

using Code = SecureStoreError::Code;

struct FileSecureKeyStore::Loaded {
    nlohmann::ordered_json entries = nlohmann::ordered_json::object();
    SecureStoreError error;
};

namespace {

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
    if (read.status == Status::Failed) {
        out.error = {codeOf(read.errorNumber), read.error};
        return out;
    }
    QString why = read.error;
    if (read.status == Status::Ok) {
        auto parsed = toolkit::parseBoundedJson(
            std::string_view(read.bytes.constData(), static_cast<size_t>(read.bytes.size())));
        if (parsed && parsed.value->is_object()) {
            out.entries = std::move(*parsed.value);
            return out;
        }
        why = (!parsed && parsed.refusal == toolkit::JsonRefusal::TooDeep)
                  ? QStringLiteral("nested deeper than %1 levels").arg(toolkit::kMaxJsonDepth)
                  : QStringLiteral("not a JSON object");
    }
    // Left in place, a damaged file would refuse every read and write of the account for
    // good; aside, it can still be inspected, and the account starts over empty.
    const QString aside = detail::moveAside(filePath());
    if (aside.isEmpty()) {
        out.error = {Code::Corrupt,
                     QStringLiteral("%1 is damaged (%2) and cannot be moved aside")
                         .arg(filePath(), why)};
        return out;
    }
    qWarning("secure store: the file of %s was refused (%s); moved to %s, starting empty",
             qPrintable(m_options.account), qPrintable(why), qPrintable(aside));
    return out;
}

SecureStoreError FileSecureKeyStore::change(const QString &key, const std::optional<QString> &value)
{
    if (SecureStoreError e = ensureDir(); !e.ok())
        return e;
    Loaded loaded = load();
    if (!loaded.error.ok())
        return loaded.error;
    const std::string k = key.toStdString();
    if (value) {
        loaded.entries[k] = value->toStdString();
    } else {
        if (!loaded.entries.contains(k))
            return {};
        loaded.entries.erase(k);
    }
    const std::string text =
        loaded.entries.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    int err = 0;
    const QString error =
        detail::writePrivateFile(filePath(), QByteArray(text.data(), qsizetype(text.size())), &err);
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
    const auto it = loaded.entries.find(key.toStdString());
    if (it != loaded.entries.end() && it->is_string())
        out.value = QString::fromStdString(it->get<std::string>());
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

} // namespace corvalen::platform
