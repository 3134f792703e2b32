// The screen checks against small screens with one planted fault each, and screens that
// look the way they should: each planted fault yields exactly its check, a clean screen
// none.

#include <ctime>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/dialogheaders.h"
#include "tests/screencheck/screenchecks.h"
#include "tests/support/buildpaths.h"
#include "tests/support/drawnpixels.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/theme.h"

namespace {

using corvalen::testing::screencheck::checkScreen;
using corvalen::testing::screencheck::ContactSheet;
using corvalen::testing::screencheck::describe;
using corvalen::testing::screencheck::Expectations;
using corvalen::testing::screencheck::expectationsFrom;
using corvalen::testing::screencheck::Fault;
namespace toolkit = corvalen::toolkit;

// Most builders give this name to the widget at fault. Where no widget carries it, the test checks
// the kind of fault but not which widget it was found on.
const QString kPlanted = QStringLiteral("planted");

// The translation tables the app ships, read once.
const Expectations &tables(const QString &language)
{
    static const Expectations en = expectationsFrom(
        corvalen::testing::sourceDir() + QStringLiteral("/lib/l10n"), QStringLiteral("en"));
    static const Expectations zh = expectationsFrom(
        corvalen::testing::sourceDir() + QStringLiteral("/lib/l10n"), QStringLiteral("zh_hans"));
    // Every language other than "en" gets the Chinese tables, so a row's language has to be one of
    // the two. The tables are shared by all tests, and callers that want to add to them take a
    // copy.
    return language == QLatin1String("en") ? en : zh;
}

// The text of one key in one of the app's tables, as the app would show it.
QString tableText(const QString &language, const QString &key)
{
    // A file that does not open, text that is not JSON and a key that is not there all end as an
    // empty string. A row built on a wrong key would therefore show an empty label, not stop with
    // an error.
    QFile f(corvalen::testing::sourceDir() + QStringLiteral("/lib/l10n/") + language +
            QStringLiteral(".json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(key).toString();
}

// The caller owns the root, and the root its children. WindowText is set to black as well, so a
// child that picks no colour of its own draws black whatever the background is.
QWidget *screen(QColor background, QSize size = {320, 240})
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("screen"));
    root->setAutoFillBackground(true);
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::WindowText, Qt::black);
    root->setPalette(pal);
    root->setFixedSize(size);
    return root;
}

// `parent` may be null for a label that goes into a layout, which gives it a parent later. The
// size and weight matter to the contrast rows, as large or bold text is held to a lower ratio.
QLabel *label(QWidget *parent, const QString &text, QColor color, int px = 16, bool bold = false)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setBold(bold);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    // Comes after the text and the font, since the size depends on both. Without it a label
    // outside a layout would keep Qt's default size and cut longer texts, a fault nobody planted.
    l->adjustSize();
    return l;
}

// Returns the label, so that a row can name it and move it in one expression.
QLabel *planted(QLabel *l)
{
    l->setObjectName(kPlanted);
    return l;
}

// A grey whose contrast on white is nearest `ratio`, from the ratio's own definition.
QColor greyAt(qreal ratio)
{
    QColor best;
    qreal gap = 100;
    // Tries all 256 greys and keeps the nearest; `gap` starts above any ratio there is (the
    // highest is 21), so the first grey is always taken. Near 4.5 one step of grey changes the
    // ratio by less than 0.1, so greyAt(4.6) still lies above 4.5.
    for (int g = 0; g < 256; ++g) {
        const QColor c(g, g, g);
        const qreal r = toolkit::contrastRatio(c, Qt::white);
        if (std::abs(r - ratio) < gap) {
            gap = std::abs(r - ratio);
            best = c;
        }
    }
    return best;
}

// A list's delegate of its own: a flag-sized box of colour 28 px in, then the row's text
// 70 px in.
class InsetRowDelegate final : public QAbstractItemDelegate {
public:
    InsetRowDelegate(QColor ink, bool square, QObject *parent)
        : QAbstractItemDelegate(parent)
        , m_ink(ink)
        , m_square(square)
    {}

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The box is 20 high and starts 14 below the top of a 48 px row, which centres it. It ends
        // at x 58, 12 px before the text, so the two never touch.
        if (m_square)
            p->fillRect(QRect(option.rect.left() + 28, option.rect.top() + 14, 30, 20),
                        QColor(0xD3, 0x2F, 0x2F));
        QFont f = option.font;
        f.setPixelSize(14);
        p->setFont(f);
        // The ink comes from the constructor and not from the option's palette, so the colour can
        // be learnt only from the pixels drawn.
        p->setPen(m_ink);
        p->drawText(option.rect.adjusted(70, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data().toString());
    }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {0, 48};
    }

private:
    QColor m_ink;
    bool m_square;
};

// Builds the list with the delegate above. `ink` and `square` choose between the planted pale text
// and the clean row with its flag; the names must be Latin-1.
QWidget *insetList(QColor ink, bool square, std::initializer_list<const char *> names)
{
    QWidget *root = screen(Qt::white);
    auto *list = new QListWidget(root);
    list->setObjectName(kPlanted);
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(QStringLiteral("QListWidget { background: white; border: none; }"));
    // setItemDelegate() does not take ownership, so the list is also made the delegate's parent
    // and deletes it.
    list->setItemDelegate(new InsetRowDelegate(ink, square, list));
    for (const char *name : names)
        list->addItem(QString::fromLatin1(name));
    list->setGeometry(0, 20, 320, 120);
    return root;
}

// A control that paints its icon and text itself, named for assistive tools as the app's
// painted controls are.
class PaintedCell final : public QWidget {
public:
    // `icon` 0 stands for no icon. With an empty `text` the cell draws only the ring and acts as a
    // radio mark, the way radioRow() uses it.
    PaintedCell(char32_t icon, QString text, QWidget *parent)
        : QWidget(parent)
        , m_icon(icon)
        , m_text(std::move(text))
    {
        // The class keeps its text in a private member and has no property for it, so this
        // accessible text is what tells a check which words the pixels should show. The lambda
        // reads m_text each time it is asked.
        toolkit::setAccessibleText(this, QAccessible::Button, [this]() { return m_text; });
        resize(160, 48);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (m_icon)
            toolkit::paintMaterialIcon(p, QRectF(8, 12, 24, 24), m_icon, Qt::black);
        if (m_text.isEmpty()) {
            // A radio mark off: the same ring the painter draws for a code point it lacks.
            toolkit::paintMaterialIcon(p, QRectF(rect()), 0, Qt::black);
            return;
        }
        QFont f = font();
        f.setPixelSize(15);
        p.setFont(f);
        p.setPen(Qt::black);
        // With an icon, which ends at x 32, the text starts at 40; without one it starts at 8.
        p.drawText(rect().adjusted(m_icon ? 40 : 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   m_text);
    }

private:
    char32_t m_icon;
    QString m_text;
};

// A push button that paints its own text and has no meta-object of its own, as the ad's
// close control: Qt's text and icon are empty, the name is its accessible text.
class PaintedPushButton final : public QPushButton {
public:
    // QPushButton's own text stays empty on purpose: the words go to m_text and the accessible
    // text only, so a check that asks text() would take this button for an empty one.
    PaintedPushButton(QString text, QWidget *parent)
        : QPushButton(parent)
        , m_text(std::move(text))
    {
        toolkit::setAccessibleText(this, QAccessible::Button, [this]() { return m_text; });
        resize(56, 28);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Alpha 153 of 255 is 60 % black, which gives #666666 on a white screen. White text on it
        // has a ratio of about 5.7, enough for small text, so the button brings no contrast fault
        // of its own.
        p.setBrush(QColor(0, 0, 0, 153));
        p.drawRoundedRect(QRectF(rect()), 14, 14);
        QFont f = font();
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// A push button of a class of its own, without a meta-object, that leaves its drawing to
// Qt's button.
class PlainPushButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Only the size hint is overridden and painting stays with Qt. An empty text() therefore means
    // that nothing is written on the button, which is not so for PaintedPushButton.
    QSize sizeHint() const override { return {96, 32}; }
};

// A card that paints a picture it read by a path relative to the working directory, and
// draws without it when it came back null.
class RelativePictureCard final : public QWidget {
public:
    explicit RelativePictureCard(QWidget *parent)
        : QWidget(parent)
        , m_picture(QStringLiteral("assets/images/themes/default/no_such_badge.png"))
    {
        toolkit::setAccessibleText(this, QAccessible::Button,
                                   []() { return QStringLiteral("Premium"); });
        resize(160, 48);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The null picture is passed over in silence. The text starts at x 48 in either case, so
        // all the screen shows of the loss is a blank square to its left.
        if (!m_picture.isNull())
            p.drawPixmap(QRect(8, 8, 32, 32), m_picture);
        QFont f = font();
        f.setPixelSize(15);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(rect().adjusted(48, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Premium"));
    }

private:
    QPixmap m_picture;
};

// An image whose path the assets cannot give.
QCoro::Task<std::optional<QString>> noImagePath()
{
    // Gives futureAssetImage() the case of an asset that has no path. What is shown then depends
    // on the fallback passed beside it: none in one row, the error badge in another.
    co_return std::nullopt;
}

// A row that paints its radio mark in a part of its own, named as a radio button.
QWidget *radioRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    // The radio role sits on the row while the ring is drawn by its child, so a check that meets
    // the ring has to look at the ancestors to learn that it is a radio mark.
    toolkit::setAccessibleText(row, QAccessible::RadioButton,
                               []() { return QStringLiteral("Global"); });
    row->setGeometry(0, 0, 200, 40);
    auto *mark = new PaintedCell(0, QString(), row);
    mark->setGeometry(8, 8, 24, 24);
    return row;
}

// `language` picks the tables the screen is judged by. `names` has a default so that rows without
// a user name can leave it out.
struct Row {
    const char *name;
    QString language;
    std::function<QWidget *()> build;
    QString expected;       // the one check it must fail, empty: none
    QStringList names = {}; // names the screen shows as they are (the signed-in user's)
};

// GoogleTest prints the parameter of a failing test with this; without it the output would be the
// raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const Row &row)
{
    return os << row.name;
}

// The rows are grouped by the check they must fail, with the clean screens towards the end, many
// of them the counterpart of a planted row. The builders run inside the tests, since the table is
// filled before main, when no widget can be made.
const Row kRows[] = {
    // --- contrast ---
    {"white_on_white", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // White on white leaves no ink in the grab, so this fault can be found only from the text
         // the label says it has.
         planted(
             label(root, tableText(QStringLiteral("en"), QStringLiteral("check_in")), Qt::white))
             ->move(20, 20);
         return root;
     },
     QStringLiteral("contrast")},
    {"yellow_on_white", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // The yellow has a ratio of about 1.7 on white, too low for text of any size.
         planted(label(root, tableText(QStringLiteral("en"), QStringLiteral("checked_in_title")),
                       QColor(0xFB, 0xC0, 0x2D), 18))
             ->move(20, 20);
         return root;
     },
     QStringLiteral("contrast")},
    {"black_on_navy", QStringLiteral("en"),
     [] {
         QWidget *root = screen(QColor(0x00, 0x00, 0x80));
         // Black on navy comes to about 1.3. It guards against a check that takes black for
         // readable without reading what lies behind it.
         planted(label(root, QStringLiteral("Points history"), Qt::black))->move(20, 20);
         return root;
     },
     QStringLiteral("contrast")},
    {"style_sheet_grey_over_a_black_palette", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         QLabel *l = planted(label(root, QStringLiteral("0 B"), Qt::black, 12));
         // The style sheet wins over the palette when the label paints. The palette's black would
         // score 21, while the grey that is drawn has about 2.7.
         l->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
         l->move(20, 20);
         return root;
     },
     QStringLiteral("contrast")},
    {"rich_text_grey_at_4_0_over_a_black_palette", QStringLiteral("en"),
     [] {
         // Ink enough to read its own colour: the palette's black is not what was drawn.
         QWidget *root = screen(Qt::white);
         // At 14 px a ratio of 4.0 is too low, though large text passes at 3.2 in a row further
         // down. The colour stands only in the markup, so neither the palette nor a style sheet
         // gives it away.
         planted(
             label(root,
                   QStringLiteral("<span style=\"color: %1\">Search or type a web address</span>")
                       .arg(greyAt(4.0).name()),
                   Qt::black, 14))
             ->move(20, 20);
         return root;
     },
     QStringLiteral("contrast")},
    {"thin_glyph_in_a_grey_below_its_need", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // A single 12 px glyph has hardly a pixel that its stroke covers whole, so its blends
         // look paler than the pen. This row must still fail at 3.6, and its counterpart
         // thin_small_glyphs_at_4_6 must pass.
         planted(label(root, QStringLiteral("0"), greyAt(3.6), 12))->move(20, 20);
         return root;
     },
     QStringLiteral("contrast")},
    {"white_button_text_on_white_button", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *b = new toolkit::StyledButton(QStringLiteral("Switch"), root);
         b->setObjectName(kPlanted);
         toolkit::ButtonStyle st;
         // The two colours come from functions of the button's state, here the same for each
         // state: white on #F8F8F8, a ratio of barely 1.1.
         st.fill = [](toolkit::ButtonStates) { return QColor(0xF8, 0xF8, 0xF8); };
         st.foreground = [](toolkit::ButtonStates) { return QColor(Qt::white); };
         b->setButtonStyle(st);
         b->setGeometry(20, 20, 160, 40);
         return root;
     },
     QStringLiteral("contrast")},
    {"white_hint_in_a_white_field", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *edit = new QLineEdit(root);
         edit->setObjectName(kPlanted);
         edit->setPlaceholderText(QStringLiteral("Search or type a web address"));
         edit->setFrame(false);
         QPalette pal = edit->palette();
         pal.setColor(QPalette::Base, Qt::white);
         // The field holds no text, so its placeholder is what the user reads and what has to be
         // judged. Its colour has a palette role of its own, apart from the normal text's.
         pal.setColor(QPalette::PlaceholderText, QColor(0xF5, 0xF5, 0xF5));
         edit->setPalette(pal);
         edit->setGeometry(20, 20, 280, 36);
         return root;
     },
     QStringLiteral("contrast")},
    {"yellow_tab_on_white", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *tabs = new QTabBar(root);
         tabs->setObjectName(kPlanted);
         // The line under the tabs is switched off, so that the pale label is the one thing drawn
         // beside the background.
         tabs->setDrawBase(false);
         tabs->addTab(QStringLiteral("Featured"));
         tabs->setStyleSheet(QStringLiteral("QTabBar::tab { color: #F8B500; background: white; "
                                            "border: none; padding: 8px 16px; }"));
         tabs->setGeometry(20, 20, 200, 40);
         return root;
     },
     QStringLiteral("contrast")},
    {"grey_text_half_under_a_sheet", QStringLiteral("en"),
     [] {
         // Partly covered, from the side and from below: most of every glyph row still shows.
         QWidget *root = screen(Qt::white);
         QLabel *l = planted(
             label(root, QStringLiteral("No location selected"), QColor(0xCD, 0xCD, 0xCE), 24));
         l->move(10, 100);
         auto *sheet = new QWidget(root);
         sheet->setAutoFillBackground(true);
         // The sheet starts at four fifths of the label's width, so only the last fifth is hidden.
         // What runs past the window's right edge is simply cut off.
         sheet->setGeometry(l->x() + l->width() * 4 / 5, 0, 320, 240);
         auto *bar = new QWidget(root);
         bar->setAutoFillBackground(true);
         // Hides the label's lowest 4 rows only. Enough of the pale text is left to be judged,
         // while in text_mostly_under_a_bar just the top 6 rows remain and no fault is expected.
         bar->setGeometry(0, l->y() + l->height() - 4, 320, 60);
         return root;
     },
     QStringLiteral("contrast")},
    // The cell of a delegate of its own is read whole: a text 70 px in is no text box of
    // the style's, and a short one leaves the style's box blank.
    {"own_delegate_pale_text", QStringLiteral("en"),
     [] { return insetList(QColor(0xC8, 0xC8, 0xC8), false, {"United States"}); },
     QStringLiteral("contrast")},
    {"table_black_on_navy", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *list = new QListWidget(root);
         list->setObjectName(kPlanted);
         // The text belongs to an item of the list and not to a widget, so the row has to be found
         // through the list, and both its colours come from the style sheet.
         list->setStyleSheet(
             QStringLiteral("QListWidget { background: #000080; color: black; border: none; }"));
         list->addItem(QStringLiteral("Points earned"));
         list->setGeometry(20, 20, 280, 100);
         return root;
     },
     QStringLiteral("contrast")},
    // --- clipped ---
    {"cut_by_fixed_width", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         QLabel *l = planted(label(root, QStringLiteral("Get Needle Domain"), Qt::black));
         // Set after label() has sized the widget to its text, so only the width shrinks. QLabel
         // cuts such a text at its edge without an ellipsis.
         l->setFixedWidth(60);
         l->move(20, 20);
         return root;
     },
     QStringLiteral("clipped")},
    {"wrapped_cut_in_height", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         QLabel *l = planted(label(
             root,
             QStringLiteral(
                 "Native Device UUID / md5 of the device the app runs on, as the service knows it"),
             Qt::black, 14));
         l->setWordWrap(true);
         // 40 px of height hold about two lines at 14 px, and this text needs more at a width of
         // 160. Each line fits in width, so only the height tells that the end is lost.
         l->setGeometry(20, 20, 160, 40);
         return root;
     },
     QStringLiteral("clipped")},
    {"cut_by_parent", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *cell = new QWidget(root);
         cell->setGeometry(20, 20, 100, 44);
         // The label has its full size, but it starts at x 70 in a cell 100 wide. The cell clips
         // it after 30 px, so comparing the label with its own text would find nothing.
         planted(label(cell, QStringLiteral("Share"), Qt::black))->move(70, 10);
         return root;
     },
     QStringLiteral("clipped")},
    {"button_cut_by_window", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *b = new QPushButton(QStringLiteral("Get Needle Domain"), root);
         b->setObjectName(kPlanted);
         // The button reaches x 400 on a screen 320 wide. Its text is centred on x 280 and so runs
         // over the window's edge, though it fits the button.
         b->setGeometry(160, 20, 240, 40);
         return root;
     },
     QStringLiteral("clipped")},
    {"drop_down_cut", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *combo = new QComboBox(root);
         combo->setObjectName(kPlanted);
         combo->addItem(QStringLiteral("Domain suffix match"));
         // The 90 px have to hold the drop-down arrow as well, so the text gets even less than the
         // box's width.
         combo->setGeometry(20, 20, 90, 32);
         return root;
     },
     QStringLiteral("clipped")},
    {"elided_without_tool_tip", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // The label is as wide as its text, so no measure shows a cut. The ellipsis alone does,
         // with neither tool tip nor accessible name to give the whole text; elided_on_purpose has
         // both.
         planted(label(root, QStringLiteral("My poi") + QChar(0x2026), Qt::black))->move(20, 20);
         return root;
     },
     QStringLiteral("clipped")},
    // --- overlap ---
    {"two_labels_overlap", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         label(root, QStringLiteral("Time left"), Qt::black)->move(20, 20);
         // The second label starts inside the first one's box. It was made later and so lies on
         // top, and the fault is expected on it.
         planted(label(root, QStringLiteral("29+ days"), Qt::black))->move(40, 24);
         return root;
     },
     QStringLiteral("overlap")},
    {"laid_out_rows_overlap", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // Two rows a layout gives one place: squeezed rows drawn over one another.
         auto *grid = new QGridLayout(root);
         int shift = 0;
         for (const char *text : {"Top sites", "Time left 29+ days"}) {
             auto *row = new QWidget;
             auto *line = new QHBoxLayout(row);
             line->setContentsMargins(shift, shift, 0, 0);
             line->addWidget(label(nullptr, QString::fromLatin1(text), Qt::black), 0,
                             Qt::AlignTop | Qt::AlignLeft);
             // Both rows go into cell (0, 0), and the layout gives each of them the whole cell.
             // The margins grow from 0 to 8, so the second text is drawn 8 px right of and below
             // the first.
             grid->addWidget(row, 0, 0);
             shift += 8;
         }
         // findChildren() lists the children in the order they were added, so the last label is
         // the one of the second row, which is drawn on top.
         root->findChildren<QLabel *>().last()->setObjectName(kPlanted);
         return root;
     },
     QStringLiteral("overlap")},
    {"close_control_over_the_text", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         label(root, QStringLiteral("You have the latest version"), Qt::black)->move(20, 20);
         auto *close = new toolkit::StyledButton(QString(), root);
         close->setObjectName(kPlanted);
         // The control has an icon and no text. With 4 px of padding around 24 px it fills its 32
         // px box, which lies over the middle of the label from x 150 to 182.
         close->setIconCodePoint(0xE16A, 24);
         toolkit::ButtonStyle st;
         st.padding = QMargins(4, 4, 4, 4);
         close->setButtonStyle(st);
         close->setGeometry(150, 14, 32, 32);
         return root;
     },
     QStringLiteral("overlap")},
    // --- key ---
    {"translation_key", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // The text is itself a key of the English table, the sign of a lookup that gave back its
         // own argument.
         planted(label(root, QStringLiteral("checked_in_title"), Qt::black))->move(20, 20);
         return root;
     },
     QStringLiteral("key")},
    {"key_shaped_word", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // Here the key is in capitals and stands inside a sentence, so comparing the whole text
         // with the keys would miss it.
         planted(label(root, QStringLiteral("Plan: PLAN_STATUS_EXPIRED"), Qt::black))->move(20, 20);
         return root;
     },
     QStringLiteral("key")},
    {"key_shaped_word_beside_the_user_name",
     QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // This word has the shape of a key too, but the row lists it under `names`. The label
         // below must still be reported: an allowed name excuses itself, not the rest of the
         // screen.
         label(root, QStringLiteral("Hello, vip_tester"), Qt::black)->move(20, 20);
         planted(label(root, QStringLiteral("Plan: plan_level_unknown"), Qt::black))->move(20, 60);
         return root;
     },
     QStringLiteral("key"),
     {QStringLiteral("vip_tester")}},
    {"format_placeholder", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // The pattern of a time was left where the time itself should be.
         planted(label(root, QStringLiteral("Pay within HH:MM:SS"), Qt::black))->move(20, 20);
         return root;
     },
     QStringLiteral("key")},
    {"unfilled_argument", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // A single pair of braces, unlike the {{text}} of the table's own strings; both kinds of
         // unfilled place have to be recognised.
         planted(label(root, QStringLiteral("Hello, {username}"), Qt::black))->move(20, 20);
         return root;
     },
     QStringLiteral("key")},
    // --- empty ---
    {"empty_button", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *b = new toolkit::StyledButton(QString(), root);
         b->setObjectName(kPlanted);
         toolkit::ButtonStyle st;
         // The button is filled in blue, so there is something to see in the grab, but no text or
         // icon says what it does.
         st.fill = [](toolkit::ButtonStates) { return QColor(0x1E, 0x88, 0xE5); };
         b->setButtonStyle(st);
         b->setGeometry(20, 20, 120, 40);
         return root;
     },
     QStringLiteral("empty")},
    {"qt_drawn_button_of_a_class_of_its_own_left_empty", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *b = new PlainPushButton(root);
         b->setObjectName(kPlanted);
         // The accessible text is empty as well. Were it not, the button could pass for one that
         // paints its words itself, as PaintedPushButton does.
         toolkit::setAccessibleText(b, QAccessible::Button, []() { return QString(); });
         b->setGeometry(20, 20, 96, 32);
         return root;
     },
     QStringLiteral("empty")},
    {"empty_title", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *l = new QLabel(root);
         // The label keeps this name instead of kPlanted, so the test asks only for an "empty"
         // fault and does not compare the widget.
         l->setObjectName(QStringLiteral("dialog_title"));
         l->setGeometry(20, 20, 200, 24);
         return root;
     },
     QStringLiteral("empty")},
    {"value_left_empty", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         const QString copied = tableText(QStringLiteral("en"), QStringLiteral("clipboard_copied"));
         // replace() changes the string it is called on, so each label works on a copy. This one
         // fills {{text}} with nothing, which leaves a sentence without its value; the one below
         // gets a value and must not be reported.
         planted(
             label(root, QString(copied).replace(QStringLiteral("{{text}}"), QString()), Qt::black))
             ->move(20, 20);
         label(root, QString(copied).replace(QStringLiteral("{{text}}"), QStringLiteral("AB12CD")),
               Qt::black)
             ->move(20, 60);
         return root;
     },
     QStringLiteral("empty")},
    {"snack_bar_value_left_empty", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white, {420, 720});
         auto *nav = new toolkit::Navigator(root);
         nav->setGeometry(root->rect());
         nav->setObjectName(QStringLiteral("navigator"));
         // The message is shown by the navigator's snack bars and not by a label of the row, so
         // the name is put on the object that shows it.
         nav->snackBars()->setObjectName(kPlanted);
         const QString copied = tableText(QStringLiteral("en"), QStringLiteral("clipboard_copied"));
         nav->snackBars()->showMessage(
             QString(copied).replace(QStringLiteral("{{text}}"), QString()));
         return root;
     },
     QStringLiteral("empty")},
    {"snack_bar_with_its_value", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white, {420, 720});
         auto *nav = new toolkit::Navigator(root);
         nav->setGeometry(root->rect());
         const QString copied = tableText(QStringLiteral("en"), QStringLiteral("clipboard_copied"));
         // The same message with its value filled in. The value is long and has no space to break
         // at, and still the bar must count as neither empty nor clipped.
         nav->snackBars()->showMessage(QString(copied).replace(
             QStringLiteral("{{text}}"), QStringLiteral("https://corvalen.example/download")));
         return root;
     },
     QString()},
    // --- image ---
    {"null_pixmap", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *l = new QLabel(root);
         l->setObjectName(kPlanted);
         // A relative path that resolves only in the bundle's folder.
         l->setPixmap(QPixmap(QStringLiteral("assets/images/plan_badge_vip.png")));
         l->setGeometry(20, 20, 48, 48);
         l->setFixedSize(48, 48);
         return root;
     },
     QStringLiteral("image")},
    {"icon_outside_table", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // The painter draws a ring for a code point it lacks. The grab is therefore not blank
         // here, and a search for missing ink alone would not find the fault.
         auto *icon = new toolkit::IconView(0xE5CD, 24, Qt::black, root);
         icon->setObjectName(kPlanted);
         icon->move(20, 20);
         return root;
     },
     QStringLiteral("image")},
    {"button_icon_outside_table", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *b = new toolkit::StyledButton(QString(), root);
         b->setObjectName(kPlanted);
         // The same with another such code point, set on a button: the icon is then drawn by the
         // button and there is no IconView to ask.
         b->setIconCodePoint(0xE5D5, 24);
         b->setGeometry(20, 20, 48, 48);
         return root;
     },
     QStringLiteral("image")},
    {"painted_icon_outside_table", QStringLiteral("en"),
     [] {
         // The cell's text is drawn as it should be, so the ring to its left is the single fault.
         // The widget gives out its name but not its icon, which leaves only the pixels to go by.
         QWidget *root = screen(Qt::white);
         (new PaintedCell(0xE5CD, QStringLiteral("Close"), root))->setObjectName(kPlanted);
         return root;
     },
     QStringLiteral("image")},
    {"app_image_without_picture_or_fallback", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // With neither a path nor a fallback widget the image has nothing to show.
         // app_image_showing_its_fallback passes the error badge instead and is clean.
         QWidget *image = corvalen::app::futureAssetImage(noImagePath(), nullptr);
         image->setParent(root);
         image->setObjectName(kPlanted);
         image->move(20, 20);
         return root;
     },
     QStringLiteral("image")},
    {"ring_in_a_row_that_is_no_radio", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // The same ring as in radioRow(), but no ancestor is named as a radio button, so here it
         // counts as an icon that is missing.
         auto *row = new QWidget(root);
         row->setGeometry(0, 0, 200, 40);
         (new PaintedCell(0, QString(), row))->setGeometry(8, 8, 24, 24);
         row->findChild<PaintedCell *>()->setObjectName(kPlanted);
         return root;
     },
     QStringLiteral("image")},
    {"blank_picture", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *l = new QLabel(root);
         l->setObjectName(kPlanted);
         // This pixmap is not null and has a size, so asking the label for its picture finds
         // nothing wrong; only the pixels show that it is blank.
         QPixmap blank(64, 64);
         blank.fill(Qt::transparent);
         l->setPixmap(blank);
         l->setGeometry(20, 20, 64, 64);
         return root;
     },
     QStringLiteral("image")},
    // --- language ---
    {"english_on_chinese_screen", QStringLiteral("zh_hans"),
     [] {
         QWidget *root = screen(Qt::white);
         // One text in the screen's own language stands beside the planted one, and the fault must
         // be found on the English label alone.
         label(root, tableText(QStringLiteral("zh_hans"), QStringLiteral("time_left")), Qt::black)
             ->move(20, 20);
         planted(
             label(root, tableText(QStringLiteral("en"), QStringLiteral("check_in")), Qt::black))
             ->move(20, 60);
         return root;
     },
     QStringLiteral("language")},
    {"chinese_on_english_screen", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // The reverse case: one Chinese label is enough on an English screen.
         planted(label(root, tableText(QStringLiteral("zh_hans"), QStringLiteral("check_in")),
                       Qt::black))
             ->move(20, 20);
         return root;
     },
     QStringLiteral("language")},

    {"picture_by_relative_path", QStringLiteral("en"),
     [] {
         // The card has no planted name, so only the kind of fault is compared.
         QWidget *root = screen(Qt::white);
         (new RelativePictureCard(root))->move(20, 20);
         return root;
     },
     QStringLiteral("image")},
    {"caption_in_an_8_px_font", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // A caption of a normal size comes first, so the fault has to name the 8 px one and no
         // other.
         label(root, tableText(QStringLiteral("en"), QStringLiteral("share")), Qt::black, 16)
             ->move(20, 20);
         planted(label(root, tableText(QStringLiteral("en"), QStringLiteral("time_left")),
                       Qt::black, 8))
             ->move(20, 60);
         return root;
     },
     QStringLiteral("small")},
    {"painted_badge_left_in_chinese", QStringLiteral("en"),
     [] {
         // The words are painted and known only through the accessible text, so the language check
         // has to read that as well as the text of labels.
         QWidget *root = screen(Qt::white);
         (new PaintedCell(0, tableText(QStringLiteral("zh_hans"), QStringLiteral("ad_label")),
                          root))
             ->move(20, 20);
         return root;
     },
     QStringLiteral("language")},
    {"painted_badge_left_in_english", QStringLiteral("zh_hans"),
     [] {
         // The opposite case on a Chinese screen, with a button whose text() is empty because it
         // paints its words itself.
         QWidget *root = screen(Qt::white);
         (new PaintedPushButton(tableText(QStringLiteral("en"), QStringLiteral("ad_label")), root))
             ->move(20, 20);
         return root;
     },
     QStringLiteral("language")},

    // --- clean screens ---
    {"elided_on_purpose", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         const QString whole = QStringLiteral("OpenStreetMap and other top sites");
         QLabel *l = label(root, whole, Qt::black);
         // Elided to 100 px, the same width the label gets below, so the shortened text fits. The
         // tool tip and the accessible name keep the whole text, and that makes the ellipsis
         // acceptable.
         l->setText(QFontMetrics(l->font()).elidedText(whole, Qt::ElideRight, 100));
         l->setToolTip(whole);
         l->setAccessibleName(whole);
         l->setGeometry(20, 20, 100, l->sizeHint().height());
         // A table text that ends in an ellipsis of its own.
         label(root, tableText(QStringLiteral("en"), QStringLiteral("connecting")), Qt::black)
             ->move(20, 60);
         return root;
     },
     QString()},
    {"large_text_at_3_2", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // 24 px, or 19 px in bold, counts as large text, for which a ratio of 3 is enough. The
         // same grey in a small regular font would fail the 4.5 asked there.
         label(root, QStringLiteral("Plan expired"), greyAt(3.2), 24)->move(20, 20);
         label(root, QStringLiteral("You have the latest version"), greyAt(3.2), 19, true)
             ->move(20, 70);
         return root;
     },
     QString()},
    {"thin_small_glyphs_at_4_6", QStringLiteral("en"),
     [] {
         // Single thin glyphs whose cores no pixel covers whole, in a grey just above 4.5:1.
         QWidget *root = screen(Qt::white);
         int x = 20;
         for (const char *text : {"0", "1", "l", "i", "7"}) {
             label(root, QString::fromLatin1(text), greyAt(4.6), 12)->move(x, 20);
             // 30 px from one glyph to the next keep the labels apart, so that no overlap is
             // reported.
             x += 30;
         }
         return root;
     },
     QString()},
    {"chinese_screen_with_brand_in_latin", QStringLiteral("zh_hans"),
     [] {
         QWidget *root = screen(Qt::white);
         // The app's name stays in Latin letters in every language, so this text from the English
         // table is no fault on a Chinese screen. The same goes for the "VPN" in front of Chinese
         // words below.
         label(root, tableText(QStringLiteral("en"), QStringLiteral("app_name_ruvo")), Qt::black,
               20, true)
             ->move(20, 20);
         label(root, tableText(QStringLiteral("zh_hans"), QStringLiteral("check_in")), Qt::black)
             ->move(20, 60);
         label(root,
               QStringLiteral("VPN ") +
                   tableText(QStringLiteral("zh_hans"), QStringLiteral("time_left")),
               Qt::black)
             ->move(20, 100);
         return root;
     },
     QString()},
    {"covered_by_an_overlay", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // White on white would fail if it could be seen. The sheet lies over the whole label, so
         // it must be left out, also when the sheet's title at the same place is checked for
         // overlaps.
         label(root, QStringLiteral("Hidden below"), Qt::white)->move(20, 20);
         auto *sheet = new QWidget(root);
         sheet->setAutoFillBackground(true);
         sheet->setGeometry(0, 0, 320, 120);
         label(sheet, QStringLiteral("Sheet title"), Qt::black)->move(20, 20);
         return root;
     },
     QString()},
    {"disabled_button_at_3_4", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         auto *b = new toolkit::StyledButton(QStringLiteral("Next"), root);
         toolkit::ButtonStyle st;
         st.foreground = [](toolkit::ButtonStates s) {
             // The grey of the disabled state would have a ratio of about 3.5 on white, too low
             // for a text of this size on an active button. Disabled controls are let off.
             return s.testFlag(toolkit::ButtonState::Disabled) ? QColor(0x7C, 0x8A, 0x9B)
                                                               : QColor(Qt::black);
         };
         b->setButtonStyle(st);
         b->setEnabled(false);
         b->setGeometry(20, 20, 160, 40);
         return root;
     },
     QString()},
    {"painted_cells_and_round_letters", QStringLiteral("en"),
     [] {
         // Round shapes that must not be taken for the ring of a missing icon: an icon that
         // exists, the letters O and o and the digit 0, and a radio button's own mark.
         QWidget *root = screen(Qt::white);
         (new PaintedCell(0xE593, QStringLiteral("Share"), root))->move(0, 0);
         (new PaintedCell(0, QStringLiteral("O o 0 OpenStreetMap"), root))->move(0, 60);
         auto *radio = new QRadioButton(QStringLiteral("English"), root);
         radio->setGeometry(0, 120, 160, 30);
         return root;
     },
     QString()},
    {"user_name_in_a_greeting",
     QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // The name appears inside a sentence and alone. Its underscore gives it the shape of a
         // key, and only the row's `names` make it acceptable.
         label(root, QStringLiteral("Hello, vip_tester"), Qt::black)->move(20, 20);
         label(root, QStringLiteral("vip_tester"), Qt::black)->move(20, 60);
         return root;
     },
     QString(),
     {QStringLiteral("vip_tester")}},
    {"language_named_in_its_own_words", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         label(root, tableText(QStringLiteral("en"), QStringLiteral("en")), Qt::black)
             ->move(20, 20);
         // Chinese on an English screen, which is allowed here because it is the language's own
         // name, as a list of languages shows it.
         label(root, tableText(QStringLiteral("zh_hans"), QStringLiteral("zh_hans")), Qt::black)
             ->move(20, 60);
         return root;
     },
     QString()},
    {"radio_row_mark", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // The counterpart of ring_in_a_row_that_is_no_radio: the same ring at the same place,
         // made legitimate by the role of the row around it.
         radioRow(root);
         return root;
     },
     QString()},
    {"text_mostly_under_a_bar", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         label(root, QStringLiteral("No location selected"), QColor(0xCD, 0xCD, 0xCE), 30)
             ->move(20, 180);
         auto *bar = new QWidget(root);
         bar->setAutoFillBackground(true);
         // The label starts at y 180 and the bar at 186, so 6 rows of its box are left, too few to
         // judge the pale grey by.
         bar->setGeometry(0, 186, 320, 54);
         return root;
     },
     QString()},
    {"disabled_icon_greyed_out", QStringLiteral("en"),
     [] {
         QWidget *root = screen(QColor(0xF2, 0xF2, 0xF7));
         auto *b = new toolkit::StyledButton(QString(), root);
         toolkit::ButtonStyle st;
         // About 1.7 against the background, far too faint for an active control; the button is
         // disabled, so neither a contrast nor an empty fault may come of it.
         st.foreground = [](toolkit::ButtonStates) { return QColor(0xBD, 0xBD, 0xBD); };
         b->setButtonStyle(st);
         b->setIconCodePoint(0xE092, 20);
         b->setEnabled(false);
         b->setGeometry(20, 20, 40, 40);
         return root;
     },
     QString()},
    {"app_image_showing_its_fallback", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white);
         // The fallback is drawn because the task gives no path, and a picture shown that way must
         // count as a picture.
         QWidget *image =
             corvalen::app::futureAssetImage(noImagePath(), corvalen::app::errorBadge());
         image->setParent(root);
         image->move(20, 20);
         return root;
     },
     QString()},
    {"long_list_scrolled_half_way", QStringLiteral("en"),
     [] {
         QWidget *root = screen(Qt::white, {420, 720});
         auto *list = new QListWidget(root);
         for (int i = 0; i < 500; ++i)
             list->addItem(QStringLiteral("Location %1").arg(i));
         list->setGeometry(0, 0, 420, 720);
         // Puts row 250 at the top, which leaves hundreds of rows outside the view on both sides.
         // These must not be reported as clipped, and the rows on show must be matched with their
         // own texts.
         list->scrollToItem(list->item(250), QAbstractItemView::PositionAtTop);
         return root;
     },
     QString()},
    {"own_delegate_text_after_a_flag", QStringLiteral("en"),
     [] {
         // The red box stands in the same cell as the text and must not be read as the text's ink.
         // "jp" is very short and starts 70 px in, so little of the cell has ink at all.
         return insetList(Qt::black, true, {"jp", "United States"});
     },
     QString()},
    {"painted_push_button_without_meta_object", QStringLiteral("zh_hans"),
     [] {
         QWidget *root = screen(Qt::white);
         (new PaintedPushButton(QStringLiteral("3秒"), root))->move(20, 20);
         (new PaintedPushButton(
              tableText(QStringLiteral("zh_hans"), QStringLiteral("accessible_close")), root))
             ->move(20, 60);
         return root;
     },
     QString()},
    {"text_sliver_left_by_an_overlay", QStringLiteral("en"),
     [] {
         // A white label on a navy bar, a white snack bar over all of it but its last rows.
         QWidget *root = screen(Qt::white);
         auto *bar = new QWidget(root);
         bar->setAutoFillBackground(true);
         QPalette navy = bar->palette();
         navy.setColor(QPalette::Window, QColor(0x0D, 0x47, 0xA1));
         bar->setPalette(navy);
         bar->setGeometry(0, 160, 320, 80);
         QLabel *home =
             label(bar, tableText(QStringLiteral("en"), QStringLiteral("home")), Qt::white, 14);
         // On the screen the label runs from y 200 to 230, and the snack bar ends at 206. The top
         // rows are hidden, and white letters on navy go on right below the white of the bar,
         // which must not be taken for their background.
         home->setGeometry(20, 40, 84, 30);
         home->setAlignment(Qt::AlignTop | Qt::AlignLeft);
         auto *snack = new QWidget(root);
         snack->setAutoFillBackground(true);
         snack->setGeometry(0, 160, 320, 46);
         label(snack, QStringLiteral("Language set"), Qt::black, 14)->move(12, 14);
         return root;
     },
     QString()},
    {"list_row_scrolled_partly_out", QStringLiteral("en"),
     [] {
         // The last row shows only the head of its text box, above the glyphs.
         QWidget *root = screen(Qt::white);
         auto *list = new QListWidget(root);
         list->setFrameShape(QFrame::NoFrame);
         list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
         QFont f = list->font();
         f.setPixelSize(16);
         list->setFont(f);
         for (const char *name :
              {"American Samoa", "Andorra", "Angola", "Anguilla", "Antarctica", "Argentina"}) {
             auto *item = new QListWidgetItem(QString::fromLatin1(name), list);
             item->setSizeHint(QSize(200, 30));
         }
         // Three whole rows of 30 px and 7 px of the fourth. The row is cut by scrolling and can
         // be scrolled into view, so it is not a clipped text.
         list->setGeometry(0, 0, 320, 3 * 30 + 7);
         return root;
     },
     QString()},
    {"painted_labels_under_a_snack_bar", QStringLiteral("en"),
     [] {
         // A snack bar over the navigation's painted entries but for their last rows.
         QWidget *root = screen(Qt::white);
         (new PaintedCell(0, tableText(QStringLiteral("en"), QStringLiteral("home")), root))
             ->move(0, 192);
         auto *snack = new QWidget(root);
         snack->setAutoFillBackground(true);
         // The cell runs from y 192 to 240 and its text is centred on 216, while the bar covers
         // 150 to 232. Only 8 rows of the cell are left, all of them below the text.
         snack->setGeometry(0, 150, 320, 82);
         return root;
     },
     QString()},
    {"plain_form", QStringLiteral("en"),
     [] {
         // One screen with nearly every kind of widget the checks read, all as they should be.
         // Widgets are made without a parent and get one from the layout.
         QWidget *root = screen(Qt::white, {420, 720});
         auto *column = new QVBoxLayout(root);
         QLabel *title = label(nullptr, QStringLiteral("Sign in"), Qt::black, 24, true);
         // A name like that of the planted empty title, but with a text, so the name alone must
         // not cause a fault.
         title->setObjectName(QStringLiteral("login_title"));
         column->addWidget(title);
         auto *edit = new QLineEdit;
         edit->setPlaceholderText(QStringLiteral("Email"));
         QPalette hint = edit->palette();
         // Set by hand to a grey of about 6.2 on white, so the hint's contrast does not depend on
         // the style's default.
         hint.setColor(QPalette::PlaceholderText, QColor(0x61, 0x61, 0x61));
         edit->setPalette(hint);
         column->addWidget(edit);
         auto *wrapped = label(
             nullptr,
             QStringLiteral("We send a code to this address. It stays valid for ten minutes."),
             Qt::black, 14);
         wrapped->setWordWrap(true);
         column->addWidget(wrapped);
         auto *icon = new toolkit::IconView(0xE16A, 24, Qt::black);
         column->addWidget(icon);
         auto *go = new toolkit::StyledButton(QStringLiteral("Sign in"));
         toolkit::ButtonStyle st;
         st.fill = [](toolkit::ButtonStates) { return QColor(0x0D, 0x47, 0xA1); };
         st.foreground = [](toolkit::ButtonStates) { return QColor(Qt::white); };
         go->setButtonStyle(st);
         column->addWidget(go);
         auto *list = new QListWidget;
         for (const char *name : {"Japan", "Singapore", "United States"})
             list->addItem(QString::fromLatin1(name));
         column->addWidget(list);
         // The tags must not be read as part of the text, and the bold and italic parts must not
         // count as cut because they differ from the plain font.
         auto *rich = new QLabel(QStringLiteral("<b>50 GB</b> left of <i>100 GB</i>"));
         column->addWidget(rich);
         auto *combo = new QComboBox;
         combo->addItem(QStringLiteral("Domain suffix"));
         column->addWidget(combo);
         auto *tabs = new QTabBar;
         tabs->addTab(QStringLiteral("Featured"));
         tabs->addTab(QStringLiteral("News"));
         column->addWidget(tabs);
         auto *page = new QTextBrowser;
         page->setHtml(
             QStringLiteral("<h2>Getting started</h2><p>Pick a location and press Connect.</p>"));
         column->addWidget(page);
         column->addStretch();
         return root;
     },
     QString()},
};

class ScreenCheckSelfTest : public ::testing::TestWithParam<Row> {};

// Shows the screen, lets Qt lay it out and paint it, and judges the grab. The caller keeps the
// root, so it can still ask it for the planted widget afterwards.
QList<Fault> checked(QWidget *root, const QString &language, const QStringList &names = {})
{
    root->show();
    QApplication::processEvents();
    // A copy, because tables() hands out one object shared by all tests: a name added there would
    // excuse the same word in every later row.
    Expectations expect = tables(language);
    for (const QString &name : names)
        expect.names.insert(name);
    return checkScreen(root, root->grab().toImage(), expect);
}

TEST_P(ScreenCheckSelfTest, FindsExactlyThePlantedFault)
{
    const Row &row = GetParam();
    std::unique_ptr<QWidget> root(row.build());
    const QList<Fault> faults = checked(root.get(), row.language, row.names);
    std::string all;
    for (const Fault &f : faults)
        all += describe(f).toStdString() + "\n";
    if (row.expected.isEmpty()) {
        EXPECT_TRUE(faults.isEmpty()) << all;
        return;
    }
    // Ends the test here, since the lines below read faults[0]. More than one fault is a failure
    // too, even if the planted one is among them.
    ASSERT_EQ(faults.size(), 1) << all;
    EXPECT_EQ(faults[0].check, row.expected) << all;
    // Rows without a planted name, such as empty_title, skip this comparison; for the others the
    // fault must name the right widget.
    if (root->findChild<QWidget *>(kPlanted)) {
        EXPECT_TRUE(faults[0].widget.endsWith(kPlanted)) << all;
    }
    EXPECT_FALSE(faults[0].detail.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, ScreenCheckSelfTest, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// The contrast fault carries the numbers: the ratio read and the one needed.
TEST(ScreenCheckNumbers, ContrastNamesRatioAndNeed)
{
    std::unique_ptr<QWidget> root(screen(Qt::white));
    label(root.get(), QStringLiteral("Plan expired"), QColor(0xFB, 0xC0, 0x2D), 16)->move(20, 20);
    const QList<Fault> faults = checked(root.get(), QStringLiteral("en"));
    ASSERT_EQ(faults.size(), 1);
    const qreal ratio = toolkit::contrastRatio(QColor(0xFB, 0xC0, 0x2D), Qt::white);
    // The expected ratio is worked out from the pen's colour, about 1.66, while the check reads
    // the drawn pixels. Agreement to two decimals means that it found the full ink and not a blend
    // at a glyph's edge.
    EXPECT_TRUE(faults[0].detail.contains(QString::number(ratio, 'f', 2)))
        << faults[0].detail.toStdString();
    // 16 px in a regular weight is not large text, so the higher need applies.
    EXPECT_TRUE(faults[0].detail.contains(QStringLiteral("needs 4.5")))
        << faults[0].detail.toStdString();
}

// A screen of the app's size with a few dozen texts is judged well within the time a
// screen may take, grab included.
TEST(ScreenCheckSpeed, FullScreenWithinFiftyMilliseconds)
{
    std::unique_ptr<QWidget> root(screen(Qt::white, {420, 720}));
    auto *column = new QVBoxLayout(root.get());
    column->setSpacing(2);
    // 24 rows with a label and a button each make 48 texts and 24 icons.
    for (int i = 0; i < 24; ++i) {
        auto *row = new QHBoxLayout;
        row->addWidget(label(nullptr, QStringLiteral("Setting number %1").arg(i), Qt::black, 14));
        auto *b = new toolkit::StyledButton(QStringLiteral("Open"));
        b->setIconCodePoint(0xE15F, 18);
        row->addWidget(b);
        column->addLayout(row);
    }
    root->show();
    QApplication::processEvents();
    // The thread's own processor time: other work on a shared machine does not count.
    auto cpuMs = []() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        // Whole milliseconds, rounded down, so a measured time can be off by one, which is little
        // beside the limit of 50.
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    // The best of five runs counts. The first may also have to read the translation tables and
    // fill Qt's font caches, which says nothing about the cost of a further screen.
    qint64 best = std::numeric_limits<qint64>::max();
    QList<Fault> faults;
    for (int i = 0; i < 5; ++i) {
        const qint64 start = cpuMs();
        faults = checkScreen(root.get(), root->grab().toImage(), tables(QStringLiteral("en")));
        best = std::min(best, cpuMs() - start);
    }
    std::string all;
    for (const Fault &f : faults)
        all += describe(f).toStdString() + "\n";
    // A slow or quick run proves little if the screen is judged wrongly, so the last run must also
    // be free of faults.
    EXPECT_TRUE(faults.isEmpty()) << all;
    EXPECT_LT(best, 50) << "ms per screen";
    std::cout << "grab and checks: " << best << " ms\n";
}

// Each grab on the sheet at its place, under its caption; the sheet written whole.
TEST(ContactSheetTest, TilesEveryGrabAndSavesAtomically)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ContactSheet sheet;
    const QList<QColor> colours{QColor(200, 30, 30), QColor(30, 160, 30), QColor(30, 30, 200)};
    for (const QColor &c : colours) {
        QImage grab(420, 720, QImage::Format_RGB32);
        grab.fill(c);
        sheet.add(grab, QStringLiteral("home · signed out"));
    }
    EXPECT_EQ(sheet.size(), 3);
    // The folder "sheets" does not exist yet, so save() has to make it.
    const QString path = dir.path() + QStringLiteral("/sheets/en.png");
    ASSERT_TRUE(sheet.save(path));
    const QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    // Three thumbnails side by side: each shows its grab's colour somewhere on the sheet,
    // in left-to-right order.
    int lastX = -1;
    // Looks along row 40 for the first pixel of exactly the grab's colour. This works because a
    // plain colour survives both the scaling and the PNG unchanged; each must lie further right
    // than the one before.
    for (const QColor &c : colours) {
        int found = -1;
        for (int x = 0; x < saved.width() && found < 0; ++x)
            if (saved.pixelColor(x, 40) == c)
                found = x;
        ASSERT_GE(found, 0) << c.name().toStdString();
        EXPECT_GT(found, lastX);
        lastX = found;
    }
    // No temporary file may stay behind beside the finished sheet.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
    // A folder that cannot be made: no sheet, and false.
    EXPECT_FALSE(sheet.save(QStringLiteral("/proc/no-such/sheet.png")));
}

// Beside the sheet, each grab whole (at its device pixels) under its number and caption, so
// that a person can read what the thumbnail cannot show; a grab of an earlier run is gone.
TEST(ContactSheetTest, KeepsEachGrabAtFullSizeBesideTheSheet)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // save() keeps the whole grabs in a folder named as the sheet without its ".png", so this is
    // where "corvalen_en.png" will put them.
    const QString folder = dir.path() + QStringLiteral("/corvalen_en");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QImage stale(10, 10, QImage::Format_RGB32);
        stale.fill(Qt::black);
        // The stale file has the same form of name as the grabs, a number and a caption. Its
        // number is higher than any used below, so the new files cannot just overwrite it.
        ASSERT_TRUE(stale.save(folder + QStringLiteral("/099 gone.png")));
    }
    ContactSheet sheet;
    const QList<QColor> colours{QColor(200, 30, 30), QColor(30, 160, 30)};
    const QStringList captions{QStringLiteral("route:home · VIP"),
                               QStringLiteral("dialog:a/b · signed out")};
    for (int i = 0; i < colours.size(); ++i) {
        // A grab at 1.5x: 630 x 1080 device pixels.
        QImage grab(630, 1080, QImage::Format_RGB32);
        grab.fill(colours[i]);
        // With this ratio the grab stands for a screen of 420 x 720, and the file must keep the
        // 630 x 1080 pixels nonetheless.
        grab.setDevicePixelRatio(1.5);
        sheet.add(grab, captions[i]);
    }
    ASSERT_TRUE(sheet.save(dir.path() + QStringLiteral("/corvalen_en.png")));
    // Sorted by name, which is also the order of adding, thanks to the number of three digits in
    // front.
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(u',').toStdString();
    // Numbers start at 1. The colon and the slash become underscores, as a slash would otherwise
    // point into another folder, while spaces and the middle dot stay.
    EXPECT_EQ(files[0], QStringLiteral("001 route_home · VIP.png"));
    EXPECT_EQ(files[1], QStringLiteral("002 dialog_a_b · signed out.png"));
    for (int i = 0; i < colours.size(); ++i) {
        const QImage whole(folder + QLatin1Char('/') + files[i]);
        // The full device size shows that the grab was saved unscaled, and the colour at its
        // centre that each file holds its own grab.
        EXPECT_EQ(whole.size(), QSize(630, 1080));
        EXPECT_EQ(whole.pixelColor(315, 540), colours[i]);
    }
}

} // namespace
