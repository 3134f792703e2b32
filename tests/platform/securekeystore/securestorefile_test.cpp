/*
 * Checks parseSecureStoreFile and serializeSecureStoreFile on bytes in memory, with no file
 * touched. A table of inputs drives one parameterized test that pins which bytes are accepted, how
 * a refusal's message begins and what key "k" then reads as. Two separate tests cover the size
 * limit at its exact edge and a parse, change, serialize and parse again round trip.
 */
#include <optional>

#include <gtest/gtest.h>

#include "platform/securekeystore/securestorefile.h"

using namespace corvalen::platform;

namespace {

// The outer object counts as one level, so depth - 1 arrays are added: nested(3) gives
// {"k":"v","deep":[[]]}. The depth must be at least 2, since 1 would leave "deep" without a value
// and the text would not be JSON.
QByteArray nested(int depth)
{
    QByteArray out(R"({"k":"v","deep":)");
    out.append(depth - 1, '[');
    out.append(depth - 1, ']');
    out.append('}');
    return out;
}

struct ParseRow {
    const char *name;
    QByteArray bytes;
    bool ok;
    const char *why;          // the start of the refusal, when refused
    std::optional<QString> k; // what key "k" reads as, when accepted
};

class SecureStoreFileParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(SecureStoreFileParse, AcceptsOnlyAnObjectWithinTheLimits)
{
    const ParseRow &row = GetParam();
    const SecureStoreFileContents parsed = parseSecureStoreFile(row.bytes);
    ASSERT_EQ(parsed.ok(), row.ok) << parsed.error.toStdString();
    // A refusal must still leave an empty object in entries, not null, so a caller can look keys
    // up without checking the type first.
    if (!row.ok) {
        EXPECT_TRUE(parsed.error.startsWith(QString::fromUtf8(row.why)))
            << parsed.error.toStdString();
        EXPECT_TRUE(parsed.entries.is_object());
        EXPECT_TRUE(parsed.entries.empty()) << "a refused file gives no entries";
        return;
    }
    EXPECT_TRUE(parsed.entries.is_object());
    // An accepted file may still give nullopt here: a key that is missing, or that holds a number,
    // object or null, has no text and is no parse error.
    EXPECT_EQ(parsed.text(QStringLiteral("k")), row.k);
    EXPECT_FALSE(parsed.text(QStringLiteral("absent")));
}

// Nesting is tested on both sides of the limit, 64 accepted and 65 refused. The two number rows
// differ because 1e999 overflows a double and fails the parse, while 2^70 is too big for 64 bits
// but still fits a double. Each name becomes part of a test name, so it must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, SecureStoreFileParse,
    ::testing::Values(
        ParseRow{"Valid", R"({"k":"v","other":"w"})", true, "", QStringLiteral("v")},
        ParseRow{"EmptyObject", "{}", true, "", std::nullopt},
        ParseRow{"UnicodeText", R"({"k":"\u00e9\ud83d\ude00"})", true, "",
                 QString::fromUtf8("\xc3\xa9\xf0\x9f\x98\x80")},
        ParseRow{"Empty", "", false, "not JSON", std::nullopt},
        ParseRow{"Truncated", R"({"k":"v)", false, "not JSON", std::nullopt},
        ParseRow{"TruncatedAfterComma", R"({"k":"v",)", false, "not JSON", std::nullopt},
        ParseRow{"TrailingGarbage", R"({"k":"v"} x)", false, "not JSON", std::nullopt},
        ParseRow{"BadUtf8", "{\"k\":\"\xff\"}", false, "not JSON", std::nullopt},
        ParseRow{"NestedAtTheLimit", nested(64), true, "", QStringLiteral("v")},
        ParseRow{"NestedOneTooDeep", nested(65), false, "nested deeper than 64", std::nullopt},
        ParseRow{"NestedTwoThousandDeep", nested(2000), false, "nested deeper", std::nullopt},
        ParseRow{"NumberBeyondDouble", R"({"k":"v","n":1e999})", false, "not JSON", std::nullopt},
        ParseRow{"IntegerBeyond64Bits", R"({"k":"v","n":1180591620717411303424})", true, "",
                 QStringLiteral("v")},
        ParseRow{"TopLevelArray", R"(["k","v"])", false, "not a JSON object", std::nullopt},
        ParseRow{"TopLevelText", R"("k")", false, "not a JSON object", std::nullopt},
        ParseRow{"TopLevelNull", "null", false, "not a JSON object", std::nullopt},
        ParseRow{"NumberWhereTextBelongs", R"({"k":42})", true, "", std::nullopt},
        ParseRow{"ObjectWhereTextBelongs", R"({"k":{"v":"w"}})", true, "", std::nullopt},
        ParseRow{"NullWhereTextBelongs", R"({"k":null})", true, "", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SecureStoreFile, LargerThanAnyStoreIsRefusedBeforeParsing)
{
    // The frame adds 6 bytes before the filler and 2 after, so the whole is 8 bytes over the
    // limit.
    QByteArray bytes(R"({"k":")");
    bytes.append(kMaxSecureStoreFileBytes, 'x');
    bytes.append(R"("})");
    const SecureStoreFileContents parsed = parseSecureStoreFile(bytes);
    EXPECT_FALSE(parsed.ok());
    EXPECT_TRUE(parsed.error.startsWith(QStringLiteral("larger than")))
        << parsed.error.toStdString();

    // Cutting to two below the limit drops the old ending and some filler; the new two-byte ending
    // then closes the JSON at exactly the limit.
    bytes.truncate(kMaxSecureStoreFileBytes - 2);
    bytes.append(R"("})");
    EXPECT_TRUE(parseSecureStoreFile(bytes).ok()) << "a file of exactly the limit is read";
}

TEST(SecureStoreFile, WhatIsWrittenReadsBackWithEveryEntryKept)
{
    const SecureStoreFileContents first =
        parseSecureStoreFile(R"({"b":"2","a":"1","n":7,"o":{"x":[1,2.5,null,true]}})");
    ASSERT_TRUE(first.ok());
    nlohmann::ordered_json entries = first.entries;
    entries["c"] = "\xe4\xb8\xad";
    const QByteArray written = serializeSecureStoreFile(entries);
    const SecureStoreFileContents again = parseSecureStoreFile(written);
    ASSERT_TRUE(again.ok()) << written.toStdString();
    EXPECT_EQ(again.entries, entries);
    // "b" was read before "a", so a container that sorts its keys would fail here. The nine bytes
    // also pin output without spaces.
    EXPECT_EQ(written.left(9), QByteArray(R"({"b":"2",)")) << "order kept";
    EXPECT_EQ(again.text(QStringLiteral("c")), QString::fromUtf8("\xe4\xb8\xad"));
    EXPECT_FALSE(again.text(QStringLiteral("n")));
}

} // namespace
