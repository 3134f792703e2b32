#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace corvalen::demo {

// The demo's update: a package at "/downloads/corvalen_mac.pkg" and its signature beside it
// (".sig"), signed with the demo's test key. Nothing here is a real installer.
inline constexpr auto kDemoUpdatePath = "/downloads/corvalen_mac.pkg";
// The public half of the test key, as the setting "update_public_key" takes it.
inline constexpr auto kDemoUpdatePublicKey = "shwAkeQcAp9NpgglBdm8navg3O73JhOY2CkM1lZj20Q=";

QByteArray demoUpdatePackage();
// Base64 of the Ed25519 signature of `bytes`' SHA-256 with the test key.
QByteArray demoUpdateSignature(const QByteArray &bytes);
// The same for a digest already taken.
QByteArray demoUpdateSignDigest(const QByteArray &digest);

// The configuration's "app_update": "--update-version=V" (default "1.0.0") and the link to
// the demo package on `base`.
QJsonObject demoUpdateDescription(const QString &base, const QStringList &arguments);

} // namespace corvalen::demo
