/*
 * Builds sorted lists of country names from the iso-codes JSON table and, for Chinese, a gettext
 * catalogue. countryNames() reads the table once, translates and sorts its entries for the
 * requested language, and caches both the list and a code-to-name index. countryNameOf() goes
 * through the same path before it looks a code up in that index. Bad input leads to missing
 * entries, English names or an empty list, not to an error.
 */
#include "app/foundation/countrynames.h"

#include <algorithm>

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include "app/foundation/localization.h"
#include "platform/settings/settings.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::app {

namespace {

constexpr auto kCountryTableDefault = "/usr/share/iso-codes/json/iso_3166-1.json";
constexpr auto kCountryZhCatalogueDefault = "/usr/share/locale/zh_CN/LC_MESSAGES/iso_3166-1.mo";
// The table is about 45 kB; anything far larger is not it.
constexpr qsizetype kMaxCountryTableBytes = 4 * 1024 * 1024;
constexpr quint32 kMoMagic = 0x950412de;

struct CountryEntry {
    QString code;
    QString name;       // the table's name, the catalogue's key
    QString commonName; // the shorter everyday name some entries have
};

// The table entries are shared by both languages, while the two hashes hold results per language.
// countryNames() fills both hashes in the same call, so a language found in one is also in the
// other.
struct CountryCache {
    bool tableRead = false;
    QList<CountryEntry> entries;
    QHash<QString, QList<CountryName>> byLanguage;
    QHash<QString, QHash<QString, QString>> namesByLanguage; // language -> code -> name
};

CountryCache &countryCache()
{
    static CountryCache cache;
    return cache;
}

// A file that cannot be opened or exceeds the limit gives empty data. The read itself is bounded
// as well, so the result stays within the limit even if the file grows after the size check.
QByteArray countryReadFile(const QString &path, qsizetype limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return {};
    return file.read(limit + 1).left(limit);
}

QString countryJsonText(const nlohmann::ordered_json &entry, const char *member)
{
    const auto it = entry.find(member);
    if (it == entry.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

bool countryCodeValid(const QString &code)
{
    // isUpper() also accepts letters such as "É", so the comparison with 128 is what narrows the
    // code to A to Z.
    return code.size() == 2 && code.at(0).isUpper() && code.at(1).isUpper() &&
           code.at(0).unicode() < 128 && code.at(1).unicode() < 128;
}

void countryReadTable(CountryCache &cache)
{
    if (cache.tableRead)
        return;
    // Set before the file is read, so a missing or malformed table is not read again for the other
    // language; it stays empty until the cache is reset.
    cache.tableRead = true;
    const QString path = platform::Settings::instance().string(
        "iso_3166_table", QString::fromLatin1(kCountryTableDefault));
    const QByteArray text = countryReadFile(path, kMaxCountryTableBytes);
    const auto parsed =
        toolkit::parseBoundedJson(std::string_view(text.constData(), size_t(text.size())));
    if (!parsed || !parsed.value->is_object())
        return;
    const auto list = parsed.value->find("3166-1");
    if (list == parsed.value->end() || !list->is_array())
        return;
    for (const auto &entry : *list) {
        if (!entry.is_object())
            continue;
        CountryEntry e{countryJsonText(entry, "alpha_2"), countryJsonText(entry, "name"),
                       countryJsonText(entry, "common_name")};
        if (!countryCodeValid(e.code) || e.name.isEmpty())
            continue;
        cache.entries.append(std::move(e));
    }
}

QLocale countryCollationLocale(const QString &language)
{
    return language == kLanguageChinese
               ? QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)
               : QLocale(QLocale::English, QLocale::UnitedStates);
}

QList<CountryName> countryBuildList(const CountryCache &cache, const QString &language)
{
    QHash<QString, QString> catalogue;
    if (language == kLanguageChinese) {
        const QString path = platform::Settings::instance().string(
            "iso_3166_zh_catalogue", QString::fromLatin1(kCountryZhCatalogueDefault));
        catalogue = readMoCatalogue(countryReadFile(path, kMaxCatalogueBytes));
    }
    QList<CountryName> out;
    out.reserve(cache.entries.size());
    for (const CountryEntry &e : cache.entries) {
        QString name;
        // The order is the translated common name, the translated full name, then the English
        // common name, then the English full name. With "Bolivia" as common name and "Bolivia,
        // Plurinational State of" as full name, an untranslated entry is listed as "Bolivia". For
        // English the catalogue is empty, so both lookups miss.
        if (!e.commonName.isEmpty())
            name = catalogue.value(e.commonName);
        if (name.isEmpty())
            name = catalogue.value(e.name);
        if (name.isEmpty())
            name = e.commonName.isEmpty() ? e.name : e.commonName;
        out.append({e.code, name});
    }
    QCollator collator(countryCollationLocale(language));
    std::sort(out.begin(), out.end(), [&collator](const CountryName &a, const CountryName &b) {
        const int order = collator.compare(a.name, b.name);
        // Names that collate as equal are ordered by code; std::sort is not stable, so without
        // this their order would not be defined.
        return order != 0 ? order < 0 : a.code < b.code;
    });
    return out;
}

bool countryKnownLanguage(const QString &language)
{
    return language == kLanguageEnglish || language == kLanguageChinese;
}

} // namespace

QHash<QString, QString> readMoCatalogue(const QByteArray &data)
{
    QHash<QString, QString> out;
    const qsizetype size = data.size();
    // The header is seven 32-bit words, 28 bytes. Checking this first keeps the header reads below
    // within the data.
    if (size < 28 || size > kMaxCatalogueBytes)
        return out;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    bool bigEndian = false;
    // The magic number also tells the file's byte order, which need not be that of this machine;
    // every later word is read in the order found here.
    if (qFromLittleEndian<quint32>(bytes) == kMoMagic)
        bigEndian = false;
    else if (qFromBigEndian<quint32>(bytes) == kMoMagic)
        bigEndian = true;
    else
        return out;
    // No bounds check happens here: the caller must make sure that four bytes from this position
    // lie inside the data.
    const auto word = [bytes, bigEndian](quint64 at) {
        return bigEndian ? qFromBigEndian<quint32>(bytes + at)
                         : qFromLittleEndian<quint32>(bytes + at);
    };
    const quint32 revision = word(4);
    const quint32 count = word(8);
    const quint64 originals = word(12);
    const quint64 translations = word(16);
    // Major revisions other than 0 and 1 change the layout.
    if ((revision >> 16) > 1 || count > kMaxCatalogueEntries)
        return out;
    // Each table slot takes 8 bytes, a length and an offset. Three entries in a table at 28 need
    // the data to reach at least 52. The sums are 64-bit, so large 32-bit values from the file
    // cannot wrap past the check.
    const quint64 tableBytes = quint64(count) * 8;
    if (originals + tableBytes > quint64(size) || translations + tableBytes > quint64(size))
        return out;
    // The string at a table slot, or none when it leaves the data or is not closed by NUL.
    const auto slot = [&](quint64 table, quint32 index) -> std::optional<QByteArray> {
        const quint64 length = word(table + quint64(index) * 8);
        const quint64 offset = word(table + quint64(index) * 8 + 4);
        // The sum is the position of the closing NUL, which must itself lie inside. In 100 bytes,
        // offset 90 with length 9 puts it at 99 and can pass; length 10 puts it at 100 and is
        // refused.
        if (offset + length >= quint64(size) || bytes[offset + length] != 0)
            return std::nullopt;
        return QByteArray(data.constData() + offset, qsizetype(length));
    };
    out.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        const auto original = slot(originals, i);
        const auto translation = slot(translations, i);
        if (!original || !translation) {
            // One bad slot discards the whole result, so callers get a complete catalogue or none.
            out.clear();
            return out;
        }
        // The header (empty original), entries with a context, plural entries.
        if (original->isEmpty() || original->contains('\x04') || original->contains('\0'))
            continue;
        const QString text = QString::fromUtf8(*translation);
        // Empty translations are left out, so a lookup misses and countryBuildList() falls back to
        // another name.
        if (!text.isEmpty())
            out.insert(QString::fromUtf8(*original), text);
    }
    return out;
}

// The result refers to the cache, or to a shared empty list for an unsupported language, so a
// reference must not be used after the cache is reset. An empty list is cached like any other.
const QList<CountryName> &countryNames(const QString &language)
{
    static const QList<CountryName> none;
    if (!countryKnownLanguage(language))
        return none;
    CountryCache &cache = countryCache();
    const auto found = cache.byLanguage.constFind(language);
    if (found != cache.byLanguage.constEnd())
        return *found;
    countryReadTable(cache);
    QList<CountryName> list = countryBuildList(cache, language);
    QHash<QString, QString> &byCode = cache.namesByLanguage[language];
    for (const CountryName &c : list)
        byCode.insert(c.code, c.name);
    return *cache.byLanguage.insert(language, std::move(list));
}

QString countryNameOf(const QString &code, const QString &language)
{
    if (!countryKnownLanguage(language))
        return {};
    // Called for its side effect: it fills the index read on the next line.
    countryNames(language);
    // The code is normalised first, so " de " finds "DE".
    return countryCache().namesByLanguage.value(language).value(code.trimmed().toUpper());
}

void resetCountryNamesForTesting()
{
    countryCache() = CountryCache();
}

} // namespace corvalen::app
