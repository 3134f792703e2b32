/*
 * Checks StandardCodec from both sides: values that must survive encoding and decoding, and bytes
 * that must be refused with a CodecError. Fixed tables cover the known edges, hand-built messages
 * pin the exact byte layout, and seeded random values and random bytes look for what the tables
 * miss. Comparison goes by kind as well as content, and by bits for doubles, through sameValue. A
 * failing random run can be repeated, since its seed is printed and can be given back through the
 * environment.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QPoint>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "toolkit/codec/standardcodec.h"

using namespace corvalen::toolkit;

namespace {

// One row of the table; the name becomes the suffix of the test's name, so it has to be unique and
// made of letters, digits or underscores.
struct RoundTrip {
    const char *name;
    QVariant value;
};

class CodecRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodecRoundTrip, DecodesToTheSameValueAndType)
{
    const QVariant in = GetParam().value;
    const QVariant out = StandardCodec::decodeValue(StandardCodec::encodeValue(in));
    // Compared separately because QVariant's equality converts between number types: an int 1
    // equals a qlonglong 1, so a value that came back in the wrong width would pass the check
    // below.
    EXPECT_EQ(out.typeId(), in.typeId());
    EXPECT_EQ(out, in);
}

QVariantMap nested()
{
    QVariantMap inner{{QStringLiteral("x"), 1.5}, {QStringLiteral("y"), QVariant()}};
    // The second list element, 2 to the power of 40, does not fit in 32 bits, so the list mixes
    // both integer widths. The byte array is given its length because it begins with a zero byte,
    // where a plain C string would end.
    return {{QStringLiteral("list"), QVariantList{1, qlonglong(1) << 40, QStringLiteral("t")}},
            {QStringLiteral("map"), inner},
            {QStringLiteral("bytes"), QByteArray("\x00\xff", 2)}};
}

// The sizes are picked to reach each length prefix: short texts use one byte, 300 bytes need the
// 16-bit form, and 70000 characters need the 32-bit form. The int64 row lies outside the range of
// an int, so it cannot come back as one.
INSTANTIATE_TEST_SUITE_P(
    Values, CodecRoundTrip,
    ::testing::Values(RoundTrip{"null", QVariant()}, RoundTrip{"true", true},
                      RoundTrip{"false", false}, RoundTrip{"int32", -7},
                      RoundTrip{"int32max", std::numeric_limits<int>::max()},
                      RoundTrip{"int64", qlonglong(-(qlonglong(1) << 50))},
                      RoundTrip{"double", 3.25},
                      RoundTrip{"emptyString", QString(QLatin1String(""))},
                      RoundTrip{"unicode", QStringLiteral("连接 ✓")},
                      RoundTrip{"longString", QString(70000, QLatin1Char('a'))},
                      RoundTrip{"bytes", QByteArray(300, '\x01')},
                      RoundTrip{"emptyList", QVariantList{}}, RoundTrip{"nested", nested()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Codec, SizesUseTheShortForms)
{
    // Size prefixes: one byte below 254, 254 + 16 bits, 255 + 32 bits.
    EXPECT_EQ(StandardCodec::encodeValue(QString(253, QLatin1Char('a'))).size(), 1 + 1 + 253);
    // The first length that needs the longer prefix: one tag byte, the marker 254 with two bytes
    // of size, then the text, 258 bytes in all.
    EXPECT_EQ(StandardCodec::encodeValue(QString(254, QLatin1Char('a'))).size(), 1 + 3 + 254);
    // 65536 is one more than 16 bits can hold, so the marker 255 and four bytes of size follow the
    // tag.
    EXPECT_EQ(StandardCodec::encodeValue(QString(65536, QLatin1Char('a'))).size(), 1 + 5 + 65536);
}

TEST(Codec, DoubleIsAlignedToEight)
{
    const QByteArray bytes = StandardCodec::encodeValue(QVariantList{2.0});
    // tag list, size, tag double, 5 bytes padding, 8 bytes of value
    ASSERT_EQ(bytes.size(), 16);
    // The tag itself is not aligned, only the value after it. The tag sits at offset 2, the value
    // could begin at 3, and the next multiple of eight is 8, hence five bytes of padding.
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

    // Not implemented has no envelope of its own: it is the empty message, in both directions.
    EXPECT_TRUE(StandardCodec::encodeResponse(MethodResponse::notImplemented()).isEmpty());
    EXPECT_TRUE(StandardCodec::decodeResponse(QByteArray()).isNotImplemented());
}

// Bytes that break one rule of the format, with the name of that rule for the test's suffix.
struct Malformed {
    const char *name;
    QByteArray bytes;
};

class CodecMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(CodecMalformed, IsRefusedWithAClearError)
{
    // Written out instead of EXPECT_THROW because the message is checked too. An exception of
    // another type is not caught here and fails the test.
    try {
        StandardCodec::decodeValue(GetParam().bytes);
        FAIL() << "accepted malformed input";
    } catch (const CodecError &e) {
        EXPECT_TRUE(QByteArray(e.what()).startsWith("malformed message: ")) << e.what();
    }
}

// The string row claims 16 bytes and brings two; its literal is split because the letters a and b
// would otherwise be read as more digits of the hex escape. The huge list claims a 32-bit count
// with no elements behind it, so the count must not be believed before the data is there. In the
// nesting row the bytes read in turn as list tag and count of 12, so 100 bytes open 50 lists, far
// short of the elements they claim.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CodecMalformed,
    ::testing::Values(Malformed{"empty", QByteArray()},
                      Malformed{"unknownTag", QByteArray("\x63", 1)},
                      Malformed{"truncatedInt", QByteArray("\x03\x01\x02", 3)},
                      Malformed{"stringPastEnd", QByteArray("\x07\x10"
                                                            "ab",
                                                            4)},
                      Malformed{"hugeListCount", QByteArray("\x0c\xff\xff\xff\xff\x7f", 6)},
                      Malformed{"mapWithIntKey", QByteArray("\x0d\x01\x03\x01\x00\x00\x00\x00", 8)},
                      Malformed{"trailing", QByteArray("\x00\x00", 2)},
                      Malformed{"deepNesting", QByteArray(100, '\x0c') + QByteArray(1, '\x01')}),
    [](const auto &info) { return std::string(info.param.name); });

// Equal as codec values: the same kinds and contents, a double by its bits (so a NaN
// equals itself).
bool sameValue(const QVariant &a, const QVariant &b)
{
    // Has to come first: the cases below read both sides as the type of the left one, and the
    // default comparison could convert numbers.
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        // Comparing bits also tells 0.0 from -0.0, which the == operator treats as equal.
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QVariantList: {
        const QVariantList l = a.toList();
        const QVariantList r = b.toList();
        // The sizes are compared first because this form of std::equal reads as many elements from
        // the right list as the left one has.
        return l.size() == r.size() && std::equal(l.begin(), l.end(), r.begin(), sameValue);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap l = a.toMap();
        const QVariantMap r = b.toMap();
        // QMap returns its keys in sorted order, so equal lists mean equal key sets, and each
        // lookup in the loop below finds an entry rather than a default value.
        if (l.keys() != r.keys())
            return false;
        for (auto it = l.cbegin(); it != l.cend(); ++it)
            if (!sameValue(it.value(), r.value(it.key())))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

// The seed of the random tests: CORVALEN_TEST_SEED when set (to replay a failure), else a
// fresh one. Printed either way.
quint32 testSeed()
{
    // Static, so the seed is drawn once and each caller in the process gets the same number. An
    // unset variable, or one that is not an unsigned number, leaves ok false and leads to a fresh
    // seed.
    static const quint32 seed = [] {
        bool ok = false;
        const quint32 given = qEnvironmentVariable("CORVALEN_TEST_SEED").toUInt(&ok);
        return ok ? given : QRandomGenerator::system()->generate();
    }();
    return seed;
}

// Fixture for the random tests. The trace member lives as long as the fixture and adds the seed to
// each failure message, so it is at hand even when the printed line has scrolled away.
class SeededRandom : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::printf("random seed %u (replay with CORVALEN_TEST_SEED=%u)\n", testSeed(), testSeed());
        RecordProperty("seed", std::to_string(testSeed()));
    }
    // Built anew for each test, so a test draws the same sequence whether it runs alone or after
    // others, and the seed is enough to replay it.
    QRandomGenerator m_rng{testSeed()};
    ::testing::ScopedTrace m_trace{__FILE__, __LINE__,
                                   "CORVALEN_TEST_SEED=" + std::to_string(testSeed())};
};

QString randomText(QRandomGenerator &rng)
{
    QString text;
    // The upper bound is exclusive, so 0 to 11 characters are drawn; the text can end up shorter
    // because surrogates are left out.
    const int length = int(rng.bounded(0, 12));
    for (int i = 0; i < length; ++i) {
        // Mostly ASCII, some beyond the Basic Multilingual Plane.
        const char32_t c = rng.bounded(4) == 0 ? char32_t(rng.bounded(0x80, 0x10FFFF))
                                               : char32_t(rng.bounded(0x20, 0x7F));
        // Surrogate code points are not characters and have no valid UTF-8 form, so a text holding
        // a lone one could not come back unchanged.
        if ((c >= 0xD800 && c <= 0xDFFF))
            continue;
        text += QString::fromUcs4(&c, 1);
    }
    return text;
}

QVariant randomValue(QRandomGenerator &rng, int depth)
{
    // The last two kinds are the list and the map. At depth 0 only the seven flat kinds can be
    // drawn, which is what ends the recursion.
    const int kinds = depth > 0 ? 9 : 7;
    switch (rng.bounded(kinds)) {
    case 0:
        return QVariant();
    case 1:
        return bool(rng.bounded(2));
    case 2:
        return int(rng.generate());
    case 3:
        return qlonglong(rng.generate64());
    case 4: {
        // Any bit pattern may turn up, including infinities and NaNs, which is why the results are
        // compared with sameValue and not with ==.
        const quint64 bits = rng.generate64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    case 5:
        return randomText(rng);
    case 6: {
        QByteArray bytes(int(rng.bounded(0, 16)), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(rng.bounded(256));
        return bytes;
    }
    case 7: {
        QVariantList list;
        for (int n = int(rng.bounded(0, 5)); n > 0; --n)
            list.append(randomValue(rng, depth - 1));
        return list;
    }
    default: {
        QVariantMap map;
        // Inserting a key drawn twice overwrites the earlier value, so the map may hold fewer
        // entries than the loop has turns.
        for (int n = int(rng.bounded(0, 5)); n > 0; --n)
            map.insert(randomText(rng), randomValue(rng, depth - 1));
        return map;
    }
    }
}

TEST_F(SeededRandom, RandomValuesDecodeToThemselves)
{
    for (int i = 0; i < 2000; ++i) {
        const QVariant value = randomValue(m_rng, 3);
        const QByteArray bytes = StandardCodec::encodeValue(value);
        const QVariant back = StandardCodec::decodeValue(bytes);
        ASSERT_TRUE(sameValue(back, value)) << "value " << i;
    }
}

TEST_F(SeededRandom, RandomBytesAreRefusedOrDecodeToAValueThatEncodesBack)
{
    int accepted = 0;
    for (int i = 0; i < 5000; ++i) {
        // Between 1 and 39 bytes, since the upper bound is exclusive; the empty input has its own
        // row among the malformed ones.
        QByteArray bytes(int(m_rng.bounded(1, 40)), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(m_rng.bounded(256));
        // Short prefixes of valid kinds make accepted inputs common enough to matter.
        if (i % 2 == 0)
            bytes[0] = char(m_rng.bounded(0, 14));
        QVariant value;
        // Refusal is a proper outcome for random bytes, but only as a CodecError: another
        // exception would leave the test and fail it.
        try {
            value = StandardCodec::decodeValue(bytes);
        } catch (const CodecError &) {
            continue;
        }
        ++accepted;
        // The new bytes are not compared with the input, since different bytes can mean the same
        // value, such as a map whose keys were sent in another order. Only the values have to
        // agree.
        const QByteArray again = StandardCodec::encodeValue(value);
        ASSERT_TRUE(sameValue(StandardCodec::decodeValue(again), value))
            << "input " << bytes.toHex().toStdString();
        // Feeds the same bytes to the response decoder. Its result does not matter; what counts is
        // that it returns or throws a CodecError.
        try {
            StandardCodec::decodeResponse(bytes);
        } catch (const CodecError &) {
        }
    }
    EXPECT_GT(accepted, 0) << "no random input was a value: the property went unchecked";
}

// Texts around the lengths where the size prefix grows (254 bytes of UTF-8) and where short
// texts and keys take other paths: plain ASCII, and ASCII that ends in a wider character.
struct EdgeText {
    const char *name;
    // Number of leading ASCII characters, each one byte in UTF-8. The tail adds to the byte count
    // on top of this.
    int asciiLength;
    const char16_t *tail;
};

class CodecEdgeText : public ::testing::TestWithParam<EdgeText> {
protected:
    QString text() const
    {
        // Runs through the alphabet over and over, so a piece copied to the wrong place would
        // change the text; a single repeated letter would hide that.
        QString t;
        for (int i = 0; i < GetParam().asciiLength; ++i)
            t += QLatin1Char(char('a' + i % 26));
        return t + QString::fromUtf16(GetParam().tail);
    }
};

TEST_P(CodecEdgeText, EncodesAsTagSizeAndUtf8)
{
    // The prefix counts UTF-8 bytes, not characters. With 252 letters and an accented one the text
    // has 253 characters but 254 bytes, and so needs the longer form.
    const QByteArray utf8 = text().toUtf8();
    QByteArray expected(1, '\x07');
    if (utf8.size() < 254) {
        expected += char(utf8.size());
    } else {
        // Copied in the machine's own byte order. Two bytes are enough for these rows, whose
        // longest text is 252 + 4 = 256 bytes.
        const quint16 n = quint16(utf8.size());
        expected += char(254);
        expected += QByteArray(reinterpret_cast<const char *>(&n), 2);
    }
    expected += utf8;
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(StandardCodec::encodeValue(text()).toHex().toStdString(),
              expected.toHex().toStdString());
}

TEST_P(CodecEdgeText, RoundTripsAsValueAndAsKey)
{
    const QString t = text();
    // Three keys that share a long beginning and differ only near the end. For the row with 253
    // letters they are 253, 254 and 252 bytes long, so the keys fall on both sides of the prefix
    // limit.
    const QVariantMap map{
        {t, t}, {t + QLatin1Char('z'), 1}, {t.left(GetParam().asciiLength - 1), 2}};
    const QByteArray bytes = StandardCodec::encodeValue(map);
    // The second decode meets the keys the first one saw.
    for (int round = 0; round < 2; ++round) {
        const QVariant back = StandardCodec::decodeValue(bytes);
        EXPECT_EQ(back.typeId(), QMetaType::QVariantMap);
        EXPECT_EQ(back.toMap(), map) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CodecEdgeText,
    ::testing::Values(EdgeText{"ascii31", 31, u""}, EdgeText{"ascii32", 32, u""},
                      EdgeText{"ascii33", 33, u""}, EdgeText{"accentAt32Bytes", 30, u"\u00e9"},
                      EdgeText{"ascii64", 64, u""}, EdgeText{"ascii65", 65, u""},
                      EdgeText{"accentAfter64", 64, u"\u00e9"},
                      EdgeText{"accentAt85Bytes", 83, u"\u00e9"}, EdgeText{"ascii253", 253, u""},
                      EdgeText{"ascii254", 254, u""}, EdgeText{"accentAt254Bytes", 252, u"\u00e9"},
                      EdgeText{"cjkAfter250", 250, u"\u8fde"},
                      EdgeText{"emojiAfter252", 252, u"\U0001F600"}),
    [](const auto &info) { return std::string(info.param.name); });

// Maps as another encoder may send them: keys in any order, a key more than once.
struct SentMap {
    const char *name;
    std::vector<std::pair<const char *, qint32>> sent;
    std::vector<std::pair<const char *, qint32>> expected;
};

// The messages are put together by hand, because encoding a QVariantMap could produce neither
// unsorted nor repeated keys.
class CodecSentMap : public ::testing::TestWithParam<SentMap> {};

TEST_P(CodecSentMap, HoldsEachKeyOnceWithItsLastValue)
{
    QByteArray bytes;
    bytes += char(13);
    // The count and the key lengths are written as single bytes, which holds only below 254; rows
    // must stay small.
    bytes += char(GetParam().sent.size());
    for (const auto &[key, number] : GetParam().sent) {
        bytes += char(7);
        bytes += char(std::strlen(key));
        bytes += key;
        bytes += char(3);
        bytes += QByteArray(reinterpret_cast<const char *>(&number), 4);
    }
    // Both sides become flat lists of key, value, key, value, so a key out of place or held twice
    // shows up, which looking keys up one by one could miss.
    QVariantList expected;
    for (const auto &[key, number] : GetParam().expected)
        expected << QString::fromLatin1(key) << number;
    const QVariant back = StandardCodec::decodeValue(bytes);
    ASSERT_EQ(back.typeId(), QMetaType::QVariantMap);
    // In key order, as the map walks them.
    QVariantList got;
    const QVariantMap map = back.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        got << it.key() << it.value();
    EXPECT_EQ(got, expected);
}

// When a key repeats, the last value sent wins and takes the key's sorted place: a=1, b=2, a=3
// gives a=3, b=2. The prefix row sends ab before a, and a has to end up first.
INSTANTIATE_TEST_SUITE_P(
    Orders, CodecSentMap,
    ::testing::Values(
        SentMap{"ascending", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}},
        SentMap{"descending", {{"c", 1}, {"b", 2}, {"a", 3}}, {{"a", 3}, {"b", 2}, {"c", 1}}},
        SentMap{"repeatedLast", {{"a", 1}, {"a", 2}}, {{"a", 2}}},
        SentMap{"repeatedEarlier", {{"a", 1}, {"b", 2}, {"a", 3}}, {{"a", 3}, {"b", 2}}},
        SentMap{"prefixAfterLonger", {{"ab", 1}, {"a", 2}}, {{"a", 2}, {"ab", 1}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Codec, UnsupportedTypesAreRefusedWhenEncoding)
{
    // A QPoint fits in a QVariant but has no form in the codec. Both the question beforehand and
    // the attempt itself must say so.
    EXPECT_FALSE(StandardCodec::isEncodable(QVariant(QPoint(1, 2))));
    EXPECT_THROW(StandardCodec::encodeValue(QVariant(QPoint(1, 2))), CodecError);
    EXPECT_TRUE(StandardCodec::isEncodable(nested()));
}

} // namespace
