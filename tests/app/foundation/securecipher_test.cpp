/*
 * Checks encryptValue and decryptValue, which turn a text into its stored form and back: base64 of
 * a 16-byte IV, followed by base64 of the AES-256-CTR ciphertext of the padded UTF-8 text. Round
 * trips alone would miss a mistake made the same way in both directions, so values are also
 * exchanged with the openssl command line tool, which must be installed. A bad key setting and
 * damaged input both show as an empty text. Settings are shared by the whole process, so the tests
 * that change storage_key clear it again.
 */
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/foundation/securestore.h"
#include "platform/settings/settings.h"
#include "tests/support/qtprinters.h"

using namespace corvalen::app;
using corvalen::platform::Settings;

namespace {

QByteArray pkcs7(QByteArray bytes)
{
    // Gives 1 to 16, never 0: 15 bytes get a single 0x01, while 0 or 16 bytes get a whole block of
    // 0x10. The last byte is therefore padding in every case and tells how much to strip.
    const int pad = 16 - static_cast<int>(bytes.size() % 16);
    bytes.append(pad, static_cast<char>(pad));
    return bytes;
}

// AES-256-CTR written here against EVP directly, to build inputs the code under test
// would never produce (bad padding, bad UTF-8).
QByteArray rawCtr(const QByteArray &in, const QByteArray &key, const QByteArray &iv)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // CTR is a stream mode: the output is as long as the input and the final call adds nothing, so
    // no room for an extra block is needed.
    QByteArray out(in.size(), '\0');
    int len = 0;
    int tail = 0;
    // EVP takes no lengths here. It reads 32 key bytes and 16 IV bytes from the pointers, so
    // callers must pass arrays of at least that size.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr,
                       reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                      reinterpret_cast<const unsigned char *>(in.constData()),
                      static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

QString storedForm(const QByteArray &iv, const QByteArray &cipherText)
{
    // The parts are encoded separately, not joined first. 16 IV bytes give 24 characters ending in
    // "==", so the ciphertext starts at character 24; the tests split stored values there.
    return QString::fromLatin1(iv.toBase64() + cipherText.toBase64());
}

// Runs `openssl enc -aes-256-ctr` on `input`; nullopt when the tool fails.
std::optional<QByteArray> opensslCtr(const QByteArray &input, const QByteArray &key,
                                     const QByteArray &iv, bool decrypt)
{
    // The tool takes the key and IV as hex. Padding is left to the callers, which add it before
    // encrypting and see it after decrypting.
    QStringList args{
        QStringLiteral("enc"),          QStringLiteral("-aes-256-ctr"),   QStringLiteral("-nopad"),
        QStringLiteral("-K"),           QString::fromLatin1(key.toHex()), QStringLiteral("-iv"),
        QString::fromLatin1(iv.toHex())};
    if (decrypt)
        args << QStringLiteral("-d");
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(5000))
        return std::nullopt;
    p.write(input);
    // The tool reads to the end of its input. With the channel left open it would go on waiting,
    // and the wait below would time out.
    p.closeWriteChannel();
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

const QByteArray kTestKey =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

struct TextRow {
    const char *name;
    QString text;
};

class CipherRoundTrip : public ::testing::TestWithParam<TextRow> {};

TEST_P(CipherRoundTrip, StoredFormIsIvThenBlockCiphertextAndDecrypts)
{
    const QString text = GetParam().text;
    const QString stored = encryptValue(text);
    ASSERT_FALSE(stored.isEmpty());
    const QString ivPart = stored.left(24);
    const auto iv =
        QByteArray::fromBase64Encoding(ivPart.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(iv);
    EXPECT_EQ(iv.decoded.size(), 16);
    EXPECT_EQ(iv.decoded.toBase64(), ivPart.toLatin1()) << "standard alphabet with padding";
    const auto body = QByteArray::fromBase64Encoding(stored.mid(24).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(body);
    const qsizetype utf8 = text.toUtf8().size();
    EXPECT_EQ(body.decoded.size() % 16, 0);
    // At least one padding byte is added, so a full block grows by another: 0 and 15 bytes give
    // 16, and 16 bytes give 32.
    EXPECT_EQ(body.decoded.size(), (utf8 / 16 + 1) * 16);
    EXPECT_EQ(decryptValue(stored), text);
}

TEST_P(CipherRoundTrip, TwoEncryptionsDifferAndBothDecrypt)
{
    const QString a = encryptValue(GetParam().text);
    const QString b = encryptValue(GetParam().text);
    EXPECT_NE(a, b);
    // Compares the IV parts on their own, since each call must pick a new IV. In CTR mode the same
    // key and IV repeat the same keystream.
    EXPECT_NE(a.left(24), b.left(24));
    EXPECT_EQ(decryptValue(a), GetParam().text);
    EXPECT_EQ(decryptValue(b), GetParam().text);
}

TEST_P(CipherRoundTrip, OpensslCommandLineDecryptsOurValue)
{
    const QString stored = encryptValue(GetParam().text, kTestKey);
    const QByteArray iv = QByteArray::fromBase64(stored.left(24).toLatin1());
    const QByteArray body = QByteArray::fromBase64(stored.mid(24).toLatin1());
    const auto plain = opensslCtr(body, kTestKey, iv, true);
    ASSERT_TRUE(plain) << "openssl enc failed";
    // The tool leaves the padding in place, so this also checks the padding bytes that
    // encryptValue wrote, which decryptValue would strip.
    EXPECT_EQ(*plain, pkcs7(GetParam().text.toUtf8()));
}

TEST_P(CipherRoundTrip, WeDecryptTheOpensslCommandLinesValue)
{
    // A fixed IV keeps the input the same on each run. The key is passed explicitly, so the
    // storage_key setting plays no part.
    const QByteArray iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const auto body = opensslCtr(pkcs7(GetParam().text.toUtf8()), kTestKey, iv, false);
    ASSERT_TRUE(body) << "openssl enc failed";
    EXPECT_EQ(decryptValue(storedForm(iv, *body), kTestKey), GetParam().text);
}

// 15, 16 and 17 bytes lie around the block edge and get 1, 16 and 15 bytes of padding. The empty
// text decrypts to the same value as a failure, so for it the checks on the stored form carry the
// weight. The leading byte order mark must come back as part of the text and not be dropped as a
// marker.
INSTANTIATE_TEST_SUITE_P(
    Texts, CipherRoundTrip,
    ::testing::Values(TextRow{"Empty", QString()}, TextRow{"OneByte", QStringLiteral("a")},
                      TextRow{"FifteenBytes", QStringLiteral("123456789012345")},
                      TextRow{"OneBlock", QStringLiteral("1234567890123456")},
                      TextRow{"SeventeenBytes", QStringLiteral("12345678901234567")},
                      TextRow{"Unicode", QStringLiteral(u"\u4f60\u597d, \u00e9t\u00e9 \U0001F600")},
                      TextRow{"LeadingByteOrderMark", QStringLiteral(u"\ufeffmarked")},
                      TextRow{"Json", QStringLiteral(R"({"token":"abc","n":[1,2,3]})")},
                      // Crosses a counter boundary many times: the whole block is the counter.
                      TextRow{"FourKilobytes", QString(4096, QLatin1Char('x'))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CipherKey, CounterRunsOverTheWholeBlockLikeOpenssl)
{
    // An IV whose low 64 bits are all ones: the carry must run into the high half.
    const QByteArray iv = QByteArray::fromHex("00000000000000ffffffffffffffffff");
    // 100 bytes are padded to 112, which is seven blocks. The first uses the IV as it is, and the
    // second already needs the carry.
    const QByteArray plain = pkcs7(QByteArray(100, 'z'));
    const auto body = opensslCtr(plain, kTestKey, iv, false);
    ASSERT_TRUE(body);
    EXPECT_EQ(decryptValue(storedForm(iv, *body), kTestKey), QString(100, QLatin1Char('z')));
}

TEST(CipherKey, StorageKeySettingIsUsedAndDefaultIsThirtyTwoBytes)
{
    // An earlier test may have left a storage_key, and the built-in key is seen only without one.
    Settings::instance().clearForTesting();
    const QByteArray builtIn = storageKey();
    EXPECT_EQ(builtIn.size(), 32);

    Settings::instance().setForTesting("storage_key", kTestKey.toBase64().toStdString());
    EXPECT_EQ(storageKey(), kTestKey);
    const QString stored = encryptValue(QStringLiteral("with the configured key"));
    // encryptValue without a key argument takes the one from storageKey(), so the value opens when
    // the configured key is passed by hand.
    EXPECT_EQ(decryptValue(stored, kTestKey), QStringLiteral("with the configured key"));
    // Another key yields noise, which fails the padding or UTF-8 check and ends as the empty text.
    EXPECT_EQ(decryptValue(stored, builtIn), QString());
    Settings::instance().clearForTesting();
}

struct BadKeyRow {
    const char *name;
    const char *setting;
};

class BadStorageKey : public ::testing::TestWithParam<BadKeyRow> {};

// A setting that is present but unusable does not fall back to the built-in key: storageKey() is
// empty and encryption returns the empty text.
TEST_P(BadStorageKey, EncryptionFails)
{
    Settings::instance().setForTesting("storage_key", GetParam().setting);
    EXPECT_TRUE(storageKey().isEmpty());
    EXPECT_EQ(encryptValue(QStringLiteral("x")), QString());
    Settings::instance().clearForTesting();
}

// The length counts after decoding: "AAAA" is valid base64 but gives only 3 bytes, where 32 are
// needed.
INSTANTIATE_TEST_SUITE_P(
    Settings, BadStorageKey,
    ::testing::Values(BadKeyRow{"TooShort", "AAAA"},
                      BadKeyRow{"NotBase64", "!!!!not-base64-at-all!!!!!!!!!!!!!!!!!!!!!!!"},
                      BadKeyRow{"ThirtyOneBytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
                      BadKeyRow{"Empty", ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct BadInputRow {
    const char *name;
    QString stored;
};

class DecryptRejects : public ::testing::TestWithParam<BadInputRow> {};

TEST_P(DecryptRejects, GivesTheEmptyText)
{
    EXPECT_EQ(decryptValue(GetParam().stored, kTestKey), QString());
}

const QByteArray kIv = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");

// Takes content that is already padded, so that a row can supply wrong padding. The IV and the
// encoding around it are sound, so decryption gets as far as the padding and UTF-8 checks.
QString withPlain(const QByteArray &plainWithPadding)
{
    return storedForm(kIv, rawCtr(plainWithPadding, kTestKey, kIv));
}

// The rows go from the outer form inward: base64, block length, padding, then UTF-8. IvOnly fails
// because even an empty text has one block of ciphertext. PaddingInsideTheBody puts a complete
// "AA==" before more base64. PaddingSeventeen claims more than a block holds, and
// PaddingInconsistent ends in 3 while the third byte from the end is 2. In TruncatedUtf8, 0xe4
// opens a three-byte character but only two bytes are there.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DecryptRejects,
    ::testing::Values(
        BadInputRow{"Empty", QString()},
        BadInputRow{"ShorterThanIv", QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEA")},
        BadInputRow{"IvOnly", QString::fromLatin1(kIv.toBase64())},
        BadInputRow{"IvNotBase64",
                    QStringLiteral("!!!!!!!!!!!!!!!!!!!!!!!!") + withPlain(pkcs7("x")).mid(24)},
        BadInputRow{"BodyNotBase64", withPlain(pkcs7("x")).left(24) + QStringLiteral("$$$$$$$$")},
        BadInputRow{"LoneTrailingCharacter", withPlain(pkcs7("x")) + QStringLiteral("A")},
        BadInputRow{"PaddingInsideTheBody", withPlain(pkcs7("x")).left(24) +
                                                QStringLiteral("AA==") +
                                                withPlain(pkcs7("x")).mid(24)},
        BadInputRow{"NonAsciiCharacters",
                    withPlain(pkcs7("x")).left(24) + QStringLiteral(u"\u00e9\u00e9\u00e9\u00e9")},
        BadInputRow{"BodyNotWholeBlocks",
                    storedForm(kIv, rawCtr(QByteArray(15, '\1'), kTestKey, kIv))},
        BadInputRow{"PaddingZero", withPlain(QByteArray(15, 'a') + QByteArray(1, '\0'))},
        BadInputRow{"PaddingSeventeen", withPlain(QByteArray(15, 'a') + QByteArray(1, '\x11'))},
        BadInputRow{"PaddingInconsistent",
                    withPlain(QByteArray(13, 'a') + QByteArray("\x02\x03\x03", 3))},
        BadInputRow{"BadUtf8", withPlain(pkcs7(QByteArray("\xff\xfe ok", 5)))},
        BadInputRow{"TruncatedUtf8", withPlain(pkcs7(QByteArray("\xe4\xbd", 2)))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DecryptRejects, WellFormedControlDecrypts)
{
    // The same construction as the rows above, with sound content: the rows fail for their
    // flaw alone.
    EXPECT_EQ(decryptValue(withPlain(pkcs7("fine")), kTestKey), QStringLiteral("fine"));
}

} // namespace
