// The country table from iso-codes and the gettext catalogue reader behind its Chinese
// names.
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include "app/foundation/countrynames.h"
#include "platform/settings/settings.h"

using namespace corvalen::app;

namespace countrynames_test {

// A little-endian .mo catalogue of `entries`, sorted by original as gettext writes them.
QByteArray moCatalogue(QList<std::pair<QByteArray, QByteArray>> entries)
{
    // Sorting fixes where each entry lands in the tables, so a test can patch an entry by its byte
    // offset.
    std::sort(entries.begin(), entries.end());
    const quint32 count = quint32(entries.size());
    const quint32 originals = 28;
    const quint32 translations = originals + count * 8;
    // Each table holds an 8-byte length and offset pair per entry, so the strings start at 28 + 16
    // * count. One entry puts the translations at 36 and the strings at 44.
    quint32 strings = translations + count * 8;
    // The words not set below stay zero, which means revision 0 and no hash table.
    QByteArray head(28, '\0');
    QByteArray tables(int(count) * 16, '\0');
    QByteArray pool;
    // Writes in place, so the buffer must already reach `at` + 4 bytes.
    auto put = [](QByteArray &to, int at, quint32 v) {
        qToLittleEndian<quint32>(v, to.data() + at);
    };
    put(head, 0, 0x950412de);
    put(head, 8, count);
    put(head, 12, originals);
    put(head, 16, translations);
    // Pass 0 fills the originals' table and pass 1 the translations', so in the pool the originals
    // all come before the translations.
    for (int pass = 0; pass < 2; ++pass) {
        for (quint32 i = 0; i < count; ++i) {
            const QByteArray &text = pass == 0 ? entries[i].first : entries[i].second;
            put(tables, int((pass * count + i) * 8), quint32(text.size()));
            // Offsets count from the start of the file. The pool's size is taken before the text
            // is appended, which makes it the start of this string.
            put(tables, int((pass * count + i) * 8 + 4), strings + quint32(pool.size()));
            pool += text;
            // The closing zero byte is not part of the stored length, as the format requires.
            pool += '\0';
        }
    }
    return head + tables + pool;
}

// The entry with the empty original is the catalogue's header, and byte 4 separates a context from
// its original. Sorted, the order is header, France, Germany, ctx, since capitals sort before
// small letters. The offsets in the damage rows depend on this order.
const QList<std::pair<QByteArray, QByteArray>> kSample = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"},
    {"Germany", "德国"},
    {"France", "法国"},
    {"ctx\x04Germany", "其他"},
};

TEST(MoCatalogue, ReadsTheMessagesWithoutHeaderOrContexts)
{
    // Four entries go in and two come out. The plain Germany must also keep its own translation
    // and not take that of the entry with a context.
    const QHash<QString, QString> messages = readMoCatalogue(moCatalogue(kSample));
    EXPECT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.value(QStringLiteral("Germany")), QStringLiteral("德国"));
    EXPECT_EQ(messages.value(QStringLiteral("France")), QStringLiteral("法国"));
}

TEST(MoCatalogue, ReadsBigEndianToo)
{
    QByteArray data = moCatalogue({{"Germany", "德国"}});
    // Only the numbers have a byte order: seven header words and, for one entry, four table words,
    // 44 bytes in all. The strings after them stay as they are.
    for (int at = 0; at < 28 + 16; at += 4)
        qToBigEndian<quint32>(qFromLittleEndian<quint32>(data.constData() + at), data.data() + at);
    EXPECT_EQ(readMoCatalogue(data).value(QStringLiteral("Germany")), QStringLiteral("德国"));
}

struct CorruptRow {
    const char *label;
    int at;       // byte to overwrite (-1: none)
    quint32 word; // written little-endian at `at`
    int cut;      // bytes kept (-1: all)
};

// Each row does one kind of damage. Offset 36 holds the length of the second original, France,
// whose text starts at 93. With length 8 the closing byte is looked for at 101, which is the "e"
// of Germany and not zero. A cut at 100 bytes keeps France but drops Germany and the translations.
class MoCatalogueCorrupt : public ::testing::TestWithParam<CorruptRow> {};

TEST_P(MoCatalogueCorrupt, GivesNothing)
{
    const CorruptRow &row = GetParam();
    QByteArray data = moCatalogue(kSample);
    if (row.at >= 0)
        qToLittleEndian<quint32>(row.word, data.data() + row.at);
    // Zero is a real cut that leaves no data, so only a negative value means no cut.
    if (row.cut >= 0)
        data.truncate(row.cut);
    // One bad entry must discard the good ones too, not just itself.
    EXPECT_TRUE(readMoCatalogue(data).isEmpty());
}

// Layout of the sample: header 28, originals at 28, translations at 60, strings from 92.
INSTANTIATE_TEST_SUITE_P(
    Damage, MoCatalogueCorrupt,
    ::testing::Values(CorruptRow{"empty", -1, 0, 0}, CorruptRow{"shortHeader", -1, 0, 20},
                      CorruptRow{"badMagic", 0, 0x12345678, -1},
                      CorruptRow{"newMajorRevision", 4, 0x20000, -1},
                      CorruptRow{"countPastTheData", 8, 1000, -1},
                      CorruptRow{"countAboveTheLimit", 8, 0xFFFFFFFF, -1},
                      CorruptRow{"tablePastTheData", 12, 0xFFFFFFF0, -1},
                      CorruptRow{"stringLengthPastTheData", 36, 0x7FFFFFFF, -1},
                      CorruptRow{"stringOffsetPastTheData", 68, 0xFFFFFFF0, -1},
                      CorruptRow{"stringNotClosed", 36, 8, -1},
                      CorruptRow{"truncatedStrings", -1, 0, 100}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- the table ----

class CountryTable : public ::testing::Test {
protected:
    // The settings are shared by the whole process. Clearing them before the names are reset means
    // that names loaded afterwards cannot come from a path an earlier test set.
    void SetUp() override
    {
        corvalen::platform::Settings::instance().clearForTesting();
        resetCountryNamesForTesting();
    }
    // Two of the tests below point the settings at unusable files, and this keeps them from
    // reaching other tests.
    void TearDown() override
    {
        corvalen::platform::Settings::instance().clearForTesting();
        resetCountryNamesForTesting();
    }
};

// The language comes before the code here, while countryNameOf takes the code first.
struct NameRow {
    const char *label;
    const char *language;
    const char *code;
    const char *name; // "" for none
};

// CountryTable already brings in ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CountryTableNames : public CountryTable, public ::testing::WithParamInterface<NameRow> {};

TEST_P(CountryTableNames, NameOfTheCode)
{
    const NameRow &row = GetParam();
    EXPECT_EQ(countryNameOf(QString::fromLatin1(row.code), QString::fromLatin1(row.language)),
              QString::fromUtf8(row.name));
}

// Codes match in either case. A language other than these two gives no name at all, not the
// English one.
INSTANTIATE_TEST_SUITE_P(Codes, CountryTableNames,
                         ::testing::Values(NameRow{"englishGermany", "en", "DE", "Germany"},
                                           NameRow{"chineseGermany", "zh_hans", "DE", "德国"},
                                           NameRow{"chineseFrance", "zh_hans", "FR", "法国"},
                                           NameRow{"lowerCase", "en", "fr", "France"},
                                           NameRow{"commonNameWins", "en", "TW", "Taiwan"},
                                           NameRow{"englishBolivia", "en", "BO", "Bolivia"},
                                           NameRow{"unknownCode", "en", "XX", ""},
                                           NameRow{"emptyCode", "en", "", ""},
                                           NameRow{"otherLanguage", "fr", "DE", ""}),
                         [](const auto &info) { return std::string(info.param.label); });

class CountryTableOrder : public CountryTable,
                          public ::testing::WithParamInterface<const char *> {};

TEST_P(CountryTableOrder, EveryCountryOnceInCollationOrder)
{
    const QString language = QString::fromLatin1(GetParam());
    const QList<CountryName> &list = countryNames(language);
    // Asserted, because the loop below would pass without checking anything on an empty list.
    ASSERT_GT(list.size(), 240);
    // The order depends on the language, so the test compares by the rules of the same locale and
    // not by character codes.
    QCollator collator(language == QLatin1String("en") ? QLocale(QLocale::English)
                                                       : QLocale(QLocale::Chinese, QLocale::China));
    QSet<QString> codes;
    for (qsizetype i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].code.size(), 2);
        EXPECT_EQ(list[i].code, list[i].code.toUpper());
        EXPECT_FALSE(list[i].name.isEmpty());
        codes.insert(list[i].code);
        if (i > 0) {
            // Equal neighbours are allowed, since two names may collate the same.
            EXPECT_LE(collator.compare(list[i - 1].name, list[i].name), 0)
                << list[i - 1].name.toStdString() << " before " << list[i].name.toStdString();
        }
    }
    // The set drops duplicates, so equal sizes prove that no code occurs twice.
    EXPECT_EQ(codes.size(), list.size());
}

INSTANTIATE_TEST_SUITE_P(Languages, CountryTableOrder, ::testing::Values("en", "zh_hans"));

TEST_F(CountryTable, ACorruptCatalogueLeavesTheNamesEnglish)
{
    // The directory is deleted with this object, so it must live until the lookups are done.
    QTemporaryDir dir;
    QFile bad(dir.filePath(QStringLiteral("bad.mo")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    QByteArray data = moCatalogue(kSample);
    // The same damage as the stringLengthPastTheData row, which makes the reader return nothing.
    qToLittleEndian<quint32>(0x7FFFFFFF, data.data() + 36);
    bad.write(data);
    // Closing flushes the data, so the whole file is on disk before the lookup reads it.
    bad.close();
    corvalen::platform::Settings::instance().setForTesting("iso_3166_zh_catalogue",
                                                           bad.fileName().toStdString());
    // A bad catalogue costs only the translations: the name falls back to English, and the list
    // below stays complete.
    EXPECT_EQ(countryNameOf(QStringLiteral("DE"), QStringLiteral("zh_hans")),
              QStringLiteral("Germany"));
    EXPECT_GT(countryNames(QStringLiteral("zh_hans")).size(), 240);
}

// Without the table there is nothing to fall back on, so both calls give empty results.
TEST_F(CountryTable, AMissingTableGivesNoCountries)
{
    corvalen::platform::Settings::instance().setForTesting("iso_3166_table",
                                                           "/nonexistent/iso_3166-1.json");
    EXPECT_TRUE(countryNames(QStringLiteral("en")).isEmpty());
    EXPECT_TRUE(countryNameOf(QStringLiteral("DE"), QStringLiteral("en")).isEmpty());
}

} // namespace countrynames_test
