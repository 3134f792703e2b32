/*
 * Builds the settings screen as a scrolling column of cards with one tappable row each.
 * SettingsPage::rebuild is the only place that composes the rows: it fills a SettingsRowOptions
 * per row, wraps it in a SettingsListRow and hands the list to SettingsCardList::setRows, which
 * discards the previous cards. It runs from the constructor and again from refresh, which the page
 * requests through markNeedsRefresh when the VPN service changes or a page above is popped. Rows
 * therefore hold no state worth keeping between rebuilds. Colours depend on the brand, and the
 * routing row's also on the routing scope.
 */
#include "app/shell/settingspage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/connection/state/vpnservice.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/countrypage.h"
#include "app/shell/menusection.h"
#include "app/ui/apptheme.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/pagetour.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

namespace {

constexpr char32_t kSettingsArrow = 0xE15F;

} // namespace

void setSettingsTextColor(QLabel *label, const QColor &color)
{
    // The colour is set twice on purpose, through setTextColor and as the label's own style sheet.
    // To recolour a label later, call this function again, because the sheet written here would
    // override a change made by palette alone.
    setTextColor(label, color);
    // Under the app's style sheet a label built outside the tree is drawn with the
    // application's palette once it is polished; its own sheet always wins.
    label->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);")
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue())
                             .arg(color.alpha()));
}

namespace {

QLabel *settingsLabel(const QString &text, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Clicks on the text must reach the row underneath, which is the button.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f;
    f.setFamilies(appFontFamilies());
    f.setPixelSize(pixelSize);
    label->setFont(f);
    label->setWordWrap(true);
    return label;
}

const QWidget *settingsRootContext(const QWidget *fallback)
{
    // Prefers the widget of the app's navigator as the starting point for navigation, and uses the
    // caller's own widget while that navigator has no current context.
    const QWidget *root = navigatorKey().currentContext();
    return root ? root : fallback;
}

} // namespace

QColor settingsTextColor()
{
    return brandTheme()->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white);
}

QColor settingsSubtitleColor()
{
    QColor c = settingsTextColor();
    // 179 of 255 is about 70% opacity. An alpha below 255 also makes SettingsListRow take the
    // colour as it is, without the contrast adjustment it applies to opaque ones.
    c.setAlpha(179);
    return c;
}

// ---- SettingsListRow ----

SettingsListRow::SettingsListRow(SettingsRowOptions options, QWidget *parent)
    : QAbstractButton(parent)
    , m_options(std::move(options))
{
    // A row without onTap gets no hand cursor and no keyboard focus, and is announced as plain
    // text further down.
    const bool tappable = bool(m_options.onTap);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    // paintEvent never draws the button's own text; the visible title is the m_title label.
    setText(m_options.title);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A row's own colour (the routing mode's amber, orange or green) keeps its hue in a
    // shade that reads on the card.
    const auto onCard = [](const QColor &c) {
        // Only opaque colours are adjusted. A translucent one, such as settingsSubtitleColor with
        // alpha 179, passes through unchanged.
        return c.alpha() == 255 ? readableOn(c, menuCardColor()) : c;
    };
    m_title = settingsLabel(m_options.title, 16, this);
    setSettingsTextColor(m_title, m_options.titleColor ? onCard(*m_options.titleColor)
                                                       : settingsTextColor());
    texts->addWidget(m_title);
    // Without a subtitle m_subtitle stays null, which the accessible text below checks. With one,
    // subtitleColor has to be set too, since it has no fallback like the title's.
    if (m_options.subtitle) {
        m_subtitle = settingsLabel(*m_options.subtitle, 14, this);
        setSettingsTextColor(m_subtitle, onCard(m_options.subtitleColor));
        texts->addWidget(m_subtitle);
    }
    row->addLayout(texts, 1);
    // A trailing widget wins even when arrow is true. It is not made transparent for the mouse as
    // the labels and arrow are, so it can handle its own clicks.
    if (m_options.trailing) {
        m_options.trailing->setParent(this);
        row->addWidget(m_options.trailing, 0, Qt::AlignVCenter);
    } else if (m_options.arrow) {
        m_arrow = new toolkit::IconView(kSettingsArrow, 24, settingsTextColor(), this);
        m_arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_arrow, 0, Qt::AlignVCenter);
    }
    setMinimumHeight(56);
    // Heard with its value ("Language, English"); a row that does nothing is no button.
    toolkit::setAccessibleText(
        this, tappable ? QAccessible::NoRole : QAccessible::StaticText, [this]() -> QString {
            const QString title = m_title->text().simplified();
            const QString value = m_subtitle ? m_subtitle->text().simplified() : QString();
            return value.isEmpty() ? title : title + QStringLiteral(", ") + value;
        });
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (m_options.onTap)
            m_options.onTap();
    });
}

void SettingsListRow::paintEvent(QPaintEvent *)
{
    // A row without onTap can still be pressed down with the mouse, so the callback is tested
    // before the button state.
    if (!m_options.onTap || !(isDown() || hasFocus()))
        return;
    QPainter p(this);
    QColor overlay = settingsTextColor();
    // Pressed wins over focused, so a focused row that is held down gets the stronger 12% tint
    // instead of 8%. The tint uses the text colour, giving a dark veil for the second brand and a
    // light one for the product.
    overlay.setAlphaF(isDown() ? 0.12 : 0.08);
    p.fillRect(rect(), overlay);
}

// ---- SettingsCardList ----

SettingsCardList::SettingsCardList(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    // This stretch stays the last item of the column and keeps a short list at the top. setRows
    // relies on it being there.
    column->addStretch(1);
    layout->addWidget(scrollingPageBody(m_content));
}

void SettingsCardList::setRows(const QList<QWidget *> &rows)
{
    auto *column = static_cast<QVBoxLayout *>(m_content->layout());
    // Stops at one item to spare the trailing stretch. takeAt only detaches the layout item, so
    // the card and the item are both deleted by hand.
    while (column->count() > 1) {
        QLayoutItem *item = column->takeAt(0);
        delete item->widget();
        delete item;
    }
    m_rows = rows;
    int at = 0;
    // Inserting at a rising index puts the cards in order ahead of the stretch. m_rows keeps the
    // rows themselves, not the MenuSection around each.
    for (QWidget *row : rows)
        column->insertWidget(at++, new MenuSection({row}, m_content));
}

// ---- SettingsPage ----

RoutingSubtitle routingSubtitle(const VpnService &vpn)
{
    const QString mode = vpn.routingModeKey();
    const nlohmann::ordered_json table = vpn.routeMethodTable();
    QString key = mode;
    // The mode's entry in the table may name another translation key. For a mode "a" whose entry
    // has "default_translation_key" set to "b" the result is "b_mode"; with no entry, or a key
    // that is missing, empty or not a string, it is "a_mode".
    const auto row = table.find(mode.toStdString());
    if (row != table.end() && row->is_object()) {
        const auto k = row->find("default_translation_key");
        if (k != row->end() && k->is_string() && !k->get<std::string>().empty())
            key = QString::fromStdString(k->get<std::string>());
    }
    const bool second = brandTheme()->isSecondBrand();
    const bool global = vpn.routingScope() == QLatin1String("global");
    // Two colours per brand, one for the global scope and one for every other scope. All four are
    // opaque, so the row adjusts them for contrast on the card.
    const QRgb color =
        global ? (second ? 0xFFF8B500 : 0xFFF76525) : (second ? 0xFFEB363A : 0xFF0EBA6C);
    return {key + QStringLiteral("_mode"), QColor::fromRgba(color)};
}

SettingsPage::SettingsPage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("setting"));
    // May be null. The page then works without the service: the routing row has no subtitle and
    // setUp connects nothing. It has to be fetched before rebuild runs below.
    m_vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    m_list = new SettingsCardList;
    PageScaffoldOptions options;
    options.title = translate(QStringLiteral("setting_title"));
    m_scaffold = PageScaffold::fill(this, m_list, options);
    rebuild();
}

QList<SettingsListRow *> SettingsPage::rows() const
{
    QList<SettingsListRow *> out;
    // Goes through the list's rows and drops any widget that is not a SettingsListRow.
    for (QWidget *w : m_list->rows())
        if (auto *row = qobject_cast<SettingsListRow *>(w))
            out << row;
    return out;
}

SettingsListRow *SettingsPage::row(const QString &objectName) const
{
    // Returns null for a row that was not built, such as "setting_country" while it is hidden.
    // Each rebuild creates new rows, so look a row up again rather than keeping the pointer.
    for (SettingsListRow *r : rows())
        if (r->objectName() == objectName)
            return r;
    return nullptr;
}

void SettingsPage::setUp()
{
    showPageTour(this, QStringLiteral("setting"));
    // didPopNext depends on these route subscriptions; the page takes one from each of the two
    // observers.
    subscribeRoute(routeObserver());
    subscribeRoute(shellRouteObserver());
    if (m_vpn)
        own(connect(m_vpn.get(), &VpnService::changed, this, &Page::markNeedsRefresh));
}

void SettingsPage::dependenciesChanged()
{
    watch<LocaleModel>();
}

void SettingsPage::refresh()
{
    // The title is translated text like the rows, so a language change has to renew it as well.
    m_scaffold->setTitle(translate(QStringLiteral("setting_title")));
    rebuild();
}

void SettingsPage::rebuild()
{
    // The tap callbacks capture this guarded pointer, which turns null when the page is destroyed,
    // so a late call does nothing.
    QPointer<SettingsPage> self(this);
    QList<QWidget *> rows;

    SettingsRowOptions routing;
    routing.title = translate(QStringLiteral("setting_routing_mode"));
    if (m_vpn) {
        const RoutingSubtitle sub = routingSubtitle(*m_vpn);
        routing.subtitle = translate(sub.key);
        routing.subtitleColor = sub.color;
    }
    routing.onTap = [self]() {
        if (self)
            goToRoute(settingsRootContext(self), QStringLiteral("routingMode"));
    };
    rows << new SettingsListRow(std::move(routing));
    rows.last()->setObjectName(QStringLiteral("setting_routing"));

    SettingsRowOptions language;
    language.title =
        translateFirst({QStringLiteral("setting_language"), QStringLiteral("menu_language")});
    // The current language's code is itself the translation key for its display name.
    language.subtitle = translate(TranslationStore::shared().currentLanguage());
    language.subtitleColor = settingsSubtitleColor();
    language.onTap = [self]() {
        if (self)
            goToRoute(settingsRootContext(self), QStringLiteral("languages"));
    };
    rows << new SettingsListRow(std::move(language));
    rows.last()->setObjectName(QStringLiteral("setting_language"));

    // Evaluated at each rebuild, so a changed switch shows when the rows are next built.
    if (!isSwitchOn(RemoteConfig::shared().value(QStringLiteral("country_setting_hidden")))) {
        SettingsRowOptions country;
        country.title =
            translateFirst({QStringLiteral("setting_country"), QStringLiteral("menu_country")});
        country.subtitle = countryDisplayName(read<LocaleModel>());
        country.subtitleColor = settingsSubtitleColor();
        country.onTap = [self]() {
            if (self)
                goToRoute(settingsRootContext(self), QStringLiteral("country"));
        };
        rows << new SettingsListRow(std::move(country));
        rows.last()->setObjectName(QStringLiteral("setting_country"));
    }

    SettingsRowOptions devices;
    devices.title = translate(QStringLiteral("device_list"));
    devices.onTap = [self]() {
        // Unlike the other rows, this one navigates from the page itself and not from
        // settingsRootContext.
        if (self)
            goToRoute(self, QStringLiteral("unbind"));
    };
    rows << new SettingsListRow(std::move(devices));
    rows.last()->setObjectName(QStringLiteral("setting_devices"));

    m_list->setRows(rows);
}

} // namespace corvalen::app
