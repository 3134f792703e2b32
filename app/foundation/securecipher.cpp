#include "app/foundation/securecipher.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include <QDebug>
#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/settings/settings.h"

namespace corvalen::app {

namespace {

// Built-in default of "storage_key"; every build that shares stored data must use the same.
constexpr auto kDefaultStorageKey = "C4kRtJ5bzK2Q3IgJng+IjDwTvN8poRdhwN1dRMEU0iA=";
constexpr int kBlock = 16;
constexpr int kIvBase64Length = 24;

const EVP_CIPHER *aes256ctr()
{
    // Fetched once: an implicit fetch on every init costs more than a 4 KB encryption.
    static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    return cipher;
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// CTR is symmetric: the same call encrypts and decrypts.
bool aesCtr(const QByteArray &key, const unsigned char *iv, const QByteArray &in, QByteArray &out)
{
    const EVP_CIPHER *cipher = aes256ctr();
    if (!cipher || key.size() != 32)
        return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    if (EVP_EncryptInit_ex2(ctx.get(), cipher,
                            reinterpret_cast<const unsigned char *>(key.constData()), iv,
                            nullptr) != 1)
        return false;
    out.resize(in.size());
    int len = 0;
    if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                          reinterpret_cast<const unsigned char *>(in.constData()),
                          static_cast<int>(in.size())) != 1)
        return false;
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + len,
                            &tail) != 1)
        return false;
    return len + tail == in.size();
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of the standard alphabet with padding, written straight into UTF-16 text. Qt's
// codec and the conversions around it cost several times more on the 4 KB values kept here.
// Each 12 bits of input are two characters, looked up at once.
void appendBase64(QString &out, const QByteArray &bytes)
{
    static const auto pairs = []() {
        std::array<std::array<char16_t, 2>, 4096> t{};
        for (int i = 0; i < 4096; ++i)
            t[i] = {char16_t(kAlphabet[i >> 6]), char16_t(kAlphabet[i & 63])};
        return t;
    }();
    const qsizetype n = bytes.size();
    const qsizetype start = out.size();
    out.resize(start + (n + 2) / 3 * 4);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data()) + start;
    const auto *src = reinterpret_cast<const unsigned char *>(bytes.constData());
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const quint32 v = (quint32(src[i]) << 16) | (quint32(src[i + 1]) << 8) | src[i + 2];
        std::memcpy(dst, pairs[v >> 12].data(), sizeof(pairs[0]));
        std::memcpy(dst + 2, pairs[v & 0xfff].data(), sizeof(pairs[0]));
        dst += 4;
    }
    if (i < n) {
        const bool two = i + 1 < n;
        const quint32 v = (quint32(src[i]) << 16) | (two ? quint32(src[i + 1]) << 8 : 0);
        *dst++ = char16_t(kAlphabet[(v >> 18) & 63]);
        *dst++ = char16_t(kAlphabet[(v >> 12) & 63]);
        *dst++ = two ? char16_t(kAlphabet[(v >> 6) & 63]) : u'=';
        *dst++ = u'=';
    }
}

// The inverse, refusing any character outside the alphabet; padding may be left off.
std::optional<QByteArray> strictBase64(QStringView text)
{
    // Per position in a group of four: the character's six bits in place, or a high byte
    // that marks it as outside the alphabet.
    static constexpr quint32 kNotBase64 = 0xff000000u;
    static const auto tables = []() {
        std::array<std::array<quint32, 256>, 4> t{};
        for (auto &table : t)
            table.fill(kNotBase64);
        for (quint32 i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(kAlphabet[i]);
            t[0][c] = i << 18;
            t[1][c] = i << 12;
            t[2][c] = i << 6;
            t[3][c] = i;
        }
        return t;
    }();
    qsizetype n = text.size();
    if (n % 4 == 0 && n > 0 && text[n - 1] == u'=') {
        --n;
        if (text[n - 1] == u'=')
            --n;
    }
    if (n % 4 == 1)
        return std::nullopt;
    const char16_t *src = text.utf16();
    auto sextet = [&](qsizetype i) -> qint32 {
        const char16_t c = src[i];
        const quint32 v = c < 256 ? tables[3][c] : kNotBase64;
        return v & kNotBase64 ? -1 : qint32(v);
    };
    QByteArray out;
    out.resize(n / 4 * 3 + (n % 4 ? n % 4 - 1 : 0));
    char *dst = out.data();
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        const char16_t a = src[i], b = src[i + 1], c = src[i + 2], d = src[i + 3];
        if ((a | b | c | d) > 0xff)
            return std::nullopt;
        const quint32 v = tables[0][a] | tables[1][b] | tables[2][c] | tables[3][d];
        if (v & kNotBase64)
            return std::nullopt;
        *dst++ = static_cast<char>(v >> 16);
        *dst++ = static_cast<char>(v >> 8);
        *dst++ = static_cast<char>(v);
    }
    if (i < n) {
        const qint32 a = sextet(i), b = sextet(i + 1), c = (i + 2 < n) ? sextet(i + 2) : 0;
        if ((a | b | c) < 0)
            return std::nullopt;
        const quint32 v = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6);
        *dst++ = static_cast<char>(v >> 16);
        if (i + 2 < n)
            *dst++ = static_cast<char>(v >> 8);
    }
    return out;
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
    const int pad = kBlock - static_cast<int>(plain.size() % kBlock);
    plain.append(pad, static_cast<char>(pad));
    std::array<unsigned char, kBlock> iv{};
    if (RAND_bytes(iv.data(), kBlock) != 1)
        return QString();
    QByteArray cipherText;
    if (!aesCtr(key, iv.data(), plain, cipherText))
        return QString();
    QString out;
    out.reserve(kIvBase64Length + (cipherText.size() + 2) / 3 * 4);
    appendBase64(out, QByteArray(reinterpret_cast<const char *>(iv.data()), kBlock));
    appendBase64(out, cipherText);
    return out;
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
    if (!iv || iv->size() != kBlock || !cipherText || cipherText->isEmpty() ||
        cipherText->size() % kBlock != 0)
        return QString();
    QByteArray plain;
    if (!aesCtr(key, reinterpret_cast<const unsigned char *>(iv->constData()), *cipherText, plain))
        return QString();
    const int pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > kBlock)
        return QString();
    for (qsizetype i = plain.size() - pad; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != pad)
            return QString();
    plain.chop(pad);
    // A leading byte-order mark is part of the text, not a marker to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(plain);
    if (decoder.hasError())
        return QString();
    return text;
}

} // namespace corvalen::app
