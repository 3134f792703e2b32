#include "app/shell/countrypage.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScroller>
#include <QVBoxLayout>

#include "app/connection/state/countrystate.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/countrynames.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/shell/menusection.h"
#include "app/shell/settingspage.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

const QString kCountryPlaceholder = QStringLiteral("{{country}}");
constexpr QRgb kCountryWarning = 0xFFFBC02D;
constexpr char32_t kCountryWarningIcon = 0xE33C;
constexpr char32_t kCountrySearchIcon = 0xE567;
constexpr int kCountrySheetRadius = 20;

QString countryLanguageOf(const LocaleModel *locale)
{
    return locale ? locale->currentLanguage() : TranslationStore::shared().currentLanguage();
}

QString countryFold(const QString &text)
{
    return text.toCaseFolded();
}

} // namespace

QString countryDisplayName(const LocaleModel *locale)
{
    const QString name = countryNameOf(countryState().chosenCode(), countryLanguageOf(locale));
    return name.isEmpty() ? translate(QStringLiteral("not_applicable")) : name;
}

QList<CountryTextSpan> insertCountryName(const QString &message, const QString &countryName)
{
    QList<CountryTextSpan> out;
    const QStringList parts = message.split(kCountryPlaceholder);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0 && !countryName.isEmpty())
            out.append({countryName, true});
        if (!parts[i].isEmpty())
            out.append({parts[i], false});
    }
    return out;
}

QString countrySpansHtml(const QList<CountryTextSpan> &spans)
{
    QString html;
    for (const CountryTextSpan &span : spans) {
        const QString text = span.text.toHtmlEscaped();
        html += span.bold ? QStringLiteral("<span style=\"font-weight:700\">") + text + QStringLiteral("</span>") : text;
    }
    return html;
}

// ---- CountrySwitch ----

CountrySwitch::CountrySwitch(bool on, QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

QColor CountrySwitch::trackColor() const
{
    // On the white card the second brand's amber is 1.8:1: the knob and track take a shade that reads.
    return isChecked() ? readableOn(QColor::fromRgba(brandTheme()->accent()), menuCardColor(), 3.0) : QColor::fromRgba(0xFF9E9E9E);
}

void CountrySwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(4, 6, width() - 8, height() - 12);
    p.setPen(Qt::NoPen);
    QColor fill = trackColor();
    fill.setAlphaF(isChecked() ? 0.55 : 0.45);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = height() - 8;
    const qreal x = isChecked() ? width() - knob - 2 : 2;
    p.setBrush(isChecked() ? trackColor() : QColor(0xF5, 0xF5, 0xF5));
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.drawEllipse(QRectF(x, 4, knob, knob));
    if (hasFocus()) {
        p.setPen(QPen(trackColor(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0, height() / 2.0);
    }
}

// ---- CountryPickerSheet ----

namespace {

QList<CountryPickerEntry> countryPickerAll(const QString &language)
{
    QList<CountryPickerEntry> out;
    const QList<CountryName> &names = countryNames(language);
    out.reserve(names.size());
    for (const CountryName &c : names)
        out.append({c.code, c.name, {}});
    return out;
}

} // namespace

CountryPickerSheet::CountryPickerSheet(const QString &language, QWidget *parent)
    : CountryPickerSheet(countryPickerAll(language), parent)
{
}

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
        "#country_list::item:selected, #country_list::item:hover { background-color: rgba(0, 0, 0, 18);"
        " color: black; }"));
    auto *field = new QWidget(this);
    field->setObjectName(QStringLiteral("country_search_box"));
    field->setAttribute(Qt::WA_StyledBackground);
    auto *fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(10, 4, 10, 4);
    fieldRow->setSpacing(8);
    // The outline's grey, dark enough to show on the white sheet (3:1 for an icon).
    auto *icon = new toolkit::IconView(kCountrySearchIcon, 24, readableOn(QColor::fromRgba(0xFF8C98A8), Qt::white, 3.3), field);
    icon->setObjectName(QStringLiteral("country_search_icon"));
    fieldRow->addWidget(icon);
    m_search = new QLineEdit(field);
    m_search->setObjectName(QStringLiteral("country_search"));
    m_search->setFrame(false);
    m_search->setPlaceholderText(translate(QStringLiteral("search_label")));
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
    m_list->setFrameShape(QFrame::NoFrame);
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
    m_folded.reserve(entries.size());
    m_keys.reserve(entries.size());
    for (const CountryPickerEntry &c : entries) {
        auto *item = new QListWidgetItem(c.name, m_list);
        item->setData(Qt::UserRole, c.code);
        if (!c.searchKeys.isEmpty())
            item->setData(Qt::UserRole + 1, c.searchKeys);
        item->setSizeHint(QSize(0, 44));
        m_folded.append(countryFold(c.name));
        QStringList keys;
        for (const QString &key : c.searchKeys)
            keys.append(countryFold(key));
        m_keys.append(std::move(keys));
    }
    column->addWidget(m_list, 1);

    connect(m_search, &QLineEdit::textChanged, this, &CountryPickerSheet::applyFilter);
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { choose(item->data(Qt::UserRole).toString()); });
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
    const QString query = countryFold(text.trimmed());
    m_list->setUpdatesEnabled(false);
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        const bool match = query.isEmpty() || m_folded.at(i).contains(query)
                           || item->data(Qt::UserRole).toString().compare(query, Qt::CaseInsensitive) == 0
                           || std::any_of(m_keys.at(i).cbegin(), m_keys.at(i).cend(),
                                          [&query](const QString &key) { return key.startsWith(query); });
        item->setHidden(!match);
    }
    m_list->setUpdatesEnabled(true);
}

void CountryPickerSheet::choose(const QString &code)
{
    closeRoute(code);
}

void CountryPickerSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath sheet;
    const QRectF r = rect();
    // Rounded top corners only: the sheet stands on the bottom edge.
    sheet.addRoundedRect(r.adjusted(0, 0, 0, kCountrySheetRadius), kCountrySheetRadius, kCountrySheetRadius);
    p.fillPath(sheet, Qt::white);
}

// ---- CountryPage ----

CountryPage::CountryPage(QWidget *parent) : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("country"));
    m_vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    m_list = new SettingsCardList;
    PageScaffoldOptions options;
    options.title = translate(QStringLiteral("country_title"));
    m_scaffold = PageScaffold::fill(this, m_list, options);
    rebuild();
}

void CountryPage::dependenciesChanged()
{
    watch<LocaleModel>();
}

void CountryPage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("country_title")));
    rebuild();
}

void CountryPage::rebuild()
{
    QPointer<CountryPage> self(this);
    const bool automatic = countryState().isAutomatic();

    m_switch = new CountrySwitch(automatic);
    m_switch->setObjectName(QStringLiteral("country_auto_switch"));
    connect(m_switch, &QAbstractButton::clicked, this, [self](bool on) {
        if (self)
            self->onAutomaticChanged(on);
    });
    SettingsRowOptions switchRow;
    switchRow.title = translate(QStringLiteral("country_set_automatically"));
    switchRow.titleColor = automatic ? QColor::fromRgba(brandTheme()->accent()) : QColor::fromRgba(0xFF9E9E9E);
    switchRow.trailing = m_switch;
    auto *first = new SettingsListRow(std::move(switchRow));
    first->setObjectName(QStringLiteral("country_auto_row"));

    SettingsRowOptions countryRow;
    countryRow.title = translateFirst({QStringLiteral("setting_country"), QStringLiteral("menu_country")});
    countryRow.subtitle = countryDisplayName(read<LocaleModel>());
    countryRow.subtitleColor = settingsSubtitleColor();
    countryRow.arrow = !automatic;
    if (!automatic) {
        countryRow.onTap = [self]() {
            if (self)
                toolkit::spawn(self->pickCountry());
        };
    }
    m_countryRow = new SettingsListRow(std::move(countryRow));
    m_countryRow->setObjectName(QStringLiteral("country_row"));
    m_list->setRows({first, m_countryRow});
}

void CountryPage::onAutomaticChanged(bool on)
{
    if (!on) {
        countryState().setAutomatic(false);
        markNeedsRefresh();
        return;
    }
    if (m_vpn && m_vpn->isTunnelUp()) {
        // Detection through the tunnel would find the tunnel's country.
        m_switch->setChecked(false);
        toolkit::spawn(refuseDetectionWhileConnected());
        return;
    }
    countryState().setAutomatic(true);
    markNeedsRefresh();
    toolkit::spawn(countryState().detectCountry());
}

QCoro::Task<void> CountryPage::refuseDetectionWhileConnected()
{
    AlertDialogOptions options;
    const QColor warning = QColor::fromRgba(kCountryWarning);
    auto *header = new toolkit::IconView(kCountryWarningIcon, 60, warning);
    header->setObjectName(QStringLiteral("country_warning_icon"));
    options.header = header;
    options.title = translate(QStringLiteral("country_fetch_failed"));
    options.titleColor = warning;
    options.message = translate(QStringLiteral("country_vpn_connected"));
    co_await showAlertDialog(this, std::move(options));
}

QCoro::Task<void> CountryPage::pickCountry()
{
    QPointer<CountryPage> self(this);
    toolkit::Navigator *navigator = toolkit::Navigator::of(this, true);
    if (!navigator)
        co_return;
    toolkit::RouteOptions options;
    options.name = QStringLiteral("countryPicker");
    options.kind = toolkit::RouteKind::BottomSheet;
    auto *sheet = new CountryPickerSheet(countryLanguageOf(read<LocaleModel>()));
    const QVariant result = co_await navigator->push(sheet, std::move(options));
    if (!self)
        co_return;
    const QString code = result.toString();
    if (!code.isEmpty())
        countryState().setCountry(code);
}

} // namespace corvalen::app
