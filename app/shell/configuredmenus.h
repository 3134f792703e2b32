#pragma once

#include <optional>

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "app/content/state/globmatch.h"
#include "app/ui/routeicons.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

class UserModel;

// One menu entry as the remote configuration gives it, completed in place by
// buildMenuItem and resolveMenuItem. Keys the pages read, after preparation:
//   "route"          text, never missing (for a link entry the configured link)
//   "icon"           toolkit::Icon, or a null value for none
//   "trailing_icon"  toolkit::Icon, or a null value (the page draws its default arrow)
//   "title"          text, never missing: a translation key or a literal text
//   "color"          QColor (32-bit ARGB); absent when the configured text was no integer
//   "font_size"      double; absent when the configured text was no number
//   "valid_route"    bool, absent when no link check ran; false: cannot be activated
//   "trailing", "asset" unchanged; "external" true for link entries; "is_excluded" true
//   for an entry that must not be shown. Every other key is kept as configured.
using MenuItemRecord = QVariantMap;
// One section of a sectioned menu (MenuSection, in menusection.h, is the card that draws one).
using MenuItemSection = QList<MenuItemRecord>;

// The icon every link entry that names no icon of its own shows.
inline constexpr char32_t kMenuLinkIcon = 0xF85A;

// The app-wide lists. Until the first load each holds its built-in default, built at its
// first read. Main thread only.
const QList<MenuItemRecord> &appBarMenu();           // "home_appbar_action_menus"
const QList<MenuItemSection> &menuRegions();         // "menu_regions"
QList<MenuItemRecord> bottomNavMenu();               // "bottom_navbar_menus", flattened
const QList<MenuItemSection> &bottomNavSections();   // "bottom_navbar_menus"
const QList<MenuItemSection> &accountMenuSections(); // "account_menus"
const QList<MenuItemSection> &helpMenuSections();    // "help_menus"
const QList<MenuItemRecord> &contactMenu();          // "contact_menus"

// Holds the six lists for the process. menusChanged fires once each time a loader has
// stored its list, so pages that show a menu rebuild on it. Main thread only.
class ConfiguredMenus final : public QObject {
    Q_OBJECT
public:
    explicit ConfiguredMenus(QObject *parent = nullptr);
    ~ConfiguredMenus() override;
    Q_DISABLE_COPY_MOVE(ConfiguredMenus)

    const QList<MenuItemRecord> &appBarMenu();
    const QList<MenuItemSection> &menuRegions();
    const QList<MenuItemSection> &bottomNavSections();
    const QList<MenuItemSection> &accountMenuSections();
    const QList<MenuItemSection> &helpMenuSections();
    const QList<MenuItemRecord> &contactMenu();

    // The loaders store through these (one notification each).
    void setAppBarMenu(QList<MenuItemRecord> list);
    void setMenuRegions(QList<MenuItemSection> sections);
    void setBottomNavSections(QList<MenuItemSection> sections);
    void setAccountMenuSections(QList<MenuItemSection> sections);
    void setHelpMenuSections(QList<MenuItemSection> sections);
    void setContactMenu(QList<MenuItemRecord> list);

    // Tests: every list back to "not read yet" (its default at the next read).
    void resetForTesting();

Q_SIGNALS:
    void menusChanged();

private:
    std::optional<QList<MenuItemRecord>> m_appBar;
    std::optional<QList<MenuItemSection>> m_regions;
    std::optional<QList<MenuItemSection>> m_bottomNav;
    std::optional<QList<MenuItemSection>> m_account;
    std::optional<QList<MenuItemSection>> m_help;
    std::optional<QList<MenuItemRecord>> m_contact;
};

// The process-wide instance (created at first use, lives for the process).
ConfiguredMenus &configuredMenus();

// The menus load again when the user's type changes (the wiring calls it).
void reloadMenusOnUserTypeChange(const QString &type);

// Starts the six loaders and returns at once; each replaces its list when it has finished.
// A key that is missing or holds no usable list gives the key's default.
void loadConfiguredMenus();
// The same, completing when all six have stored their lists.
QCoro::Task<void> loadConfiguredMenusForTesting();

// Prepares an entry (route text, icons, title, link, colour, font size, exclusion); no
// link check. Safe to run again on a prepared record.
MenuItemRecord buildMenuItem(MenuItemRecord record);
// buildMenuItem, then the link check of link entries and of entries without an icon.
// Never throws: a failed check gives "valid_route" false.
QCoro::Task<MenuItemRecord> resolveMenuItem(MenuItemRecord record);
// The shown entries of one section; a value that is not a list gives an empty section.
// Throws std::invalid_argument when an element is not a map (the caller falls back).
QCoro::Task<QList<MenuItemRecord>> loadMenuSection(QVariant value);

// Audience entries: "macos", the channel (exactly or as a glob), the bundle id, "appreview"
// while the review switch is on, a user type, "loggedin" or "loggedout". Without a model,
// the app root's UserModel is used; without an app root a user entry matches nothing.
bool anyAudienceMatch(const QVariantList &entries, const UserModel *user);
bool matchesAudienceEntry(const QVariant &entry, const UserModel *user);

// The text in lower case with every character outside "a" to "z" removed.
QString lettersOnly(const QString &text);

// The default title key of a route; the route itself when the table has none.
QString titleKeyForRoute(const QString &route);

// Readers' helpers: the icon under `key` ("icon" or "trailing_icon"), and the colour.
std::optional<toolkit::Icon> menuItemIcon(const MenuItemRecord &record,
                                          const QString &key = QStringLiteral("icon"));
std::optional<QColor> menuItemColor(const MenuItemRecord &record);

} // namespace corvalen::app
