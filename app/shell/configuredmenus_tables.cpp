// The tables of the configured menus: default titles, and the entries that stand for a
// link kept under another configuration key.
#include <iterator>

#include <QHash>
#include <QStringList>

#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/configuredmenus_p.h"
#include "toolkit/ui/materialicons.h"

namespace corvalen::app {

namespace {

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

// Each row holds the space-separated spellings of one entry, and its position picks the title key:
// "nodes-vip" is in row 0 and so gets "menu_nodes". Lookup is case-sensitive, which is why
// variants such as "topSites" and "topsites" are both listed.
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
// This compares only the number of rows. Two rows swapped in just one table still compile and give
// wrong titles, so insert or move rows in both tables together.
static_assert(std::size(kMenusTitleKeys) == std::size(kMenusTitleRoutes));

// Entries that stand for a link kept under another configuration key.
struct MenusLinkRow {
    const char *names;
    const char *configKey;
};

// The names here also appear in kMenusTitleRoutes, so such an entry has a title key and a link
// key: "bug-report" has the title "menu_bug_report" and its link under "bug_report_link". A new
// spelling belongs in both tables.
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
    // Every spelling of a row is stored with the same row number, so "liveChat", "livechat" and
    // "live-chat" all lead to row 0 of the link table. Skipping empty parts keeps a doubled space
    // from adding an empty name.
    for (int row = 0; row < rows; ++row)
        for (const QString &name :
             QString::fromLatin1(namesOfRow(row)).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (!index.contains(name))
                index.insert(name, row);
    return index;
}

const QHash<QString, int> &menusTitleIndex()
{
    // Built on the first call and only read afterwards, so the returned reference stays usable and
    // later lookups cost one hash access.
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
    // Both calls return the same static hash, so the iterator may be compared with its end; it is
    // dereferenced only when found. The result points to a string literal, which the caller must
    // not free.
    const auto row = menusLinkIndex().constFind(route);
    return row == menusLinkIndex().constEnd() ? nullptr : kMenusLinkRows[*row].configKey;
}

} // namespace detail

QString titleKeyForRoute(const QString &route)
{
    // A route without a row comes back unchanged, so the caller always has some text to use as a
    // key.
    const auto row = menusTitleIndex().constFind(route);
    if (row == menusTitleIndex().constEnd())
        return route;
    // "refer" has two possible keys. "refer_app_title" is used only when the current language has
    // a non-empty text for it; a missing language or key yields an empty string here and falls
    // through to "computer_refer_mobile".
    if (route == QLatin1String("refer")) {
        const auto &store = TranslationStore::shared();
        const QString refer = store.translations()
                                  .value(store.currentLanguage())
                                  .value(QStringLiteral("refer_app_title"));
        if (!refer.isEmpty())
            return QStringLiteral("refer_app_title");
    }
    // The row number found among the routes indexes the parallel key table: "plan-upgrade" is in
    // row 7, whose key is "menu_plan_upgrade".
    return QString::fromLatin1(kMenusTitleKeys[*row]);
}

} // namespace corvalen::app
