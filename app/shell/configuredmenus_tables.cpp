// The tables of the configured menus: icons by route name and brand, default titles, and
// the entries that stand for a link kept under another configuration key.
#include "app/shell/configuredmenus.h"

#include <iterator>

#include <QHash>
#include <QStringList>

#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/shell/configuredmenus_p.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

namespace {

using toolkit::Icon;

struct MenusIconRow {
    const char *names; // blank-separated
    char32_t product;
    bool productMirrored;
    char32_t second;
    bool secondMirrored;
};

constexpr MenusIconRow kMenusIconRows[] = {
    {"storeFront storefront store-front", 0xE60C, false, 0xE60C, false},
    {"country nodes nodesRegular nodesVip nodesregular nodesvip nodes-regular nodes-vip", 0xE3AC,
     false, 0xE3AC, false},
    {"menu", 0xE3DC, false, 0xE669, true},
    {"account accountMenu", 0xE043, false, 0xE042, false},
    {"home", 0xE318, false, 0xE318, false},
    {"accountManage accountmanage account-manage", 0xF085E, false, 0xF085E, false},
    {"planUpgrade planupgrade plan-upgrade", 0xE694, false, 0xE694, false},
    {"myPlans", 0xE0A5, true, 0xE0A5, true},
    {"store storeVip storevip store-vip", 0xE59C, false, 0xF37D, false},
    {"redeem", 0xE13E, false, 0xE13E, false},
    {"share", 0xE593, false, 0xE45C, true},
    {"shareHistory sharehistory share-history", 0xEF7A, false, 0xEF7A, false},
    {"refer", 0xE4A3, false, 0xE5C6, false},
    {"contact liveChat livechat live-chat", 0xE621, false, 0xE4A9, false},
    {"faq", 0xF00CF, false, 0xF0B0, false},
    {"topSites topsites top-sites", 0xE08F, false, 0xE08F, false},
    {"setting", 0xE57F, false, 0xE581, false},
    {"routingMode", 0xE080, false, 0xE080, false},
    {"languages", 0xE366, false, 0xE366, false},
    {"unbind", 0xF6A8, false, 0xF6A8, false},
    {"about", 0xE33C, false, 0xE33D, false},
    {"logout", 0xEAAC, false, 0xF88B, false},
    {"login", 0xEAAB, false, 0xF88A, false},
    {"repairNetwork repairnetwork repair-network", 0xE2F2, false, 0xE2F2, false},
    {"notice", 0xE450, false, 0xE450, false},
    {"toursReset tours-reset toursreset tourReset tour-reset tourreset", 0xE670, false, 0xE670,
     false},
    {"telegram telegramGroup telegramgroup telegram-group", 0xF0586, false, 0xF0586, false},
    {"website", 0xE6DD, false, 0xE6DD, false},
    {"backupDomain backupdomain backup-domain", 0xE172, false, 0xF6DF, false},
    {"featureRequest featurerequest feature-request", 0xE37B, false, 0xE37B, false},
    {"bugReport bugreport bug-report", 0xE115, false, 0xE115, false},
    {"helpMenu", 0xE620, false, 0xE620, false},
    {"deleteAccount", 0xE1B9, false, 0xE1B9, false},
};

// The title key of each row of kMenusTitleRoutes, in the same order.
constexpr const char *kMenusTitleKeys[] = {
    "menu_nodes",
    "menu_menu",
    "menu_account",
    "menu_home",
    "menu_help",
    "menu_delete_account",
    "menu_account_manage",
    "menu_plan_upgrade",
    "menu_my_plans",
    "menu_plan",
    "menu_redeem",
    "menu_share",
    "menu_history",
    "computer_refer_mobile",
    "menu_contact",
    "menu_faq",
    "menu_top_sites",
    "menu_settings",
    "menu_routing_mode",
    "menu_language",
    "menu_country",
    "menu_device_unbind",
    "menu_about",
    "notice_contact_title",
    "tours_reset",
    "repair_network",
    "online_support",
    "contact_telegram",
    "contact_telegram_group",
    "contact_website",
    "backup_domain",
    "menu_feature_request",
    "menu_bug_report",
};

constexpr const char *kMenusTitleRoutes[] = {
    "nodes nodesRegular nodesVip nodesregular nodesvip nodes-regular nodes-vip",
    "menu",
    "account accountMenu",
    "home",
    "helpMenu",
    "deleteAccount",
    "accountManage accountmanage account-manage",
    "planUpgrade planupgrade plan-upgrade",
    "myPlans",
    "store storeVip storevip store-vip",
    "redeem",
    "share",
    "shareHistory sharehistory share-history",
    "refer",
    "contact",
    "faq",
    "topSites topsites top-sites",
    "setting",
    "routingMode",
    "languages",
    "country",
    "unbind",
    "about",
    "notice",
    "toursReset tours-reset toursreset tourReset tour-reset tourreset",
    "repairNetwork",
    "liveChat livechat live-chat",
    "telegram",
    "telegramGroup telegramgroup telegram-group",
    "website",
    "backupDomain backupdomain backup-domain",
    "featureRequest featurerequest feature-request",
    "bugReport bugreport bug-report",
};
static_assert(std::size(kMenusTitleKeys) == std::size(kMenusTitleRoutes));

// Entries that stand for a link kept under another configuration key.
struct MenusLinkRow {
    const char *names;
    const char *configKey;
};

constexpr MenusLinkRow kMenusLinkRows[] = {
    {"liveChat livechat live-chat", "live_chat_link"},
    {"telegram", "contact_telegram"},
    {"telegramGroup telegramgroup telegram-group", "contact_telegram_group"},
    {"website", "contact_website"},
    {"featureRequest featurerequest feature-request", "feature_request_link"},
    {"bugReport bugreport bug-report", "bug_report_link"},
};

// name -> row index; the first row naming a name wins, as the tables are read in order.
template <typename Names> QHash<QString, int> menusIndexNames(const Names &namesOfRow, int rows)
{
    QHash<QString, int> index;
    for (int row = 0; row < rows; ++row)
        for (const QString &name :
             QString::fromLatin1(namesOfRow(row)).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (!index.contains(name))
                index.insert(name, row);
    return index;
}

const QHash<QString, int> &menusIconIndex()
{
    static const QHash<QString, int> index = menusIndexNames(
        [](int row) { return kMenusIconRows[row].names; }, int(std::size(kMenusIconRows)));
    return index;
}

const QHash<QString, int> &menusTitleIndex()
{
    static const QHash<QString, int> index = menusIndexNames(
        [](int row) { return kMenusTitleRoutes[row]; }, int(std::size(kMenusTitleRoutes)));
    return index;
}

const QHash<QString, int> &menusLinkIndex()
{
    static const QHash<QString, int> index = menusIndexNames(
        [](int row) { return kMenusLinkRows[row].names; }, int(std::size(kMenusLinkRows)));
    return index;
}

} // namespace

namespace detail {

const char *menuLinkConfigKey(const QString &route)
{
    const auto row = menusLinkIndex().constFind(route);
    return row == menusLinkIndex().constEnd() ? nullptr : kMenusLinkRows[*row].configKey;
}

} // namespace detail

std::optional<toolkit::Icon> iconForRoute(const QString &name)
{
    if (const auto row = menusIconIndex().constFind(name); row != menusIconIndex().constEnd()) {
        const MenusIconRow &r = kMenusIconRows[*row];
        if (brandTheme()->isSecondBrand())
            return Icon{r.second, r.secondMirrored};
        return Icon{r.product, r.productMirrored};
    }
    // A code point the icon set cannot draw counts as none, so that the route's own icon
    // (or none) takes its place rather than an empty ring.
    const std::optional<qint64> codePoint = detail::parseMenuInteger(name);
    if (codePoint && *codePoint > 0 && *codePoint <= 0x10FFFF && toolkit::materialIconAvailable(char32_t(*codePoint)))
        return Icon{char32_t(*codePoint), false};
    return std::nullopt;
}

QString titleKeyForRoute(const QString &route)
{
    const auto row = menusTitleIndex().constFind(route);
    if (row == menusTitleIndex().constEnd())
        return route;
    if (route == QLatin1String("refer")) {
        const auto &store = TranslationStore::shared();
        const QString refer = store.translations()
                                  .value(store.currentLanguage())
                                  .value(QStringLiteral("refer_app_title"));
        if (!refer.isEmpty())
            return QStringLiteral("refer_app_title");
    }
    return QString::fromLatin1(kMenusTitleKeys[*row]);
}

} // namespace corvalen::app
