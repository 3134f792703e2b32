/*
 * Turns six remote configuration values into menu lists that pages can draw, and keeps the current
 * lists in one process-wide object. A load reads a key's JSON, prepares its entries in
 * buildMenuItem, runs link checks in resolveMenuItem, drops entries that must not show and stores
 * the result through a setter that emits menusChanged. A key that is missing, unreadable or
 * wrongly shaped falls back to a built-in default, and a getter called before the first store
 * builds a default too. Audience, version and review-switch rules are judged while a list is
 * built, so a stored list keeps its old verdicts until the next load.
 */
#include "app/shell/configuredmenus.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <QHash>
#include <QJsonDocument>

#include "app/account/state/usermodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/versiontests.h"
#include "app/shell/configuredmenus_p.h"
#include "app/ui/linkopening.h"
#include "platform/analytics/variantjson.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/waitall.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::app {

namespace detail {

// The text form of a configured value: numbers as their shortest decimal text, lists and
// maps as compact JSON, none as the empty text.
QString menuValueText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {};
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // QVariant::toString gives an empty text for a list or a map, so these go through
    // QJsonDocument instead. A list holding "a" and 1 becomes ["a",1].
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default:
        return value.toString();
    }
}

} // namespace detail

namespace {

using toolkit::Icon;

const QString kMenusRouteKey = QStringLiteral("route");
const QString kMenusIconKey = QStringLiteral("icon");
const QString kMenusTrailingIconKey = QStringLiteral("trailing_icon");
const QString kMenusTitleKey = QStringLiteral("title");
const QString kMenusColorKey = QStringLiteral("color");
const QString kMenusFontSizeKey = QStringLiteral("font_size");
const QString kMenusIncludeKey = QStringLiteral("include");
const QString kMenusExcludeKey = QStringLiteral("exclude");
const QString kMenusMinVersionKey = QStringLiteral("min_version");
const QString kMenusMaxVersionKey = QStringLiteral("max_version");
const QString kMenusExternalKey = QStringLiteral("external");
// Written by resolveMenuItem. A missing key means that no link check ran, which
// menusKeptInFlatMenu treats differently from false.
const QString kMenusValidRouteKey = QStringLiteral("valid_route");
// buildMenuItem clears this key and then sets it only to true, so a missing key means the entry is
// shown.
const QString kMenusExcludedKey = QStringLiteral("is_excluded");

// The six configuration keys, in the order the loaders start.
enum class MenusKey { AppBar, Regions, BottomNav, Account, Help, Contact };

const char *menusConfigKey(MenusKey key)
{
    switch (key) {
    case MenusKey::AppBar:
        return "home_appbar_action_menus";
    case MenusKey::Regions:
        return "menu_regions";
    case MenusKey::BottomNav:
        return "bottom_navbar_menus";
    case MenusKey::Account:
        return "account_menus";
    case MenusKey::Help:
        return "help_menus";
    case MenusKey::Contact:
        return "contact_menus";
    }
    // Reached only by a value outside the enum. The switch has no default branch, so a compiler
    // that warns about unhandled enum values points here when a key is added.
    return "";
}

// Decides both the loader and the JSON shape expected. A flat key holds a list of entries, [{...},
// {...}], and the others hold a list of sections, [[{...}], [{...}]].
bool menusKeyIsFlat(MenusKey key)
{
    return key == MenusKey::AppBar || key == MenusKey::Contact;
}

// --- value helpers --------------------------------------------------------------------

bool menusIsNone(const QVariant &value)
{
    // Covers a missing key as well as a JSON null. An empty text is not none: a configured "title"
    // of "" counts as given and does not fall back to the route's title.
    return !value.isValid() || value.isNull();
}

// No icon becomes an invalid QVariant, so the record still has the key and menuItemIcon reads it
// as nullopt.
QVariant menusIconValue(const std::optional<Icon> &icon)
{
    return icon ? QVariant::fromValue(*icon) : QVariant();
}

// A single audience value becomes a one-element list.
QVariantList menusAudienceList(const QVariant &value)
{
    // A list passes through unchanged, so preparing a record twice does not nest it: "macos"
    // becomes ["macos"] and stays that on the next pass.
    if (value.typeId() == QMetaType::QVariantList)
        return value.toList();
    return QVariantList{value};
}

// --- defaults ---------------------------------------------------------------------------

MenuItemRecord menusEntry(const char *route)
{
    return MenuItemRecord{{kMenusRouteKey, QString::fromLatin1(route)}};
}

// The key chooses the meaning: under "exclude" the entry is hidden from the logged-out audience,
// under "include" it is shown to that audience alone.
MenuItemRecord menusEntryWithAudience(const char *route, const QString &audienceKey)
{
    MenuItemRecord record = menusEntry(route);
    record.insert(audienceKey, QVariantList{QStringLiteral("logged-out")});
    return record;
}

bool menusShown(const MenuItemRecord &record)
{
    return !record.value(kMenusExcludedKey).toBool();
}

// Works without waiting, since buildMenuItem does no link check. That lets the getters build a
// default on the spot, but these entries carry no "valid_route".
MenuItemSection menusBuiltSection(const QList<MenuItemRecord> &records)
{
    MenuItemSection section;
    for (const MenuItemRecord &record : records) {
        MenuItemRecord built = buildMenuItem(record);
        if (menusShown(built))
            section.append(std::move(built));
    }
    return section;
}

// Sections whose entries were all excluded are left out, so callers get no empty section.
QList<MenuItemSection> menusBuiltSections(const QList<QList<const char *>> &routes)
{
    QList<MenuItemSection> sections;
    for (const auto &names : routes) {
        QList<MenuItemRecord> records;
        for (const char *name : names)
            records.append(menusEntry(name));
        MenuItemSection section = menusBuiltSection(records);
        if (!section.isEmpty())
            sections.append(std::move(section));
    }
    return sections;
}

QList<MenuItemSection> menusDefaultRegions()
{
    // While the review switch is on, the second section offers "store" alone; otherwise it is
    // "store" followed by "redeem". The switch is read at each build, not remembered.
    QList<const char *> store{"store"};
    if (!RemoteConfig::shared().reviewSwitchOn())
        store.append("redeem");
    return menusBuiltSections(
        {{"account"}, store, {"share", "refer"}, {"contact", "topSites", "setting", "about"}});
}

QList<MenuItemSection> menusDefaultBottomNav()
{
    return menusBuiltSections({{"topSites", "store", "home", "helpMenu", "accountMenu"}});
}

QList<MenuItemSection> menusDefaultAccount()
{
    const QString exclude = kMenusExcludeKey;
    // This entry leads to the same route as the plain "share" entry further down, so it brings its
    // own title and icon. Without them buildMenuItem would give both the same ones.
    MenuItemRecord points = menusEntryWithAudience("share", exclude);
    points.insert(kMenusTitleKey, QStringLiteral("my_point"));
    points.insert(kMenusIconKey, QStringLiteral("0xe5f9"));
    QList<MenuItemSection> sections;
    // When the logged-out audience matches, the six "exclude" entries drop out and only "login"
    // can remain. When it does not, "login" drops out and the other six can remain.
    const MenuItemSection first = menusBuiltSection({
        menusEntryWithAudience("accountManage", exclude),
        menusEntryWithAudience("myPlans", exclude),
        points,
        menusEntryWithAudience("unbind", exclude),
        menusEntryWithAudience("deleteAccount", exclude),
        menusEntryWithAudience("login", kMenusIncludeKey),
        menusEntryWithAudience("logout", exclude),
    });
    if (!first.isEmpty())
        sections.append(first);
    // Appending a list to a QList adds its elements, so these become up to two further sections
    // beside the first, not one nested section.
    sections.append(menusBuiltSections({{"setting", "share", "refer"}, {"redeem", "about"}}));
    return sections;
}

QList<MenuItemSection> menusDefaultHelp()
{
    return menusBuiltSections({{"notice", "faq", "repairNetwork"},
                               {"liveChat", "telegram", "telegramGroup"},
                               {"website", "backupDomain"},
                               {"featureRequest", "bugReport"},
                               {"toursReset"}});
}

// Shared by the unchecked default of the first read and the checked default of the loader, so both
// offer the same routes in the same order.
constexpr const char *kMenusContactRoutes[] = {
    "notice",       "toursReset",     "repairNetwork", "faq",
    "liveChat",     "telegram",       "telegramGroup", "website",
    "backupDomain", "featureRequest", "bugReport"};

// The contact default as first read: prepared, neither link-checked nor filtered.
QList<MenuItemRecord> menusDefaultContactUnchecked()
{
    // Excluded entries stay in this list with "is_excluded" set, unlike in the other defaults. A
    // page that reads it before the first load has to look at that key itself.
    QList<MenuItemRecord> list;
    for (const char *route : kMenusContactRoutes)
        list.append(buildMenuItem(menusEntry(route)));
    return list;
}

// Flat menus drop an entry whose link check failed, while loadMenuSection keeps it with
// "valid_route" false. An entry that was never checked passes.
bool menusKeptInFlatMenu(const MenuItemRecord &record)
{
    const QVariant valid = record.value(kMenusValidRouteKey);
    return menusShown(record) && !(valid.isValid() && !valid.toBool());
}

QCoro::Task<QList<MenuItemRecord>> menusResolveFlat(QList<MenuItemRecord> records)
{
    std::vector<QCoro::Task<MenuItemRecord>> tasks;
    tasks.reserve(size_t(records.size()));
    // QCoro tasks start running when they are created, so the link checks overlap instead of
    // waiting for one another. Each task owns its record, as resolveMenuItem takes it by value.
    for (MenuItemRecord &record : records)
        tasks.push_back(resolveMenuItem(std::move(record)));
    const std::vector<MenuItemRecord> resolved = co_await toolkit::waitAll(std::move(tasks));
    QList<MenuItemRecord> kept;
    for (const MenuItemRecord &record : resolved)
        if (menusKeptInFlatMenu(record))
            kept.append(record);
    co_return kept;
}

// The loader's fallback for the contact menu. It starts from bare routes because resolveMenuItem
// does the preparation itself.
QCoro::Task<QList<MenuItemRecord>> menusDefaultContact()
{
    QList<MenuItemRecord> records;
    for (const char *route : kMenusContactRoutes)
        records.append(menusEntry(route));
    co_return co_await menusResolveFlat(std::move(records));
}

// --- loaders --------------------------------------------------------------------------

// The configured list of a key, or nullopt when the key holds none.
std::optional<QVariantList> menusConfiguredList(MenusKey key)
{
    const auto &values = remoteConfig();
    const auto it = values.constFind(QString::fromLatin1(menusConfigKey(key)));
    // A missing key and a null value mean "not configured" and give nullopt. Text that does not
    // parse as an array throws below; the loaders answer both cases with the default.
    if (it == values.constEnd() || it->isNull())
        return std::nullopt;
    // The string_view below points into this buffer, so it has to live until parsing is done.
    const QByteArray text = it->toUtf8();
    const auto parsed =
        toolkit::parseBoundedJson(std::string_view(text.constData(), size_t(text.size())));
    if (!parsed || !parsed.value->is_array())
        throw std::invalid_argument("menu configuration is not a list");
    // An empty array is a valid configuration: the result holds an empty list, and the menu ends
    // up empty instead of taking its default.
    return platform::jsonToVariant(*parsed.value).toList();
}

QCoro::Task<QList<MenuItemRecord>> menusLoadFlat(QVariantList elements)
{
    QList<MenuItemRecord> records;
    records.reserve(elements.size());
    for (const QVariant &element : elements) {
        // One element that is not a map rejects the whole list, before any link check has started.
        if (element.typeId() != QMetaType::QVariantMap)
            throw std::invalid_argument("menu entry is not a map");
        records.append(element.toMap());
    }
    co_return co_await menusResolveFlat(std::move(records));
}

// A section that is not a list only disappears, but a bad entry inside a section rejects the whole
// key. [[{...}], 5] keeps its first section, while [[{...}, 5]] ends in the default.
QCoro::Task<QList<MenuItemSection>> menusLoadSections(QVariantList elements)
{
    std::vector<QCoro::Task<QList<MenuItemRecord>>> tasks;
    tasks.reserve(size_t(elements.size()));
    for (QVariant &element : elements)
        tasks.push_back(loadMenuSection(std::move(element)));
    const std::vector<QList<MenuItemRecord>> sections = co_await toolkit::waitAll(std::move(tasks));
    QList<MenuItemSection> kept;
    for (const auto &section : sections)
        if (!section.isEmpty())
            kept.append(section);
    co_return kept;
}

QCoro::Task<void> menusLoadFlatKey(MenusKey key)
{
    // The language forbids co_await inside a catch handler, and the contact default has to be
    // awaited. The handler therefore only sets this flag, and the fallback runs after it.
    bool useDefault = false;
    QList<MenuItemRecord> list;
    try {
        if (const auto elements = menusConfiguredList(key))
            list = co_await menusLoadFlat(*elements);
        else
            useDefault = true;
    } catch (...) {
        useDefault = true;
    }
    if (useDefault) {
        // The app bar has no built-in entries, so its fallback is an empty list.
        if (key == MenusKey::Contact)
            list = co_await menusDefaultContact();
        else
            list.clear();
    }
    if (key == MenusKey::Contact)
        configuredMenus().setContactMenu(std::move(list));
    else
        configuredMenus().setAppBarMenu(std::move(list));
}

QList<MenuItemSection> menusDefaultSections(MenusKey key)
{
    switch (key) {
    case MenusKey::Regions:
        return menusDefaultRegions();
    case MenusKey::BottomNav:
        return menusDefaultBottomNav();
    case MenusKey::Account:
        return menusDefaultAccount();
    case MenusKey::Help:
        return menusDefaultHelp();
    // These two are flat keys, which menusLoadKey sends to menusLoadFlatKey. They are named here
    // so that the switch covers the enum.
    case MenusKey::AppBar:
    case MenusKey::Contact:
        break;
    }
    return {};
}

QCoro::Task<void> menusLoadSectionedKey(MenusKey key)
{
    bool useDefault = false;
    QList<MenuItemSection> sections;
    try {
        if (const auto elements = menusConfiguredList(key))
            sections = co_await menusLoadSections(*elements);
        else
            useDefault = true;
    } catch (...) {
        useDefault = true;
    }
    // The default is built now and not taken from the getter's stored copy, so it follows the user
    // and the review switch as they are at this moment.
    if (useDefault)
        sections = menusDefaultSections(key);
    ConfiguredMenus &menus = configuredMenus();
    switch (key) {
    case MenusKey::Regions:
        menus.setMenuRegions(std::move(sections));
        break;
    case MenusKey::BottomNav:
        menus.setBottomNavSections(std::move(sections));
        break;
    case MenusKey::Account:
        menus.setAccountMenuSections(std::move(sections));
        break;
    case MenusKey::Help:
        menus.setHelpMenuSections(std::move(sections));
        break;
    case MenusKey::AppBar:
    case MenusKey::Contact:
        break;
    }
}

// Not a coroutine itself: it hands on the task of the chosen loader, which is already running when
// this returns.
QCoro::Task<void> menusLoadKey(MenusKey key)
{
    if (menusKeyIsFlat(key))
        return menusLoadFlatKey(key);
    return menusLoadSectionedKey(key);
}

// Both load functions walk this array, so a key added to the enum is not loaded until it is listed
// here.
constexpr MenusKey kMenusAllKeys[] = {MenusKey::AppBar,  MenusKey::Regions, MenusKey::BottomNav,
                                      MenusKey::Account, MenusKey::Help,    MenusKey::Contact};

} // namespace

// --- ConfiguredMenus ----------------------------------------------------------------------

ConfiguredMenus::ConfiguredMenus(QObject *parent)
    : QObject(parent)
{}

ConfiguredMenus::~ConfiguredMenus() = default;

// Returns a reference to the member, as the other getters do. The next setter call replaces what
// it refers to, so iterators and references to entries must not be kept across a load.
const QList<MenuItemRecord> &ConfiguredMenus::appBarMenu()
{
    if (!m_appBar)
        m_appBar.emplace();
    return *m_appBar;
}

const QList<MenuItemSection> &ConfiguredMenus::menuRegions()
{
    // An empty optional means "neither read nor stored yet", which differs from a stored empty
    // list. Filling it here emits no signal, so reading from a menusChanged slot cannot start a
    // loop.
    if (!m_regions)
        m_regions = menusDefaultRegions();
    return *m_regions;
}

const QList<MenuItemSection> &ConfiguredMenus::bottomNavSections()
{
    if (!m_bottomNav)
        m_bottomNav = menusDefaultBottomNav();
    return *m_bottomNav;
}

const QList<MenuItemSection> &ConfiguredMenus::accountMenuSections()
{
    if (!m_account)
        m_account = menusDefaultAccount();
    return *m_account;
}

const QList<MenuItemSection> &ConfiguredMenus::helpMenuSections()
{
    if (!m_help)
        m_help = menusDefaultHelp();
    return *m_help;
}

const QList<MenuItemRecord> &ConfiguredMenus::contactMenu()
{
    // A getter cannot wait for link checks, so the first read gives the unchecked default. The
    // loader later replaces it with a checked and filtered list.
    if (!m_contact)
        m_contact = menusDefaultContactUnchecked();
    return *m_contact;
}

void ConfiguredMenus::setAppBarMenu(QList<MenuItemRecord> list)
{
    // The list is stored before the signal goes out, so a slot that reads the getter sees the new
    // entries. The signal is sent even if the new list equals the old one. The other setters
    // follow the same order.
    m_appBar = std::move(list);
    Q_EMIT menusChanged();
}

void ConfiguredMenus::setMenuRegions(QList<MenuItemSection> sections)
{
    m_regions = std::move(sections);
    Q_EMIT menusChanged();
}

void ConfiguredMenus::setBottomNavSections(QList<MenuItemSection> sections)
{
    m_bottomNav = std::move(sections);
    Q_EMIT menusChanged();
}

void ConfiguredMenus::setAccountMenuSections(QList<MenuItemSection> sections)
{
    m_account = std::move(sections);
    Q_EMIT menusChanged();
}

void ConfiguredMenus::setHelpMenuSections(QList<MenuItemSection> sections)
{
    m_help = std::move(sections);
    Q_EMIT menusChanged();
}

void ConfiguredMenus::setContactMenu(QList<MenuItemRecord> list)
{
    m_contact = std::move(list);
    Q_EMIT menusChanged();
}

// Emits no menusChanged, so a page that is already open keeps what it has drawn.
void ConfiguredMenus::resetForTesting()
{
    m_appBar.reset();
    m_regions.reset();
    m_bottomNav.reset();
    m_account.reset();
    m_help.reset();
    m_contact.reset();
}

ConfiguredMenus &configuredMenus()
{
    // Created on first use and never deleted, so references to it stay valid even while static
    // objects are destroyed at exit.
    static ConfiguredMenus *menus = new ConfiguredMenus();
    return *menus;
}

const QList<MenuItemRecord> &appBarMenu()
{
    return configuredMenus().appBarMenu();
}

const QList<MenuItemSection> &menuRegions()
{
    return configuredMenus().menuRegions();
}

// Builds a new list on each call and returns it by value, unlike the other readers. Sections [a,
// b] and [c] give [a, b, c].
QList<MenuItemRecord> bottomNavMenu()
{
    QList<MenuItemRecord> flat;
    for (const MenuItemSection &section : configuredMenus().bottomNavSections())
        flat.append(section);
    return flat;
}

const QList<MenuItemSection> &bottomNavSections()
{
    return configuredMenus().bottomNavSections();
}

const QList<MenuItemSection> &accountMenuSections()
{
    return configuredMenus().accountMenuSections();
}

const QList<MenuItemSection> &helpMenuSections()
{
    return configuredMenus().helpMenuSections();
}

const QList<MenuItemRecord> &contactMenu()
{
    return configuredMenus().contactMenu();
}

// The type itself is not needed: buildMenuItem judges the audience again for each entry, so
// loading all six keys anew is enough.
void reloadMenusOnUserTypeChange(const QString &)
{
    loadConfiguredMenus();
}

void loadConfiguredMenus()
{
    // The loaders are independent: a failure in one key leaves the others alone, and menusChanged
    // fires once for each key as it finishes.
    for (MenusKey key : kMenusAllKeys)
        toolkit::spawn(menusLoadKey(key));
}

// Awaits the tasks instead of spawning them, so a test can read the lists right after it.
QCoro::Task<void> loadConfiguredMenusForTesting()
{
    std::vector<QCoro::Task<void>> loaders;
    for (MenusKey key : kMenusAllKeys)
        loaders.push_back(menusLoadKey(key));
    co_await toolkit::waitAll(std::move(loaders));
}

// --- preparing entries ---------------------------------------------------------------------

MenuItemRecord buildMenuItem(MenuItemRecord record)
{
    // The route is stored back as text, so a missing route becomes "" and a number its decimal
    // text. Later steps can rely on a QString.
    const QString route = detail::menuValueText(record.value(kMenusRouteKey));
    record.insert(kMenusRouteKey, route);

    // A prepared record already holds icons; preparing again keeps them.
    std::optional<Icon> icon = menuItemIcon(record, kMenusIconKey);
    // The configured icon is tried first and the route's own icon second, so an icon name that is
    // not recognised still falls back to the route.
    if (!icon) {
        const QVariant given = record.value(kMenusIconKey);
        if (!menusIsNone(given))
            icon = iconForRoute(detail::menuValueText(given));
        if (!icon)
            icon = iconForRoute(route);
    }
    record.insert(kMenusIconKey, menusIconValue(icon));

    std::optional<Icon> trailing = menuItemIcon(record, kMenusTrailingIconKey);
    // Unlike the main icon, this one does not fall back to the entry's route; with nothing found
    // it is stored as a null value.
    if (!trailing)
        trailing = iconForRoute(detail::menuValueText(record.value(kMenusTrailingIconKey)));
    record.insert(kMenusTrailingIconKey, menusIconValue(trailing));

    // Uses the route name from before the link replacement below, so a link entry gets the title
    // of its name and not of its address. On a second pass the title is already stored and is used
    // as given.
    const QVariant givenTitle = record.value(kMenusTitleKey);
    const QString title = fillPlaceholders(
        menusIsNone(givenTitle) ? titleKeyForRoute(route) : detail::menuValueText(givenTitle));
    record.insert(kMenusTitleKey, title);

    QString shownRoute = route;
    if (const char *linkKey = detail::menuLinkConfigKey(route)) {
        const QString configured = remoteConfig().value(QString::fromLatin1(linkKey));
        if (!configured.isEmpty()) {
            shownRoute = configured;
            record.insert(kMenusRouteKey, shownRoute);
        }
        // Set even when no link is configured. The route name then stays in place, and
        // resolveMenuItem runs its link check on that. The flag also survives a second pass, when
        // the route already holds the link.
        record.insert(kMenusExternalKey, true);
    }

    // A QColor is the result of an earlier pass and is left alone. A value without a top byte,
    // such as 255 (0x000000FF), has alpha 0 and is therefore fully transparent.
    if (const auto color = record.constFind(kMenusColorKey); color != record.constEnd() &&
                                                             !menusIsNone(*color) &&
                                                             color->typeId() != QMetaType::QColor) {
        const std::optional<qint64> value = detail::parseMenuInteger(detail::menuValueText(*color));
        // Any integer is a colour: its low 32 bits are the ARGB value, so a signed 32-bit
        // writing ("-16777216", opaque black) means the same as the unsigned one.
        if (value)
            record.insert(kMenusColorKey,
                          QColor::fromRgba(QRgb(quint32(quint64(*value) & 0xFFFFFFFFu))));
        else
            record.remove(kMenusColorKey);
    }

    if (const auto size = record.constFind(kMenusFontSizeKey);
        size != record.constEnd() && !menusIsNone(*size)) {
        bool ok = false;
        // The text form lets 14 and " 14 " both become 14.0. The check below drops 0, -2 and
        // "nan".
        const double value = detail::menuValueText(*size).trimmed().toDouble(&ok);
        // A size that cannot be drawn is no size: the page's default applies.
        if (ok && std::isfinite(value) && value > 0)
            record.insert(kMenusFontSizeKey, value);
        else
            record.remove(kMenusFontSizeKey);
    }

    // The verdict of an earlier pass, or one written in the configuration, must not carry over,
    // because the audience may have changed since.
    record.remove(kMenusExcludedKey);
    bool excluded = title.isEmpty() || shownRoute == QLatin1String("menu");
    // Both lists are stored in list form even if the entry is already excluded; only the matching
    // is skipped then. An entry whose "exclude" and "include" both match stays excluded.
    if (const auto exclude = record.constFind(kMenusExcludeKey);
        exclude != record.constEnd() && !menusIsNone(*exclude)) {
        const QVariantList entries = menusAudienceList(*exclude);
        record.insert(kMenusExcludeKey, entries);
        if (!excluded && anyAudienceMatch(entries, nullptr))
            excluded = true;
    }
    if (const auto include = record.constFind(kMenusIncludeKey);
        include != record.constEnd() && !menusIsNone(*include)) {
        const QVariantList entries = menusAudienceList(*include);
        record.insert(kMenusIncludeKey, entries);
        if (!excluded && !anyAudienceMatch(entries, nullptr))
            excluded = true;
    }
    // The maximum version is passed first and the minimum second.
    if (!excluded &&
        isOutsideVersionRange(record.value(kMenusMaxVersionKey), record.value(kMenusMinVersionKey)))
        excluded = true;
    if (excluded)
        record.insert(kMenusExcludedKey, true);
    return record;
}

QCoro::Task<MenuItemRecord> resolveMenuItem(MenuItemRecord record)
{
    record = buildMenuItem(std::move(record));
    const QString route = record.value(kMenusRouteKey).toString();
    const auto external = record.constFind(kMenusExternalKey);
    // Only a real boolean false turns the check off. A configured "external" of 0, null or the
    // text "false" still counts as a link entry.
    if (external != record.constEnd() &&
        !(external->typeId() == QMetaType::Bool && !external->toBool())) {
        bool valid = false;
        try {
            valid = co_await canOpenLink(route);
        } catch (...) {
            // A check that throws counts as a link that cannot be opened, so one bad link does not
            // send the whole menu to its default.
            valid = false;
        }
        record.insert(kMenusValidRouteKey, valid);
    }
    if (!menuItemIcon(record)) {
        record.insert(kMenusIconKey, QVariant());
        // A link entry was checked above and is not checked again; the result already in the
        // record decides about the icon.
        if (!record.contains(kMenusValidRouteKey)) {
            bool valid = false;
            try {
                valid = co_await canOpenLink(route);
            } catch (...) {
                valid = false;
            }
            record.insert(kMenusValidRouteKey, valid);
        }
        // An entry without an icon gets the link icon only if its route can be opened. Otherwise
        // the icon stays null and "valid_route" is false, which removes it from a flat menu.
        if (record.value(kMenusValidRouteKey).toBool())
            record.insert(kMenusIconKey, QVariant::fromValue(Icon{kMenuLinkIcon, false}));
    }
    co_return record;
}

QCoro::Task<QList<MenuItemRecord>> loadMenuSection(QVariant value)
{
    if (value.typeId() != QMetaType::QVariantList)
        co_return QList<MenuItemRecord>{};
    const QVariantList elements = value.toList();
    // All elements are checked before the first task is created, so a bad section starts no link
    // checks. The exception is kept in the task and reaches the caller when it awaits.
    for (const QVariant &element : elements)
        if (element.typeId() != QMetaType::QVariantMap)
            throw std::invalid_argument("menu entry is not a map");
    std::vector<QCoro::Task<MenuItemRecord>> tasks;
    tasks.reserve(size_t(elements.size()));
    for (const QVariant &element : elements)
        tasks.push_back(resolveMenuItem(element.toMap()));
    const std::vector<MenuItemRecord> resolved = co_await toolkit::waitAll(std::move(tasks));
    QList<MenuItemRecord> kept;
    for (const MenuItemRecord &record : resolved)
        if (menusShown(record))
            kept.append(record);
    co_return kept;
}

std::optional<toolkit::Icon> menuItemIcon(const MenuItemRecord &record, const QString &key)
{
    const QVariant value = record.value(key);
    // Only a stored Icon counts, not a text that names one. This is how buildMenuItem tells a
    // prepared record from a raw one.
    if (value.metaType() == QMetaType::fromType<Icon>())
        return value.value<Icon>();
    return std::nullopt;
}

std::optional<QColor> menuItemColor(const MenuItemRecord &record)
{
    const QVariant value = record.value(kMenusColorKey);
    // A raw text or a null value gives nullopt, so a colour is returned only after buildMenuItem
    // has converted it.
    if (value.typeId() == QMetaType::QColor)
        return value.value<QColor>();
    return std::nullopt;
}

} // namespace corvalen::app
