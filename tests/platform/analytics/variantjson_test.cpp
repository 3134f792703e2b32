// The JSON text written straight from a variant is, character for character, the dump of
// its JSON value: texts with every kind of escape, numbers, truth values, bytes, lists,
// maps in their key order and what has no JSON kind of its own.
#include <QDateTime>
#include <QUrl>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "platform/analytics/variantjson.h"

using corvalen::platform::appendVariantJson;
using corvalen::platform::variantToJson;

namespace variantjson_test {

// One case of the table: the variant to write and the name under which its result is reported.
struct TextRow {
    // Becomes the ending of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char *name;
    QVariant value;
};

class VariantJsonText : public ::testing::TestWithParam<TextRow> {};

// The expected text comes from the value's own JSON dump, so a new row needs only a name and a
// variant.
TEST_P(VariantJsonText, IsTheDumpOfItsJsonValue)
{
    // Starts with text already in place: a writer that replaced the string, or put a separator
    // before the value, would lose the match.
    std::string written = "[";
    appendVariantJson(written, GetParam().value);
    EXPECT_EQ(written, "[" + variantToJson(GetParam().value).dump());
}

// Reads up to the terminating zero, so a text with a zero character inside can't be given this
// way.
QVariant text(const char16_t *utf16)
{
    return QString::fromUtf16(utf16);
}

// The rows sit at the edges of each kind. 18446744073709551615 is the largest quint64 and fits no
// signed 64-bit number. The byte array names its length 3 because a plain C string would end at
// the zero after "a". The map is filled as b, A, é but QVariantMap keeps its keys sorted, so A
// comes first.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantJsonText,
    ::testing::Values(
        TextRow{"nothing", QVariant()}, TextRow{"aNullText", QVariant(QString())},
        TextRow{"empty", text(u"")}, TextRow{"plain", text(u"site1.example")},
        TextRow{"quotesAndBackslashes", text(u"a\"b\\c/d")},
        TextRow{"namedControls", text(u"\b\f\n\r\t")},
        TextRow{"otherControls", text(u"\x01\x1f\x7f")},
        TextRow{"beyondAscii", text(u"\u00fcn\u00efc\u00f6d\u00e9 \u4e2d\u6587 \U0001F600")},
        TextRow{"truth", QVariant(true)}, TextRow{"aWhole", QVariant(qint64(-3))},
        TextRow{"anUnsigned", QVariant(quint64(18446744073709551615ULL))},
        TextRow{"aFraction", QVariant(1.5)}, TextRow{"aRoundDouble", QVariant(1.0)},
        TextRow{"bytes", QVariant(QByteArray("a\0b", 3))},
        TextRow{"texts", QVariant(QStringList{QStringLiteral("a"), QStringLiteral("\"b\"")})},
        TextRow{"aMapInKeyOrder",
                QVariant(QVariantMap{
                    {QStringLiteral("b"), 1},
                    {QStringLiteral("A"), QVariantList{QStringLiteral("x"), QVariant()}},
                    {QStringLiteral("\u00e9"), QVariantMap{{QStringLiteral("k"), false}}}})},
        TextRow{"rules", QVariant(QVariantList{
                             QVariantMap{{QStringLiteral("name"), QStringLiteral("a.example")},
                                         {QStringLiteral("aliasURL"),
                                          QVariantList{QStringLiteral("a.example")}},
                                         {QStringLiteral("matchType"), QStringLiteral("wildcard")}},
                             QStringLiteral("b.example")})},
        TextRow{"aHash", QVariant(QVariantHash{{QStringLiteral("x"), 1},
                                               {QStringLiteral("y"), QStringLiteral("z")}})},
        TextRow{"anAddress", QVariant(QUrl(QStringLiteral("https://a.example/p?q=1")))},
        TextRow{"aTime", QVariant(QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC))}),
    [](const auto &info) { return std::string(info.param.name); });

// Checked against a literal: after x comes the text y in its quotes, with nothing between them.
TEST(VariantJsonText, Appends)
{
    std::string out = "x";
    appendVariantJson(out, QVariant(QStringLiteral("y")));
    EXPECT_EQ(out, "x\"y\"");
}

} // namespace variantjson_test
