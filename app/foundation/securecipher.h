#pragma once

#include <QByteArray>
#include <QString>

namespace corvalen::app {

// The cipher of the secure store's values, apart from the store: pure functions, callable
// from any thread once the settings are loaded.

// The AES-256 key: the setting "storage_key" (Base64 of 32 bytes), else the built-in one.
// Empty when the setting does not decode to 32 bytes (every encryption then fails).
QByteArray storageKey();

// Encrypts the UTF-8 bytes of `text` (PKCS#7 padded) with AES-256-CTR under `key` and a
// fresh random IV; the result is Base64(IV) (24 characters) followed by Base64(ciphertext).
// The empty text on failure.
QString encryptValue(const QString &text);
QString encryptValue(const QString &text, const QByteArray &key);

// The inverse of encryptValue; the empty text when the input is too short, not Base64,
// badly padded or not UTF-8.
QString decryptValue(const QString &stored);
QString decryptValue(const QString &stored, const QByteArray &key);

} // namespace corvalen::app
