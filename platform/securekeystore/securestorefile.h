#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::platform {

// Larger than any set of values the app keeps: a bigger file is not one it wrote.
inline constexpr qint64 kMaxSecureStoreFileBytes = 32 * 1024 * 1024;

// One account's file of the file store, as read: a JSON object of key -> text, or why the
// bytes are not such a file. Entries that are not text are kept (a write leaves them) but
// read as absent.
struct SecureStoreFileContents {
    nlohmann::ordered_json entries = nlohmann::ordered_json::object();
    QString error; // empty when the bytes are a store file

    bool ok() const { return error.isEmpty(); }
    // The text stored under `key`; nullopt when there is none or it is not text.
    std::optional<QString> text(const QString &key) const;
};

// Parses the bytes of an account's file. Refuses (with a reason for the log) anything
// larger than kMaxSecureStoreFileBytes, not JSON, nested deeper than the bounded parse
// allows, or not an object. Pure: no file access; never throws; any thread.
SecureStoreFileContents parseSecureStoreFile(QByteArrayView bytes);

// The bytes the store writes for `entries` (an object): what parseSecureStoreFile reads back.
QByteArray serializeSecureStoreFile(const nlohmann::ordered_json &entries);

} // namespace corvalen::platform
