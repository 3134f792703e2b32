#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace corvalen::app {

// One country of the ISO 3166-1 table.
struct CountryName {
    QString code; // alpha-2, upper case
    QString name; // in the language the list was asked for
};

// The countries with their names in `language` ("en" or "zh_hans"), sorted by the
// language's collation. Read from the iso-codes table (setting "iso_3166_table") and, for
// "zh_hans", its Chinese catalogue (setting "iso_3166_zh_catalogue") on first use and kept
// for the process; a country the catalogue does not translate keeps its English name, and
// an unreadable catalogue leaves every name English. Empty for any other language or when
// the table cannot be read. Main thread only.
const QList<CountryName> &countryNames(const QString &language);
// The name of `code` (any case) in `language`; empty when unknown.
QString countryNameOf(const QString &code, const QString &language);

// The messages of a gettext catalogue (.mo), original -> translation, without the
// header entry, contexts or plural forms. Every offset and length is checked against the
// data; a truncated or corrupt catalogue, one larger than kMaxCatalogueBytes or with more
// than kMaxCatalogueEntries entries gives an empty map.
inline constexpr qsizetype kMaxCatalogueBytes = 8 * 1024 * 1024;
inline constexpr quint32 kMaxCatalogueEntries = 100'000;
QHash<QString, QString> readMoCatalogue(const QByteArray &data);

// Tests and benchmarks: read the files again at the next use.
void resetCountryNamesForTesting();

} // namespace corvalen::app
