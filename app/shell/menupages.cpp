/*
 * Builds four menu pages from configured entry lists: a main menu of plain rows, account and help
 * menus whose tiles are grouped in cards, and a contact menu of round or boxed buttons that flow
 * into lines. The constructors lay out a fixed frame, and refresh() then deletes the entries it
 * made before and creates new ones, so widgets of an earlier refresh must not be kept. Changed
 * menus mark the page for refresh, and dependenciesChanged() watches the locale and user models.
 * On the account page refresh() also relies on the plan type and name worked out in
 * dependenciesChanged() and on the deletion switch read in setUp(), so both have to run before it.
 * An entry that may not be activated is still shown, but gets no tap handler.
 */
#include "app/shell/menupages.h"

#include <cmath>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/planicons.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/menusection.h"
#include "app/ui/apptheme.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/edgehintscrollview.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/flowlayout.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {

// The two kMenu sizes are multiplied by menuFontScale() where they are used; the contact sizes are
// taken as they are.
constexpr int kMenuIconSize = 24;
constexpr int kMenuTitleSize = 20;
constexpr int kBrandTitleHeight = 30;
constexpr int kBadgeSize = 50;
constexpr int kContactButtonSize = 75;
constexpr int kContactIconSize = 40;
constexpr int kContactTitleSize = 16;
// A device list older than this is fetched again when the account menu opens.
constexpr qint64 kDeviceListMaxAgeMs = 60000;
const QString kMenuBackground =
    QStringLiteral("assets/images/themes/corvalen/background_plain.jpg");

QColor menuAccent()
{
    return QColor::fromRgba(brandTheme()->accent());
}

// Entries are activated from the root navigator's context, as every data-driven route is.
const QWidget *menuRootContext(const QWidget *fallback)
{
    // Looked up at the moment of the tap, because the handlers call this function when they run.
    // The page itself serves when the navigator has no context.
    const QWidget *context = navigatorKey().currentContext();
    return context ? context : fallback;
}

// An entry without "valid_route", or with a null one, counts as valid; a value that is given
// decides through toBool(), so false, 0 and the text "false" all make the entry inert.
bool menuEntryActivatable(const MenuItemRecord &entry)
{
    const QVariant valid = entry.value(QStringLiteral("valid_route"));
    return !valid.isValid() || valid.isNull() || valid.toBool();
}

// Gives 0 when the entry has no usable icon under the key. The account and help menus call it a
// second time with "trailing_icon".
char32_t menuEntryIcon(const MenuItemRecord &entry, const QString &key = QStringLiteral("icon"))
{
    const std::optional<toolkit::Icon> icon = menuItemIcon(entry, key);
    return icon ? icon->codePoint : 0;
}

// Numeric text such as "18" is accepted as well as a number. No value means that the caller uses
// its own default, which keeps a missing size apart from a configured 0.
std::optional<double> menuEntryFontSize(const MenuItemRecord &entry)
{
    const QVariant v = entry.value(QStringLiteral("font_size"));
    bool ok = false;
    const double size = v.toDouble(&ok);
    if (!v.isValid() || v.isNull() || !ok)
        return std::nullopt;
    return size;
}

QString menuEntryRoute(const MenuItemRecord &entry)
{
    return entry.value(QStringLiteral("route")).toString();
}

// The object name is more than a label: MenuPage::sectionGaps() finds the gaps by it, so the two
// must change together.
QWidget *menuGap(int height, QWidget *parent = nullptr)
{
    auto *gap = new QWidget(parent);
    gap->setObjectName(QStringLiteral("menu_section_gap"));
    gap->setFixedHeight(height);
    return gap;
}

// Deleting a widget also takes it out of its layout, so no layout items need removing here. The
// list must be emptied afterwards, since its pointers are dangling and the next build appends to
// it.
void clearMenuWidgets(QList<QWidget *> &built)
{
    for (QWidget *w : built)
        delete w;
    built.clear();
}

QCoro::Task<std::optional<QString>> menuBrandImagePath()
{
    co_return co_await resolveAssetOrIcon(
        QStringLiteral("assets/images/alias/{{source}}/brand{{lang}}.png"));
}

// A configured pattern; an empty configured one switches its test off.
QString accountMenuPattern(const QString &key, const QString &fallback)
{
    const auto &values = remoteConfig();
    const auto it = values.constFind(key);
    // The test is isNull() and not isEmpty(): an empty but non-null value has to reach the
    // callers, which read it as the off switch.
    return it == values.cend() || it->isNull() ? fallback : *it;
}

// The default pattern takes an optional plus sign and then 1 to 16 digits, with spaces allowed
// after the plus and after each digit. "+86 555 0100" passes with nine digits, while "555-0100"
// fails on the hyphen. Empty text, an empty pattern or one that does not compile gives false.
bool accountMenuIsValidPhone(const QString &text)
{
    const QString pattern = accountMenuPattern(QStringLiteral("phone_regex"),
                                               QStringLiteral("^(?:\\+\\s*)?(?:\\d\\s*){1,16}$"));
    if (text.isEmpty() || pattern.isEmpty())
        return false;
    const QRegularExpression re(pattern);
    return re.isValid() && re.match(text).hasMatch();
}

// Removes each match of the pattern. By default that is a leading 86, with any non-digits before
// or between its digits, and then the remaining non-digits: "+86 555 0100" loses "+86" and both
// spaces and becomes "5550100". The prefix goes even without a plus sign. An empty or invalid
// pattern leaves the text unchanged.
QString accountMenuNormalizePhone(const QString &text)
{
    const QString pattern = accountMenuPattern(QStringLiteral("phone_formatting_regex"),
                                               QStringLiteral("^(?:\\D*8\\D*6)|\\D"));
    if (text.isEmpty() || pattern.isEmpty())
        return text;
    const QRegularExpression re(pattern);
    return re.isValid() ? QString(text).remove(re) : text;
}

// The tiles of sectioned menus, one card per section that shows anything, 10 apart.
template <typename TileFor>
void addMenuSections(QVBoxLayout *column, int at, const QList<QList<MenuItemRecord>> &sections,
                     QList<QWidget *> &built, TileFor tileFor)
{
    // Stays true until a card has been placed, so a gap comes only between two cards. If the first
    // of three sections shows nothing, the column gets card, gap, card.
    bool first = true;
    for (const QList<MenuItemRecord> &section : sections) {
        // tileFor may return null to hide an entry. A section whose entries are all hidden leaves
        // neither a card nor a gap behind.
        QList<QWidget *> tiles;
        for (const MenuItemRecord &entry : section)
            if (QWidget *tile = tileFor(entry))
                tiles << tile;
        if (tiles.isEmpty())
            continue;
        if (!first) {
            QWidget *gap = menuGap(10);
            // The position advances with each insertion, so cards and gaps stay in configured
            // order and whatever already stood at the starting position, such as the trailing
            // stretch, moves down behind them.
            column->insertWidget(at++, gap);
            built << gap;
        }
        first = false;
        auto *card = new MenuSection(tiles);
        column->insertWidget(at++, card);
        // Cards and gaps are recorded, not the single tiles, so that clearMenuWidgets() can undo
        // exactly what was put into the column.
        built << card;
    }
}

// Draws a contact button: the outlined box with the icon in its centre.
class ContactButton final : public QAbstractButton {
public:
    ContactButton(char32_t icon, QColor color, QWidget *parent)
        : QAbstractButton(parent)
        , m_icon(icon)
        , m_color(color)
    {
        setFixedSize(kContactButtonSize, kContactButtonSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const bool second = brandTheme()->isSecondBrand();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half of the 5 wide pen, because a stroke is centred on its path; without it the
        // outer half of the outline would be cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
        // The box is 75 - 5 = 70 high, so the radius is capped at 35. The first brand's 50
        // therefore becomes 35 and gives a circle, while the second brand's 12 stays and gives a
        // rounded square.
        const qreal radius = std::min<qreal>(second ? 12 : 50, box.height() / 2);
        QPainterPath path;
        path.addRoundedRect(box, radius, radius);
        if (!second)
            p.fillPath(path, Qt::white);
        // Pressed and focused look the same here. The tint goes on before the outline and the
        // icon, so neither is dimmed by it.
        if (isDown() || hasFocus()) {
            QColor overlay = m_color;
            overlay.setAlphaF(0.12);
            p.fillPath(path, overlay);
        }
        p.setPen(QPen(m_color, 5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        const QRectF iconBox((width() - kContactIconSize) / 2.0,
                             (height() - kContactIconSize) / 2.0, kContactIconSize,
                             kContactIconSize);
        toolkit::paintMaterialIcon(p, iconBox, m_icon, m_color);
    }

private:
    char32_t m_icon;
    QColor m_color;
};

} // namespace

QString menuDisplayTitle(const QString &title)
{
    // translate() gives the title filled in when the language has no such key.
    return translate(title);
}

double menuConfigNumber(const QString &key, double fallback, bool floorAtZero)
{
    bool ok = false;
    const double value = remoteConfig().value(key).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return fallback;
    return floorAtZero && value < 0 ? 0.0 : value;
}

// The pages read this again in each refresh(), so a changed scale shows on the next rebuild.
double menuFontScale()
{
    return menuConfigNumber(QStringLiteral("menu_font_scale"), 1);
}

// ---- MenuListRow ----

MenuListRow::MenuListRow(char32_t icon, int iconSize, const QString &title, qreal titleSize,
                         QColor color, int verticalPadding, std::function<void()> onTap,
                         QWidget *parent)
    : QAbstractButton(parent)
    , m_onTap(std::move(onTap))
{
    // Tests the member, since the parameter has already been moved from. A row without a handler
    // takes no focus and keeps the arrow cursor, but looks otherwise the same.
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(m_onTap ? Qt::StrongFocus : Qt::NoFocus);
    // The button does not draw this text, because paintEvent() paints nothing but the overlay; the
    // label below shows the title.
    setText(title);
    auto *row = new QHBoxLayout(this);
    // A compact list row: the configured padding above and below, content centred.
    row->setContentsMargins(16, verticalPadding, 16, verticalPadding);
    row->setSpacing(16);
    m_icon = new toolkit::IconView(icon, iconSize, color, this);
    // Icon and title let the mouse through, so that a press anywhere on the row reaches the button
    // itself.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_title = new QLabel(title, this);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f;
    f.setFamilies(appFontFamilies());
    // Qt rejects a pixel size of 0 or less, which a small configured size or scale could otherwise
    // produce.
    f.setPixelSize(std::max(1, int(std::lround(titleSize))));
    m_title->setFont(f);
    // Through the label's own text role: inside the row (a button) the palette alone
    // would draw the title in the theme's button text.
    toolkit::setLabelTextColor(m_title, color);
    row->addWidget(m_title, 1, Qt::AlignVCenter);
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (m_onTap)
            m_onTap();
    });
}

// Tints the row in its icon's colour, 16% when pressed and 10% when merely focused; pressed wins
// when both hold. Child widgets are painted after their parent, so the tint lies beneath icon and
// title.
void MenuListRow::paintEvent(QPaintEvent *)
{
    if (!(isDown() || hasFocus()) || !m_onTap)
        return;
    QPainter p(this);
    QColor overlay = m_icon->color();
    overlay.setAlphaF(isDown() ? 0.16 : 0.10);
    p.fillRect(rect(), overlay);
}

// ---- MenuPage ----

MenuPage::MenuPage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("menu_page"));
    // Read once: the divider colour and the page background follow the brand at construction, and
    // refresh() does not set them again.
    const bool second = brandTheme()->isSecondBrand();

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(0);
    m_menu = new QWidget;
    m_menu->setObjectName(QStringLiteral("menu_list"));
    m_menuColumn = new QVBoxLayout(m_menu);
    m_menuColumn->setContentsMargins(0, 0, 0, 0);
    m_menuColumn->setSpacing(0);
    // This stretch must remain the last item. It keeps the rows at the top, and refresh() clears
    // the column down to one item on the assumption that the stretch is the one left.
    m_menuColumn->addStretch();
    column->addWidget(new EdgeHintScrollView(m_menu), 1);
    m_divider = new QWidget;
    m_divider->setObjectName(QStringLiteral("menu_divider"));
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    QPalette dp = m_divider->palette();
    dp.setColor(QPalette::Window, second ? QColor(Qt::black) : QColor(Qt::white));
    m_divider->setPalette(dp);
    column->addWidget(m_divider);
    // Holds the login or logout row. It lies outside the scroll view, so the row stays visible
    // however long the menu is.
    m_bottom = new QVBoxLayout;
    m_bottom->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_bottom);

    PageScaffoldOptions o;
    // The image keeps its size; the box around it centres it in the app bar.
    o.titleView = new QWidget;
    auto *titleBox = new QHBoxLayout(o.titleView);
    titleBox->setContentsMargins(0, 0, 0, 0);
    QWidget *brandImage = futureAssetImage(menuBrandImagePath(), nullptr, std::nullopt,
                                           4 * kBrandTitleHeight, kBrandTitleHeight);
    brandImage->setObjectName(QStringLiteral("menu_brand_image"));
    titleBox->addWidget(brandImage, 0, Qt::AlignCenter);
    if (!second)
        o.background = toolkit::Background::ofImage(assetFile(kMenuBackground));
    m_scaffold = PageScaffold::fill(this, body, o);
}

// Walks the layout, so the rows come in display order; gaps fail the cast and the stretch has no
// widget. The pointers are valid until the next refresh(), which deletes the rows.
QList<MenuListRow *> MenuPage::rows() const
{
    QList<MenuListRow *> out;
    for (int i = 0; i < m_menuColumn->count(); ++i)
        if (auto *row = qobject_cast<MenuListRow *>(m_menuColumn->itemAt(i)->widget()))
            out << row;
    return out;
}

QList<QWidget *> MenuPage::sectionGaps() const
{
    QList<QWidget *> out;
    for (int i = 0; i < m_menuColumn->count(); ++i)
        if (QWidget *w = m_menuColumn->itemAt(i)->widget();
            w && w->objectName() == QLatin1String("menu_section_gap"))
            out << w;
    return out;
}

void MenuPage::setUp()
{
    own(connect(&configuredMenus(), &ConfiguredMenus::menusChanged, this, &Page::markNeedsRefresh));
}

// The titles are translated and the bottom row depends on whether someone is signed in, hence both
// models.
void MenuPage::dependenciesChanged()
{
    watch<LocaleModel>();
    watch<UserModel>();
}

// Rebuilds the list and the bottom row from scratch. Margin and padding are cut to whole pixels,
// so a configured 6.9 counts as 6.
void MenuPage::refresh()
{
    const double scale = menuFontScale();
    const int margin = int(menuConfigNumber(QStringLiteral("menu_region_margin"), 16));
    const int padding = int(menuConfigNumber(QStringLiteral("menu_vertical_padding"), 6));
    const QColor accent = menuAccent();

    // Stops at one item to spare the trailing stretch. A layout item does not own its widget, so
    // both are deleted, the widget first because it is reached through the item.
    while (m_menuColumn->count() > 1) {
        QLayoutItem *item = m_menuColumn->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Counts the widgets inserted so far, which also tells whether a gap is due. Regions of two
    // and three rows give rows at 0 and 1, a gap at 2 and rows at 3 to 5; empty regions are
    // skipped before this test and add no gap.
    int at = 0;
    for (const QList<MenuItemRecord> &section : menuRegions()) {
        if (section.isEmpty())
            continue;
        if (at > 0)
            m_menuColumn->insertWidget(at++, menuGap(margin));
        for (const MenuItemRecord &entry : section) {
            const QString route = menuEntryRoute(entry);
            // The entry's colour or the accent, shaded where it would not read on the page
            // (the second brand's amber on its light panel).
            const QColor color =
                readableOnPage(menuItemColor(entry).value_or(accent), *brandTheme());
            // Left empty for an entry that may not be activated, which makes the row inert.
            std::function<void()> tap;
            if (menuEntryActivatable(entry))
                tap = [this, route]() {
                    goToRoute(menuRootContext(this), route, {}, {.go = true});
                };
            // The scale applies to the icon and to the default title size, but a configured
            // font_size is used as given. At a scale of 1.25 the icon is 30 and a default title
            // 25, while a configured 18 remains 18.
            auto *row =
                new MenuListRow(menuEntryIcon(entry), int(std::lround(kMenuIconSize * scale)),
                                menuDisplayTitle(entry.value(QStringLiteral("title")).toString()),
                                menuEntryFontSize(entry).value_or(kMenuTitleSize * scale), color,
                                padding, std::move(tap));
            row->setObjectName(QStringLiteral("menu_") + route);
            m_menuColumn->insertWidget(at++, row);
        }
    }

    const UserModel *users = read<UserModel>();
    // Without a user model the row offers login, as it does for a signed-out user.
    const QString action =
        users && isSignedIn(*users) ? QStringLiteral("logout") : QStringLiteral("login");
    // The old row leaves m_bottom when it is deleted, so the layout holds one action row after
    // each refresh.
    delete m_action;
    const std::optional<toolkit::Icon> icon = iconForRoute(action);
    // The action name serves as icon key, route and "route" property alike. Unlike the entries
    // above, this row navigates from the page itself and with the replace option.
    m_action =
        new MenuListRow(icon ? icon->codePoint : 0, int(std::lround(kMenuIconSize * scale)),
                        translate(action == QLatin1String("logout") ? QStringLiteral("logout")
                                                                    : QStringLiteral("login")),
                        kMenuTitleSize * scale, readableOnPage(accent, *brandTheme()), padding,
                        [this, action]() { goToRoute(this, action, {}, {.replace = true}); });
    m_action->setObjectName(QStringLiteral("route_action"));
    m_action->setProperty("route", action);
    m_bottom->addWidget(m_action);
}

// ---- AccountMenuPage ----

AccountMenuPage::AccountMenuPage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("account_menu_page"));
    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(0);
    m_greeting = new QLabel;
    m_greeting->setObjectName(QStringLiteral("account_menu_greeting"));
    m_greeting->setAlignment(Qt::AlignCenter);
    m_greeting->setWordWrap(true);
    m_greeting->setFont(appFont(16, true));
    // Header: badge (placed at build), 5, greeting, 5, then 30 before the sections.
    m_column->addSpacing(5);
    m_column->addWidget(m_greeting);
    m_column->addSpacing(5 + 30);
    // Kept apart from the spacing before it, because refresh() inserts the sections between the
    // two: the first 35 separate them from the greeting, these 30 follow the last card.
    m_column->addSpacing(30);
    m_column->addStretch();

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("menu_account"));
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), o);
}

// Searches at any depth, since the tiles are handed to cards and are not items of m_column. The
// next refresh() deletes them.
QList<MenuItemTile *> AccountMenuPage::tiles() const
{
    return findChildren<MenuItemTile *>();
}

void AccountMenuPage::setUp()
{
    // Read here once and kept; refresh() uses the stored value, so a later change of the switch
    // does not show through a refresh alone.
    m_deletionSwitch = isSwitchOnFor(QStringLiteral("acc_deletion_status"));
    // Has to come before the early return below, or the page of a signed-out user would miss
    // changes of the menus.
    own(connect(&configuredMenus(), &ConfiguredMenus::menusChanged, this, &Page::markNeedsRefresh));
    UserModel *users = read<UserModel>();
    if (!users || !isSignedIn(*users))
        return;
    const auto &last = users->lastDevicesRefresh();
    // Fetches when there has been no refresh yet or the last one is at least 60000 ms old: at
    // 59999 ms the stored list is still used, at 60000 ms it is not.
    if (!last || last->msecsTo(QDateTime::currentDateTime()) >= kDeviceListMaxAgeMs) {
        RefreshUserOptions o;
        o.withDevices = true;
        // Not awaited, so the page opens with the stored user data while the request runs.
        toolkit::spawn(users->refreshUserStatus(std::move(o)));
    }
}

void AccountMenuPage::dependenciesChanged()
{
    watch<LocaleModel>();
    const UserModel *users = watch<UserModel>();
    // Null without a model, and possibly pointing to an empty optional with one. Both cases are
    // tested below and end as plan "free" with an empty name.
    const std::optional<UserRecord> *user = users ? &users->user() : nullptr;
    m_planType = user && *user ? (*user)->type : QStringLiteral("free");
    m_name = user && *user ? (*user)->name.value_or(QString()) : QString();
    // A name that is really a phone number is shown in its short form, so "+86 555 0100" is
    // greeted as "5550100". Other names are left alone.
    if (accountMenuIsValidPhone(m_name))
        m_name = accountMenuNormalizePhone(m_name);
}

// The name to look up is the entry's "trailing" value or, without one, its route. Three names
// stand for figures computed from the user; any other given value is shown literally. No value
// means the entry asks for no trailing text, which differs from the empty text returned when the
// device figures are missing.
std::optional<QString> AccountMenuPage::trailingTextFor(const QVariantMap &entry) const
{
    const QVariant given = entry.value(QStringLiteral("trailing"));
    const bool hasOwn = given.isValid() && !given.isNull();
    const QString name = hasOwn ? given.toString() : menuEntryRoute(entry);
    const UserModel *users = read<UserModel>();
    // A named empty value, so that the reference below has something to bind to for the whole
    // method when there is no model.
    const std::optional<UserRecord> none;
    const std::optional<UserRecord> &user = users ? users->user() : none;
    if (name == QLatin1String("myPlans")) {
        if (!user || !user->endTime)
            return translate(QStringLiteral("not_applicable"));
        // Converted to local time first, because the calendar day of the same instant can differ
        // between time zones.
        return user->endTime->toLocalTime().toString(QStringLiteral("yyyy/MM/dd"));
    }
    if (name == QLatin1String("share"))
        return QString::number(user ? user->point : 0);
    // Devices in use against the number the plan allows: 2 devices with a link of 5 give "2/5".
    // The text is empty unless both figures are known and the allowance is at least 1.
    if (name == QLatin1String("unbind")) {
        if (!user || !user->deviceCount || !user->planAccess || user->planAccess->link < 1)
            return QString();
        return QString::number(*user->deviceCount) + QLatin1Char('/') +
               QString::number(user->planAccess->link);
    }
    if (hasOwn)
        return given.toString();
    return std::nullopt;
}

void AccountMenuPage::refresh()
{
    // Set again here because the constructor translated the title once, for the language of that
    // moment.
    m_scaffold->setTitle(translate(QStringLiteral("menu_account")));
    // Plan types other than "vip" and "regular" share the free badge, so the asset name below is
    // built from three possible values.
    const QString badgeType =
        m_planType == QLatin1String("vip") || m_planType == QLatin1String("regular")
            ? m_planType
            : QStringLiteral("free");
    // The badge is loaded again only when its type changes or there is none yet; other refreshes
    // keep the widget in place.
    if (badgeType != m_badgeType || !m_badge) {
        m_badgeType = badgeType;
        delete m_badge;
        const toolkit::AppTheme theme = buildAppTheme(*brandTheme());
        toolkit::IconView *fallback =
            badgeType == QLatin1String("vip")       ? vipPlanIcon(theme, kBadgeSize)
            : badgeType == QLatin1String("regular") ? regularPlanIcon(theme, kBadgeSize)
                                                    : freePlanIcon(theme, kBadgeSize);
        m_badge = futureAssetImage(resolveAsset(QStringLiteral("assets/images/themes/{{theme}}/") +
                                                badgeType + QStringLiteral("_badge.png")),
                                   fallback, std::nullopt, kBadgeSize, kBadgeSize);
        m_badge->setObjectName(QStringLiteral("account_menu_badge_") + badgeType);
        // Index 0 puts it above the spacing and greeting laid out in the constructor. The previous
        // badge is already deleted, so the column never holds two.
        m_column->insertWidget(0, m_badge, 0, Qt::AlignHCenter);
    }
    // An empty name, as for a signed-out user, is greeted with the translated word for a visitor.
    TranslateOptions greet;
    greet.params.insert(QStringLiteral("username"),
                        m_name.isEmpty() ? translate(QStringLiteral("visitor")) : m_name);
    m_greeting->setText(translate(QStringLiteral("user_greeting"), greet));

    clearMenuWidgets(m_built);
    const double scale = menuFontScale();
    // After badge, 5, greeting, the 35 of spacing: the sections, then the last 30.
    const int at = m_column->indexOf(m_greeting) + 2;
    // With the badge at 0, its spacing at 1, the greeting at 2 and the 35 at 3, the sections start
    // at 4.
    addMenuSections(m_column, at, accountMenuSections(), m_built,
                    [this, scale](const MenuItemRecord &entry) -> QWidget * {
                        const QString route = menuEntryRoute(entry);
                        // The entry is recognised by its trailing name or its route. Returning
                        // null hides it while the deletion switch is off, and a section that held
                        // nothing else disappears with it.
                        const QVariant given = entry.value(QStringLiteral("trailing"));
                        const QString trailingName =
                            given.isValid() && !given.isNull() ? given.toString() : route;
                        // The deletion entry carries its own trailing text, so its route counts
                        // too.
                        if ((route == QLatin1String("deleteAccount") ||
                             trailingName == QLatin1String("deleteAccount")) &&
                            !m_deletionSwitch)
                            return nullptr;
                        MenuItemOptions o;
                        o.title = menuDisplayTitle(entry.value(QStringLiteral("title")).toString());
                        o.trailingText = trailingTextFor(entry);
                        o.color = menuItemColor(entry);
                        // Rounded to whole pixels, so 17.5 becomes 18; without a configured size
                        // the option keeps its own default.
                        if (auto size = menuEntryFontSize(entry))
                            o.fontSize = int(std::lround(*size));
                        o.enabled = menuEntryActivatable(entry);
                        o.leadingIcon = menuEntryIcon(entry);
                        o.trailingIcon = menuEntryIcon(entry, QStringLiteral("trailing_icon"));
                        o.scale = scale;
                        if (o.enabled)
                            o.onTap = [this, route]() {
                                goToRoute(menuRootContext(this), route, {}, {.go = true});
                            };
                        auto *tile = new MenuItemTile(std::move(o));
                        tile->setObjectName(QStringLiteral("account_menu_") + route);
                        return tile;
                    });
}

// ---- HelpMenuPage ----

HelpMenuPage::HelpMenuPage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("help_menu_page"));
    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 20, 16, 20);
    m_column->setSpacing(0);
    m_column->addStretch();
    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("help_title"));
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), o);
}

QList<MenuItemTile *> HelpMenuPage::tiles() const
{
    // At any depth, as on the account page, because the tiles belong to cards.
    return findChildren<MenuItemTile *>();
}

void HelpMenuPage::setUp()
{
    own(connect(&configuredMenus(), &ConfiguredMenus::menusChanged, this, &Page::markNeedsRefresh));
}

void HelpMenuPage::dependenciesChanged()
{
    watch<LocaleModel>();
    watch<UserModel>();
}

void HelpMenuPage::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("help_title")));
    clearMenuWidgets(m_built);
    const double scale = menuFontScale();
    // The column holds nothing but its stretch at this point, so position 0 puts the sections
    // before it.
    addMenuSections(m_column, 0, helpMenuSections(), m_built,
                    [this, scale](const MenuItemRecord &entry) -> QWidget * {
                        const QString route = menuEntryRoute(entry);
                        MenuItemOptions o;
                        o.title = menuDisplayTitle(entry.value(QStringLiteral("title")).toString());
                        o.color = menuItemColor(entry);
                        if (auto size = menuEntryFontSize(entry))
                            o.fontSize = int(std::lround(*size));
                        o.enabled = menuEntryActivatable(entry);
                        o.leadingIcon = menuEntryIcon(entry);
                        o.trailingIcon = menuEntryIcon(entry, QStringLiteral("trailing_icon"));
                        o.scale = scale;
                        // Without the go option that the main and account menus pass for their
                        // entries.
                        if (o.enabled)
                            o.onTap = [this, route]() { goToRoute(menuRootContext(this), route); };
                        auto *tile = new MenuItemTile(std::move(o));
                        tile->setObjectName(QStringLiteral("help_menu_") + route);
                        return tile;
                    });
}

// ---- ContactMenu ----

ContactTile::ContactTile(char32_t icon, QColor color, const QString &title, qreal titleSize,
                         int width, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
{
    // The 30 are the two side margins of 15, so the button and title get the full configured
    // width: 120 makes a tile 150 wide. The spacers in ContactMenu::refresh() use the same sum and
    // must change with it.
    setFixedWidth(width + 30);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(5);
    m_button = new ContactButton(icon, color, this);
    if (onTap)
        connect(m_button, &QAbstractButton::clicked, this, std::move(onTap));
    else
        m_button->setCursor(Qt::ArrowCursor);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    m_title = new QLabel(title, this);
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_title->setWordWrap(true);
    m_title->setFont(appFont(std::max(1, int(std::lround(titleSize))), true));
    column->addWidget(m_title);
}

// Margins, button and spacing take 15 + 75 + 5 + 15 = 110 of the height, and the title adds its
// wrapped lines. The fixed width set in the constructor is what makes width() usable before the
// tile is laid out.
QSize ContactTile::sizeHint() const
{
    // The flow layout asks for one size: the height the wrapped title needs at the width.
    return {width(), layout()->heightForWidth(width())};
}

ContactMenu::ContactMenu(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("contact_menu_page"));
    m_wrap = new QWidget;
    m_wrap->setObjectName(QStringLiteral("contact_menu_tiles"));
    m_flow = new toolkit::FlowLayout(m_wrap);
    m_flow->setRunAlignment(toolkit::FlowLayout::RunAlignment::SpaceEvenly);
    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("contact_title"));
    m_scaffold =
        PageScaffold::fill(this, new EdgeHintScrollView(m_wrap, QMargins(20, 20, 20, 20)), o);
}

// In display order; the cast leaves out the spacers that follow the tiles.
QList<ContactTile *> ContactMenu::tiles() const
{
    QList<ContactTile *> out;
    for (int i = 0; i < m_flow->count(); ++i)
        if (auto *tile = qobject_cast<ContactTile *>(m_flow->itemAt(i)->widget()))
            out << tile;
    return out;
}

void ContactMenu::setUp()
{
    own(connect(&configuredMenus(), &ConfiguredMenus::menusChanged, this, &Page::markNeedsRefresh));
}

void ContactMenu::dependenciesChanged()
{
    watch<LocaleModel>();
    watch<UserModel>();
}

// Rebuilds the flat list of tiles, then adds four spacers. Seven tiles in three columns leave one
// tile in the last row, and two spacers fill it up so that even spacing keeps the tile in the
// first column. Four are enough for up to five columns.
void ContactMenu::refresh()
{
    m_scaffold->setTitle(translate(QStringLiteral("contact_title")));
    // Not floored at zero, unlike the tile width: a negative setting is passed on and draws the
    // rows closer together.
    const int rowGap =
        int(menuConfigNumber(QStringLiteral("contact_menu_vertical_padding"), 30, false));
    const int width = int(menuConfigNumber(QStringLiteral("contact_menu_width"), 120));
    // Empties the layout completely, spacers included, since there is no trailing stretch to keep
    // as in MenuPage. takeAt() gives null once nothing is left, which ends the loop.
    while (QLayoutItem *item = m_flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_flow->setVerticalSpacing(rowGap);
    const QColor accent = menuAccent();
    for (const MenuItemRecord &entry : contactMenu()) {
        const QString route = menuEntryRoute(entry);
        // When this stays empty the tile does not connect its button and shows the arrow cursor.
        std::function<void()> tap;
        if (menuEntryActivatable(entry))
            tap = [this, route]() { goToRoute(menuRootContext(this), route); };
        // The tile's outline and icon are drawn on the page: a shade of the colour that reads
        // there.
        const QColor color = readableOn(menuItemColor(entry).value_or(accent),
                                        QColor::fromRgba(brandTheme()->panel()), 3.0);
        // The menu font scale plays no part here: the title takes the configured size or 16, and
        // the icon size is fixed.
        auto *tile = new ContactTile(
            menuEntryIcon(entry), color,
            menuDisplayTitle(entry.value(QStringLiteral("title")).toString()),
            menuEntryFontSize(entry).value_or(kContactTitleSize), width, std::move(tap));
        tile->setObjectName(QStringLiteral("contact_") + route);
        m_flow->addWidget(tile);
    }
    // Empty boxes as wide as a tile keep a short last row in the columns above.
    for (int i = 0; i < 4; ++i)
        m_flow->addSpacer(width + 30);
}

} // namespace corvalen::app
