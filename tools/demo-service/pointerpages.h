#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace corvalen::demo {

// The demo's pointer page: a plain web page holding the demo's own address, enciphered
// with the storage key between the two markers and broken up by tags and line breaks as a
// real page would.
inline const QString kDemoPointerPagePath = QStringLiteral("/needles/notes.html");

// The storage key the app reads pages with: "--storage-key=<Base64>", else the
// "storage_key" of the CORVALEN_SETTINGS file, else the app's built-in default.
QByteArray demoStorageKey(const QStringList &arguments);

// Base64(IV) + Base64(AES-256-CTR of the PKCS#7-padded UTF-8 text); empty on failure.
QString encipherForPage(const QString &text, const QByteArray &key);

// The page text for a host list.
QByteArray pointerPageHtml(const QStringList &hosts, const QByteArray &key);

} // namespace corvalen::demo
