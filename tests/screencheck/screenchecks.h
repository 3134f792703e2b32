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
    QString check; // "contrast", "clipped", "overlap", "key", "empty", "image", "language", "small"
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
    // name in its own words, the signed-in user's name.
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
//
// Read: labels (plain and rich), buttons (Qt's, StyledButton, painted ones by their
// accessible name or cells), line edits (text or hint), drop-downs, tab bars, item views
// and their headers, text browsers by block, icon views. A widget covered by a later
// sibling that is no layout neighbour (a sheet, a bar, a barrier) is judged only where it
// shows, and not at all when it is mostly hidden.
//   contrast  ink read from the grab against the box's most common colour: 4.5:1, 3:1 from
//             24 px or 18.7 px bold; 3:1 for icons, painted controls and disabled text; a
//             disabled icon only needs to be seen (1.3:1)
//   clipped   a line wider than its box, wrapped lines taller than the label, a text cut by
//             an ancestor (outside scroll areas) or the window, an elided label or button
//             without the whole text as tool tip and accessible name
//   overlap   two texts (or a text and an icon) sharing ink
//   key       a translation key, a key-shaped word, an unfilled placeholder (%1, {name},
//             HH:MM:SS), "null"
//   empty     a button with neither text nor icon, an empty title or tile, a table text
//             whose value came empty ("Copied:")
//   image     a QLabel with a null pixmap, a picture drawn as one colour, an icon code
//             point outside the icon table, the empty ring drawn in a painted control, a
//             picture file asked for by a path relative to the working directory and not
//             there (watched on the process's file calls since the last screen checked)
//   language  English phrases of the English table on a screen in another language,
//             Chinese on an English one (the brands' and languages' own names aside); read
//             for painted controls too, by their accessible names
//   small     a text in a font under 10 px
QList<Fault> checkScreen(QWidget *root, const QImage &grab, const Expectations &expect);

// Every screen of one brand and language as captioned thumbnails on one page, and each
// grab at its full size beside it, where its text can be read: the sheet "x/en.png" has
// "x/en/007 home · VIP.png" for its seventh thumbnail, whose caption starts "007".
class ContactSheet {
public:
    void add(const QImage &grab, const QString &caption);
    // The sheet and the full-size grabs, PNG, each written atomically; the grabs of an
    // earlier run in that folder go first.
    bool save(const QString &path) const;
    int size() const { return int(m_items.size()); }

private:
    QList<QPair<QImage, QString>> m_items;
};

} // namespace corvalen::testing::screencheck
