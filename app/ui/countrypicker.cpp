/*
 * Shows a search field over a list of rows and closes with the code of the row the user picks. The
 * language constructor turns the known countries into entries and delegates to the entries
 * constructor, which builds the widgets and fills the list. For each row it also stores folded
 * search texts in m_folded and m_keys, and all three are addressed by the same row number. Typing
 * runs applyFilter, which hides rows and never removes them, so those numbers stay valid.
 */
#include "app/ui/countrypicker.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/foundation/countrynames.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

namespace {

constexpr char32_t kCountrySearchIcon = 0xE567;
constexpr int kCountrySheetRadius = 20;

// Stored texts and the typed query must both pass through here, because the name and key
// comparisons in applyFilter are case-sensitive: "GERMANY" and "Germany" both become "germany".
QString countryFold(const QString &text)
{
    return text.toCaseFolded();
}

QList<CountryPickerEntry> countryPickerAll(const QString &language)
{
    QList<CountryPickerEntry> out;
    const QList<CountryName> &names = countryNames(language);
    out.reserve(names.size());
    // The search keys stay empty, so rows built from a language are found by name or code alone.
    for (const CountryName &c : names)
        out.append({c.code, c.name, {}});
    return out;
}

} // namespace

CountryPickerSheet::CountryPickerSheet(const QString &language, QWidget *parent)
    : CountryPickerSheet(countryPickerAll(language), parent)
{}

CountryPickerSheet::CountryPickerSheet(const QList<CountryPickerEntry> &entries, QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("country_picker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16 + 8, 16, 8);
    column->setSpacing(8);

    // Over the app's dark input and list styles: black on the white sheet. The search
    // box's outline: radius 4, 1 wide, FF8C98A8 at 20 %.
    setStyleSheet(QStringLiteral(
        "#country_search_box { border: 1px solid rgba(140, 152, 168, 51); border-radius: 4px;"
        " background: transparent; }"
        "#country_search { background: transparent; color: black; border: none; padding: 4px 0;"
        " font-size: 18px; }"
        "#country_search:focus { border: none; padding: 4px 0; }"
        "#country_list { background-color: white; color: black; border: none; outline: 0; }"
        "#country_list::item { padding: 0 10px; color: black; }"
        "#country_list::item:selected, #country_list::item:hover { background-color: rgba(0, 0, 0, "
        "18);"
        " color: black; }"));
    auto *field = new QWidget(this);
    field->setObjectName(QStringLiteral("country_search_box"));
    // Has Qt draw the style sheet's outline on this plain QWidget.
    field->setAttribute(Qt::WA_StyledBackground);
    auto *fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(10, 4, 10, 4);
    fieldRow->setSpacing(8);
    // The outline's grey, dark enough to show on the white sheet (3:1 for an icon).
    auto *icon = new toolkit::IconView(
        kCountrySearchIcon, 24, readableOn(QColor::fromRgba(0xFF8C98A8), Qt::white, 3.3), field);
    icon->setObjectName(QStringLiteral("country_search_icon"));
    fieldRow->addWidget(icon);
    m_search = new QLineEdit(field);
    m_search->setObjectName(QStringLiteral("country_search"));
    m_search->setFrame(false);
    m_search->setPlaceholderText(translate(QStringLiteral("search_label")));
    m_search->setAccessibleName(m_search->placeholderText());
    m_search->setClearButtonEnabled(true);
    QFont searchFont;
    searchFont.setFamilies(appFontFamilies());
    searchFont.setPixelSize(18);
    m_search->setFont(searchFont);
    QPalette sp = m_search->palette();
    sp.setColor(QPalette::Text, Qt::black);
    sp.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(sp);
    fieldRow->addWidget(m_search, 1);
    column->addWidget(field);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("country_list"));
    m_list->setAccessibleName(translate(QStringLiteral("country_title")));
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row and reuse the result, which holds because the rows below share
    // one size hint. A row with another height would need this switched off.
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont listFont;
    listFont.setFamilies(appFontFamilies());
    listFont.setPixelSize(16);
    m_list->setFont(listFont);
    QPalette lp = m_list->palette();
    lp.setColor(QPalette::Text, Qt::black);
    lp.setColor(QPalette::Base, Qt::white);
    m_list->setPalette(lp);
    // Row i of the list, m_folded[i] and m_keys[i] describe the same entry. Sorting the list or
    // inserting rows elsewhere would break the filter.
    m_folded.reserve(entries.size());
    m_keys.reserve(entries.size());
    for (const CountryPickerEntry &c : entries) {
        // Passing the list as parent appends the item and gives the list ownership of it.
        auto *item = new QListWidgetItem(c.name, m_list);
        item->setData(Qt::UserRole, c.code);
        if (!c.searchKeys.isEmpty())
            item->setData(Qt::UserRole + 1, c.searchKeys);
        // Only the height matters, as the rows of a vertical list take the view's width.
        item->setSizeHint(QSize(0, 44));
        m_folded.append(countryFold(c.name));
        QStringList keys;
        for (const QString &key : c.searchKeys)
            keys.append(countryFold(key));
        // Appended even when there are no keys, so that the index keeps step with the rows.
        m_keys.append(std::move(keys));
    }
    column->addWidget(m_list, 1);

    connect(m_search, &QLineEdit::textChanged, this, &CountryPickerSheet::applyFilter);
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { choose(item->data(Qt::UserRole).toString()); });
    // Activation covers the Enter key, which sends no click.
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { choose(item->data(Qt::UserRole).toString()); });
    setMinimumHeight(240);
}

QStringList CountryPickerSheet::visibleCodes() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        if (!m_list->item(i)->isHidden())
            out << m_list->item(i)->data(Qt::UserRole).toString();
    return out;
}

void CountryPickerSheet::applyFilter(const QString &text)
{
    // Surrounding spaces don't count, so a query of nothing but spaces shows the whole list again.
    const QString query = countryFold(text.trimmed());
    // Repainting is held back until the loop has settled all rows, so the list is redrawn once and
    // not row by row.
    m_list->setUpdatesEnabled(false);
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        // A row matches on any part of its name, on its whole code or on the start of a key. Take
        // the code DE, the name Germany and the key "+49": "man" matches the name, "de" the code
        // and "+4" the key, while "d" and "49" match nothing.
        const bool match =
            query.isEmpty() || m_folded.at(i).contains(query) ||
            item->data(Qt::UserRole).toString().compare(query, Qt::CaseInsensitive) == 0 ||
            std::any_of(m_keys.at(i).cbegin(), m_keys.at(i).cend(),
                        [&query](const QString &key) { return key.startsWith(query); });
        item->setHidden(!match);
    }
    m_list->setUpdatesEnabled(true);
}

void CountryPickerSheet::choose(const QString &code)
{
    closeRoute(code);
}

// The path runs 20 past the bottom of the widget, so its lower rounded corners fall outside and
// are clipped. A sheet 400 high is filled with a shape 420 high.
void CountryPickerSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath sheet;
    const QRectF r = rect();
    // Rounded top corners only: the sheet stands on the bottom edge.
    sheet.addRoundedRect(r.adjusted(0, 0, 0, kCountrySheetRadius), kCountrySheetRadius,
                         kCountrySheetRadius);
    p.fillPath(sheet, Qt::white);
}

} // namespace corvalen::app
