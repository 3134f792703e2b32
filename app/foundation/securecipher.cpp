/*
 * Encrypts texts into self-contained Base64 strings and turns them back. Encryption pads the UTF-8
 * bytes, draws a random IV, runs the bytes through aesCtr and puts the IV in front of the
 * ciphertext. Decryption cuts the string at the fixed IV length and undoes those steps, giving up
 * at the first one that does not fit. The overloads without a key ask storageKey for it on each
 * call. Failures surface as empty results: an empty key makes aesCtr refuse, and the caller then
 * gets the empty text.
 */
#include "app/foundation/securecipher.h"

#include <array>
#include <memory>
#include <optional>

#include <QDebug>
#include <QStringDecoder>

#include "app/foundation/libcrypto.h"
#include "platform/settings/settings.h"

namespace corvalen::app {

namespace {

// Built-in default of "storage_key"; every build that shares stored data must use the same.
constexpr auto kDefaultStorageKey = "C4kRtJ5bzK2Q3IgJng+IjDwTvN8poRdhwN1dRMEU0iA=";
constexpr int kBlock = 16;
constexpr int kIvBase64Length = 24;

const EVP_CIPHER *aes256ctr(const LibCrypto &crypto)
{
    // Fetched once: an implicit fetch on every init costs more than a 4 KB encryption.
    static EVP_CIPHER *cipher = crypto.cipherFetch(nullptr, "AES-256-CTR", nullptr);
    return cipher;
}

// unique_ptr skips its deleter on null, so libCrypto() is dereferenced here just for a context
// that aesCtr obtained from it.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { libCrypto()->cipherContextFree(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// CTR is symmetric: the same call encrypts and decrypts.
bool aesCtr(const QByteArray &key, const unsigned char *iv, const QByteArray &in, QByteArray &out)
{
    const LibCrypto *crypto = libCrypto();
    if (!crypto)
        return false;
    const EVP_CIPHER *cipher = aes256ctr(*crypto);
    // The init call gets a bare pointer and reads 32 bytes from it, so the length must be checked
    // first. This also stops the empty key storageKey returns for a bad setting.
    if (!cipher || key.size() != 32)
        return false;
    CipherCtx ctx(crypto->cipherContextNew());
    if (!ctx)
        return false;
    if (crypto->encryptInit(ctx.get(), cipher,
                            reinterpret_cast<const unsigned char *>(key.constData()), iv,
                            nullptr) != 1)
        return false;
    out.resize(in.size());
    int len = 0;
    if (crypto->encryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                              reinterpret_cast<const unsigned char *>(in.constData()),
                              static_cast<int>(in.size())) != 1)
        return false;
    int tail = 0;
    if (crypto->encryptFinal(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + len,
                             &tail) != 1)
        return false;
    // CTR output is as long as its input, so any other total means the result is incomplete.
    return len + tail == in.size();
}

// Standard alphabet, padding optional; any other character refuses the whole text.
std::optional<QByteArray> strictBase64(QStringView text)
{
    // A lone character after the last whole group holds no byte: no encoder writes one.
    if (text.size() % 4 == 1)
        return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace

QByteArray storageKey()
{
    const QString text = platform::Settings::instance().string(
        "storage_key", QString::fromLatin1(kDefaultStorageKey));
    const auto key = strictBase64(text);
    if (!key || key->size() != 32) {
        qWarning(
            "the setting storage_key is not Base64 of 32 bytes; secure values cannot be stored");
        return QByteArray();
    }
    return *key;
}

QString encryptValue(const QString &text)
{
    return encryptValue(text, storageKey());
}

QString encryptValue(const QString &text, const QByteArray &key)
{
    QByteArray plain = text.toUtf8();
    // The pad is 1 to 16 bytes, each holding the pad length: 3 bytes of text get 13 bytes of value
    // 13, 16 bytes get another 16. Even the empty text fills a block, which leaves the empty
    // result free to mean failure.
    const int pad = kBlock - static_cast<int>(plain.size() % kBlock);
    plain.append(pad, static_cast<char>(pad));
    std::array<unsigned char, kBlock> iv{};
    const LibCrypto *crypto = libCrypto();
    if (!crypto || crypto->randomBytes(iv.data(), kBlock) != 1)
        return QString();
    QByteArray cipherText;
    if (!aesCtr(key, iv.data(), plain, cipherText))
        return QString();
    // The two parts are encoded separately because 16 bytes give exactly 24 characters, the place
    // where decryptValue cuts. A 3-byte text becomes 24 + 24 = 48 characters.
    const QByteArray ivBytes(reinterpret_cast<const char *>(iv.data()), kBlock);
    return QString::fromLatin1(ivBytes.toBase64() + cipherText.toBase64());
}

QString decryptValue(const QString &stored)
{
    return decryptValue(stored, storageKey());
}

QString decryptValue(const QString &stored, const QByteArray &key)
{
    if (stored.size() < kIvBase64Length)
        return QString();
    const auto iv = strictBase64(QStringView(stored).left(kIvBase64Length));
    const auto cipherText = strictBase64(QStringView(stored).mid(kIvBase64Length));
    // Padding made the ciphertext whole blocks, so other lengths are refused. Ruling out an empty
    // one also keeps plain.back() below valid.
    if (!iv || iv->size() != kBlock || !cipherText || cipherText->isEmpty() ||
        cipherText->size() % kBlock != 0)
        return QString();
    QByteArray plain;
    if (!aesCtr(key, reinterpret_cast<const unsigned char *>(iv->constData()), *cipherText, plain))
        return QString();
    const int pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > kBlock)
        return QString();
    // pad is at most 16 and plain holds at least 16 bytes, so the start index cannot be negative.
    for (qsizetype i = plain.size() - pad; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != pad)
            return QString();
    plain.chop(pad);
    // A leading byte-order mark is part of the text, not a marker to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
    // decode() converts lazily: assigning to a QString runs it, so hasError() must be asked
    // afterwards.
    QString text = decoder.decode(plain);
    if (decoder.hasError())
        return QString();
    return text;
}

} // namespace corvalen::app
