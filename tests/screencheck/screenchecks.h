#pragma once

// The checks every screen must pass, read from what was drawn (the grab), not from the
// widgets' properties: a style sheet or a late layout can make those lie.

#include <QImage>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

class QWidget;

namespace corvalen::testing::screencheck {

struct Fault {
    QString check;  // "contrast", "clipped", "overlap", "key", "empty", "image", "language"
    QString widget; // the widget's object name (else its class), with its parents' names
    QString detail; // the numbers: ratio and need, sizes, the text in question
};

struct Expectations {
    QString language;              // "en" or "zh_hans": every text shown is in it
    QSet<QString> translationKeys; // every key of the translation tables
    // Values of the English table that the screen language's table does not use as they
    // are: shown on a screen in another language, they were left untranslated.
    QSet<QString> englishTexts;
    // Values of the screen language's table: Latin words among them (a brand name, "VPN")
    // are meant on a Chinese screen.
    QSet<QString> languageTexts;
    // Names shown as they are whatever the language: the brands' names, each language's
    // name in its own words.
    QSet<QString> names;
};

// The expectations of a screen in `language`, read from the translation tables in
// `folder` (en.json and <language>.json); empty sets where a table cannot be read. The
// names are the English values of the app-name keys and each table's name for its own
// language.
Expectations expectationsFrom(const QString &folder, const QString &language);

// One fault on one line: check, widget and numbers.
QString describe(const Fault &fault);

// Checks every visible widget under `root` that draws text or an image, on `grab`
// (`root->grab()` taken once the screen has settled: replies and images in).
QList<Fault> checkScreen(QWidget *root, const QImage &grab, const Expectations &expect);

// Every screen of one brand and language as captioned thumbnails on one page.
class ContactSheet {
public:
    void add(const QImage &grab, const QString &caption);
    bool save(const QString &path) const; // PNG, written atomically
    int size() const { return int(m_items.size()); }

private:
    QList<QPair<QImage, QString>> m_items;
};

} // namespace corvalen::testing::screencheck
