#include "platform/securekeystore/filesecurekeystore.h"

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/types.h>

namespace corvalen::platform {

using Code = SecureStoreError::Code;

struct FileSecureKeyStore::Loaded {
    nlohmann::ordered_json entries = nlohmann::ordered_json::object();
    SecureStoreError error;
};

namespace {

SecureStoreError fileError(const QFileDevice &file, const QString &what)
{
    const Code code = file.error() == QFileDevice::PermissionsError ? Code::AccessDenied : Code::Io;
    return {code, what + QStringLiteral(": ") + file.errorString()};
}

SecureStoreError errnoError(int err, const QString &what)
{
    const Code code = (err == EACCES || err == EPERM) ? Code::AccessDenied : Code::CannotOpen;
    return {code, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err))};
}

} // namespace

FileSecureKeyStore::FileSecureKeyStore(QString dir, SecureStoreOptions options)
    : m_dir(std::move(dir))
    , m_options(std::move(options))
{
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
    const QByteArray path = QFile::encodeName(m_dir);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        const QString parent = QFileInfo(m_dir).absolutePath();
        if (!QDir().mkpath(parent))
            return {Code::CannotOpen, QStringLiteral("cannot create %1").arg(parent)};
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return errnoError(errno, QStringLiteral("cannot create %1").arg(m_dir));
        if (::stat(path.constData(), &st) != 0)
            return errnoError(errno, QStringLiteral("cannot open %1").arg(m_dir));
    }
    if (!S_ISDIR(st.st_mode))
        return {Code::CannotOpen, QStringLiteral("%1 is not a folder").arg(m_dir)};
    // A folder left wider by someone else is narrowed: entries must stay the user's own.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return errnoError(errno, QStringLiteral("cannot restrict %1").arg(m_dir));
    return {};
}

FileSecureKeyStore::Loaded FileSecureKeyStore::load() const
{
    Loaded out;
    QFile file(filePath());
    if (!file.exists()) {
        // A folder we may not enter hides the file: report that rather than "empty".
        if (QFileInfo(m_dir).exists() && !QFileInfo(m_dir).isExecutable())
            out.error = {Code::AccessDenied, QStringLiteral("cannot enter %1").arg(m_dir)};
        return out;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = fileError(file, QStringLiteral("cannot read %1").arg(file.fileName()));
        return out;
    }
    const QByteArray bytes = file.readAll();
    auto parsed = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                                nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        out.error = {Code::Corrupt,
                     QStringLiteral("%1 is not a secure store file").arg(file.fileName())};
        return out;
    }
    out.entries = std::move(parsed);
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
    const std::string text = loaded.entries.dump();
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return fileError(file, QStringLiteral("cannot write %1").arg(filePath()));
    // The temporary file gets the final mode before any secret is written into it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return fileError(file, QStringLiteral("cannot restrict %1").arg(filePath()));
    }
    if (file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        const SecureStoreError e =
            fileError(file, QStringLiteral("cannot write %1").arg(filePath()));
        file.cancelWriting();
        return e;
    }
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
