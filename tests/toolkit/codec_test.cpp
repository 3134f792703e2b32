#include <QPoint>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "toolkit/codec/standardcodec.h"

using namespace corvalen::toolkit;

namespace {

struct RoundTrip {
    const char *name;
    QVariant value;
};

class CodecRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodecRoundTrip, DecodesToTheSameValueAndType)
{
    const QVariant in = GetParam().value;
    const QVariant out = StandardCodec::decodeValue(StandardCodec::encodeValue(in));
    EXPECT_EQ(out.typeId(), in.typeId());
    EXPECT_EQ(out, in);
}

QVariantMap nested()
{
    QVariantMap inner{{QStringLiteral("x"), 1.5}, {QStringLiteral("y"), QVariant()}};
    return {{QStringLiteral("list"), QVariantList{1, qlonglong(1) << 40, QStringLiteral("t")}},
            {QStringLiteral("map"), inner},
            {QStringLiteral("bytes"), QByteArray("\x00\xff", 2)}};
}

INSTANTIATE_TEST_SUITE_P(
    Values, CodecRoundTrip,
    ::testing::Values(RoundTrip{"null", QVariant()}, RoundTrip{"true", true}, RoundTrip{"false", false},
                      RoundTrip{"int32", -7}, RoundTrip{"int32max", std::numeric_limits<int>::max()},
                      RoundTrip{"int64", qlonglong(-(qlonglong(1) << 50))},
                      RoundTrip{"double", 3.25}, RoundTrip{"emptyString", QString(QLatin1String(""))},
                      RoundTrip{"unicode", QStringLiteral("连接 ✓")},
                      RoundTrip{"longString", QString(70000, QLatin1Char('a'))},
                      RoundTrip{"bytes", QByteArray(300, '\x01')},
                      RoundTrip{"emptyList", QVariantList{}}, RoundTrip{"nested", nested()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Codec, SizesUseTheShortForms)
{
    // Size prefixes: one byte below 254, 254 + 16 bits, 255 + 32 bits.
    EXPECT_EQ(StandardCodec::encodeValue(QString(253, QLatin1Char('a'))).size(), 1 + 1 + 253);
    EXPECT_EQ(StandardCodec::encodeValue(QString(254, QLatin1Char('a'))).size(), 1 + 3 + 254);
    EXPECT_EQ(StandardCodec::encodeValue(QString(65536, QLatin1Char('a'))).size(), 1 + 5 + 65536);
}

TEST(Codec, DoubleIsAlignedToEight)
{
    const QByteArray bytes = StandardCodec::encodeValue(QVariantList{2.0});
    // tag list, size, tag double, 5 bytes padding, 8 bytes of value
    ASSERT_EQ(bytes.size(), 16);
    EXPECT_EQ(bytes.at(2), char(6));
    EXPECT_EQ(bytes.mid(3, 5), QByteArray(5, '\0'));
}

TEST(Codec, MethodCallRoundTrip)
{
    const MethodCall call{QStringLiteral("set_token"),
                          QVariantMap{{QStringLiteral("token"), QStringLiteral("abc")}}};
    EXPECT_EQ(StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(call)), call);
}

TEST(Codec, EnvelopesRoundTrip)
{
    const auto ok = StandardCodec::decodeResponse(
        StandardCodec::encodeResponse(MethodResponse::success(QStringLiteral("v"))));
    EXPECT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.value, QStringLiteral("v"));

    const auto err = StandardCodec::decodeResponse(StandardCodec::encodeResponse(
        MethodResponse::error(QStringLiteral("TIMEOUT"), QStringLiteral("late"), 5)));
    EXPECT_TRUE(err.isError());
    EXPECT_EQ(err.code, QStringLiteral("TIMEOUT"));
    EXPECT_EQ(err.message, QStringLiteral("late"));
    EXPECT_EQ(err.details, 5);

    EXPECT_TRUE(StandardCodec::encodeResponse(MethodResponse::notImplemented()).isEmpty());
    EXPECT_TRUE(StandardCodec::decodeResponse(QByteArray()).isNotImplemented());
}

struct Malformed {
    const char *name;
    QByteArray bytes;
};

class CodecMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(CodecMalformed, IsRefusedWithAClearError)
{
    try {
        StandardCodec::decodeValue(GetParam().bytes);
        FAIL() << "accepted malformed input";
    } catch (const CodecError &e) {
        EXPECT_TRUE(QByteArray(e.what()).startsWith("malformed message: ")) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CodecMalformed,
    ::testing::Values(Malformed{"empty", QByteArray()}, Malformed{"unknownTag", QByteArray("\x63", 1)},
                      Malformed{"truncatedInt", QByteArray("\x03\x01\x02", 3)},
                      Malformed{"stringPastEnd", QByteArray("\x07\x10" "ab", 4)},
                      Malformed{"hugeListCount", QByteArray("\x0c\xff\xff\xff\xff\x7f", 6)},
                      Malformed{"mapWithIntKey", QByteArray("\x0d\x01\x03\x01\x00\x00\x00\x00", 8)},
                      Malformed{"trailing", QByteArray("\x00\x00", 2)},
                      Malformed{"deepNesting", QByteArray(100, '\x0c') + QByteArray(1, '\x01')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Codec, RandomBytesNeverCrash)
{
    auto *rng = QRandomGenerator::global();
    for (int i = 0; i < 5000; ++i) {
        QByteArray bytes(int(rng->bounded(1, 40)), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(rng->bounded(256));
        try {
            StandardCodec::decodeResponse(bytes);
        } catch (const CodecError &) {
        }
    }
    SUCCEED();
}

TEST(Codec, UnsupportedTypesAreRefusedWhenEncoding)
{
    EXPECT_FALSE(StandardCodec::isEncodable(QVariant(QPoint(1, 2))));
    EXPECT_THROW(StandardCodec::encodeValue(QVariant(QPoint(1, 2))), CodecError);
    EXPECT_TRUE(StandardCodec::isEncodable(nested()));
}

} // namespace
