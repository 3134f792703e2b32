#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include "tests/support/buildpaths.h"
#include "toolkit/json/boundedjson.h"

namespace {

const QString kSourceDir = corvalen::testing::sourceDir();

// A plain literal, once the Qt wrappers are taken off.
const QString kLiteral = QStringLiteral(R"re("([^"\\]*)")re");

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// QStringLiteral("x") and its kin become "x", so that one pattern reads every form.
QString unwrapped(QString text)
{
    static const QRegularExpression wrapper(QStringLiteral(
        R"((?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromLatin1|QString::fromUtf8)\(\s*("[^"\\]*")\s*\))"));
    return text.replace(wrapper, QStringLiteral("\\1"));
}

// The entries of a list that are a literal alone; "error_" + code is not a key.
QStringList literalsIn(const QString &list)
{
    QStringList out;
    static const QRegularExpression literal(QStringLiteral("^\\s*") + kLiteral +
                                            QStringLiteral("\\s*$"));
    for (const QString &entry : list.split(QLatin1Char(',')))
        if (const auto m = literal.match(entry); m.hasMatch())
            out << m.captured(1);
    return out;
}

struct UsedKey {
    QString key;
    QString where;
};

// The keys the built code passes to translate / translateFirst as literals, and the keys of
// the route-title tables (the route pages show translate(route name)).
std::vector<UsedKey> usedKeys()
{
    static const QRegularExpression single(QStringLiteral(R"(\btranslate\s*\(\s*)") + kLiteral +
                                           QStringLiteral(R"(\s*[,)])"));
    static const QRegularExpression first(QStringLiteral(R"(\btranslateFirst\s*\(\s*\{([^}]*)\})"));
    static const QRegularExpression table(
        QStringLiteral(R"(\bk\w*(?:RouteNames|TitleKeys)\s*=\s*\{(.*?)\};)"),
        QRegularExpression::DotMatchesEverythingOption);
    std::vector<UsedKey> keys;
    for (const QString &folder : {QStringLiteral("app"), QStringLiteral("toolkit"),
                                  QStringLiteral("platform"), QStringLiteral("host")}) {
        QDirIterator it(kSourceDir + QLatin1Char('/') + folder,
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString text = unwrapped(readAll(path));
            const QString where = QDir(kSourceDir).relativeFilePath(path);
            for (auto m = single.globalMatch(text); m.hasNext();)
                keys.push_back({m.next().captured(1), where});
            for (auto m = first.globalMatch(text); m.hasNext();)
                for (const QString &key : literalsIn(m.next().captured(1)))
                    keys.push_back({key, where});
            for (auto m = table.globalMatch(text); m.hasNext();)
                for (const QString &key : literalsIn(m.next().captured(1)))
                    keys.push_back({key, where});
        }
    }
    return keys;
}

QSet<QString> keysOf(const QString &language)
{
    const QByteArray text = [&] {
        QFile f(kSourceDir + QStringLiteral("/lib/l10n/") + language + QStringLiteral(".json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const auto parsed =
        corvalen::toolkit::parseBoundedPlainJson(std::string_view(text.constData(), text.size()));
    QSet<QString> keys;
    if (!parsed || !parsed.value->is_object())
        return keys;
    for (auto it = parsed.value->begin(); it != parsed.value->end(); ++it)
        if (it->is_string() && !it->get<std::string>().empty())
            keys.insert(QString::fromStdString(it.key()));
    return keys;
}

TEST(TranslationKeys, TheScanFindsTheKeysOfTheShell)
{
    QSet<QString> found;
    for (const UsedKey &k : usedKeys())
        found.insert(k.key);
    // One of each form: translate, translateFirst's list, the route-title table.
    for (const char *key :
         {"popup_dismiss", "return_home", "error_404", "repair_network_title", "languages"})
        EXPECT_TRUE(found.contains(QString::fromLatin1(key))) << key;
}

class TranslationFile : public ::testing::TestWithParam<const char *> {};

TEST_P(TranslationFile, CarriesEveryKeyTheCodeUses)
{
    const QString language = QString::fromLatin1(GetParam());
    const QSet<QString> present = keysOf(language);
    ASSERT_FALSE(present.isEmpty())
        << "lib/l10n/" << GetParam() << ".json is missing or unreadable";
    QStringList missing;
    for (const UsedKey &k : usedKeys())
        if (!present.contains(k.key) &&
            !missing.contains(k.key + QStringLiteral("  (") + k.where + QLatin1Char(')')))
            missing << k.key + QStringLiteral("  (") + k.where + QLatin1Char(')');
    missing.sort();
    EXPECT_TRUE(missing.isEmpty())
        << "lib/l10n/" << GetParam() << ".json has no text for " << missing.size() << " key(s):\n  "
        << missing.join(QStringLiteral("\n  ")).toStdString();
}

TEST(TranslationFiles, ChineseIsNotEnglish)
{
    // A file copied over from English would pass the key check; the texts must differ.
    const QByteArray en = readAll(kSourceDir + QStringLiteral("/lib/l10n/en.json")).toUtf8();
    const QByteArray zh = readAll(kSourceDir + QStringLiteral("/lib/l10n/zh_hans.json")).toUtf8();
    const auto enJson =
        corvalen::toolkit::parseBoundedPlainJson(std::string_view(en.constData(), en.size()));
    const auto zhJson =
        corvalen::toolkit::parseBoundedPlainJson(std::string_view(zh.constData(), zh.size()));
    ASSERT_TRUE(enJson && zhJson);
    int same = 0;
    int han = 0;
    for (auto it = zhJson.value->begin(); it != zhJson.value->end(); ++it) {
        const QString text = QString::fromStdString(it->get<std::string>());
        if (enJson.value->contains(it.key()) && (*enJson.value)[it.key()] == *it)
            ++same;
        static const QRegularExpression hanChar(QStringLiteral("\\p{Han}"));
        han += text.contains(hanChar) ? 1 : 0;
    }
    EXPECT_LE(same, 3) << "texts equal to English (only names such as the brand may be)";
    EXPECT_GE(han, int(zhJson.value->size()) - 3);
}

TEST(TranslationFiles, ChineseTextsUseChinesePunctuationAndOneWordForARegion)
{
    const QByteArray zh = readAll(kSourceDir + QStringLiteral("/lib/l10n/zh_hans.json")).toUtf8();
    const auto zhJson =
        corvalen::toolkit::parseBoundedPlainJson(std::string_view(zh.constData(), zh.size()));
    ASSERT_TRUE(zhJson);
    // An ASCII comma, semicolon, colon, question or exclamation mark beside a Chinese
    // character (or a placeholder inside Chinese) reads as a typo; a clock pattern's
    // colons between unit words do not count.
    static const QRegularExpression asciiMark(
        QStringLiteral(R"((?:\p{Han}|\}\})\s*[,;!?]|[,;!?]\s*\p{Han}|\p{Han}:(?!\p{Han}))"));
    QStringList marked;
    QStringList location;
    for (auto it = zhJson.value->begin(); it != zhJson.value->end(); ++it) {
        const QString text = QString::fromStdString(it->get<std::string>());
        if (text.contains(asciiMark))
            marked << QString::fromStdString(it.key()) + QStringLiteral(": ") + text;
        // The node list calls a place to connect through 地区; 位置 for the same thing
        // makes two names for one choice.
        if (text.contains(QStringLiteral("位置")))
            location << QString::fromStdString(it.key()) + QStringLiteral(": ") + text;
    }
    EXPECT_TRUE(marked.isEmpty()) << marked.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(location.isEmpty()) << location.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslationFile, ::testing::Values("en", "zh_hans"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
