#pragma once

#include <QByteArray>
#include <QString>

namespace corvalen::app {

// An update package is trusted only when a detached Ed25519 signature of its SHA-256
// digest verifies against the setting "update_public_key" (Base64 of the 32-byte raw
// public key). The signature file, served at the package's path followed by ".sig",
// holds the 64-byte signature in Base64.

inline constexpr qsizetype kUpdateSignatureMaxBytes = 4096;

// The configured public key's raw bytes; empty when none or not 32 bytes of Base64.
QByteArray updatePublicKey();

// Whether `signatureText` (the ".sig" file's body) is a valid signature of `digest` by
// `publicKey` (raw 32 bytes). Any malformed input answers false.
bool verifyUpdateSignature(const QByteArray &digest, const QByteArray &signatureText,
                           const QByteArray &publicKey);

} // namespace corvalen::app
