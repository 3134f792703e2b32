#pragma once

#include "platform/securekeystore/securekeystore.h"
#include "platform/securekeystore/securestorefile.h"

namespace corvalen::platform {

// The secure key store for sessions without a Secret Service: one JSON object file per
// account, mode 0600, in a folder of mode 0700; every change replaces the file atomically.
// The account name is percent-encoded into the file name, so no account can name a path
// outside the folder. Creating the store removes what interrupted writes left of its file;
// a file that is damaged, too deep, too large or a link is moved aside to "<file>.bad" and
// the account starts empty. Operations complete before they return (small local files).
class FileSecureKeyStore final : public SecureKeyStore {
public:
    FileSecureKeyStore(QString dir, SecureStoreOptions options);

    SecureStoreOptions options() const override { return m_options; }
    QCoro::Task<SecureStoreRead> read(QString key) override;
    QCoro::Task<SecureStoreError> write(QString key, QString value) override;
    QCoro::Task<SecureStoreError> remove(QString key) override;
    // The keys of the text entries.
    QCoro::Task<SecureStoreKeys> keys() override;

    QString filePath() const;

    static constexpr qint64 kMaxFileBytes = kMaxSecureStoreFileBytes;

private:
    struct Loaded;
    Loaded load() const;
    SecureStoreError ensureDir() const;
    SecureStoreError change(const QString &key, const std::optional<QString> &value);

    QString m_dir;
    SecureStoreOptions m_options;
};

} // namespace corvalen::platform
