/*
 * Decides whether a package digest was signed with the configured key. updatePublicKey() turns the
 * setting into raw bytes; verifyUpdateSignature() decodes the signature text and passes key,
 * signature and digest to libcrypto. Both texts go through the same strict decoding and an exact
 * length test.
 */
#include "app/shell/updatesignature.h"

#include <memory>
#include <optional>

#include "app/foundation/libcrypto.h"
#include "platform/settings/settings.h"

namespace corvalen::app {

namespace {

constexpr qsizetype kUpdateKeyBytes = 32;
constexpr qsizetype kUpdateSignatureBytes = 64;

// unique_ptr calls a deleter only for a non-null pointer, and such a pointer exists only once
// libCrypto() has returned a table.
struct UpdateSignaturePkeyFree {
    void operator()(EVP_PKEY *key) const { libCrypto()->publicKeyFree(key); }
};
struct UpdateSignatureMdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { libCrypto()->digestContextFree(ctx); }
};

std::optional<QByteArray> updateStrictBase64(const QByteArray &text)
{
    // Trimming lets a file that ends in a newline pass. Without the abort option, Qt would skip
    // invalid characters and decode the rest.
    auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

QByteArray updatePublicKey()
{
    const QString text = platform::Settings::instance().string("update_public_key", QString());
    const auto key = updateStrictBase64(text.toLatin1());
    if (!key || key->size() != kUpdateKeyBytes)
        return {};
    return *key;
}

bool verifyUpdateSignature(const QByteArray &digest, const QByteArray &signatureText,
                           const QByteArray &publicKey)
{
    if (digest.isEmpty() || publicKey.size() != kUpdateKeyBytes ||
        signatureText.size() > kUpdateSignatureMaxBytes)
        return false;
    const auto signature = updateStrictBase64(signatureText);
    if (!signature || signature->size() != kUpdateSignatureBytes)
        return false;
    const LibCrypto *crypto = libCrypto();
    if (!crypto)
        return false;
    std::unique_ptr<EVP_PKEY, UpdateSignaturePkeyFree> key(crypto->publicKeyFromRaw(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
        size_t(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, UpdateSignatureMdCtxFree> ctx(crypto->digestContextNew());
    // Ed25519 does its own hashing, so the digest type must be null; the signed message is the
    // SHA-256 digest itself.
    if (!key || !ctx ||
        crypto->digestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because libcrypto may report errors as negative values, which would convert
    // to true.
    return crypto->digestVerify(ctx.get(),
                                reinterpret_cast<const unsigned char *>(signature->constData()),
                                size_t(signature->size()),
                                reinterpret_cast<const unsigned char *>(digest.constData()),
                                size_t(digest.size())) == 1;
}

} // namespace corvalen::app
