/*
 * Finds the icon for a route's name, first in a built-in table and then by reading the name as a
 * code point number. The table is expanded once into a hash from name to row, and the row supplies
 * one of two icons depending on the brand in use. When neither way yields an icon, the caller gets
 * none and has to fall back by itself.
 */
#include "app/ui/routeicons.h"

#include <iterator>

#include <QHash>
#include <QStringList>

#include "app/foundation/brandtheme.h"

namespace corvalen::app {

namespace {

using toolkit::Icon;

// Each brand has its own code point and mirror flag: "menu" is 0xE3DC as it stands for one and
// 0xE669 mirrored for the second. Some code points lie above 0xFFFF, so they need char32_t.
struct MenusIconRow {
    const char *names; // blank-separated
    char32_t product;
    bool productMirrored;
    char32_t second;
    bool secondMirrored;
};

// Names match exactly, case included, so every accepted spelling has to be listed. A name repeated
// in a later row has no effect there.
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

// name -> row index; the first row naming a name wins, as the table is read in order.
QHash<QString, int> routeIconIndexNames()
{
    QHash<QString, int> index;
    for (int row = 0; row < int(std::size(kMenusIconRows)); ++row)
        for (const QString &name : QString::fromLatin1(kMenusIconRows[row].names)
                                       .split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (!index.contains(name))
                index.insert(name, row);
    return index;
}

const QHash<QString, int> &menusIconIndex()
{
    // Built on the first call and kept; the row numbers stay valid because the table is constant.
    static const QHash<QString, int> index = routeIconIndexNames();
    return index;
}

} // namespace

namespace detail {

// An integer as data writes it: optional sign, then decimal digits or "0x" and hex digits.
std::optional<qint64> parseMenuInteger(const QString &raw)
{
    QStringView text = QStringView(raw).trimmed();
    bool negative = false;
    // One sign at most is taken off, and blanks are trimmed only before it, so "- 5" is rejected.
    if (!text.isEmpty() && (text.front() == QLatin1Char('-') || text.front() == QLatin1Char('+'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    int base = 10;
    // The length test keeps a bare "0x" in base 10, where its "x" is then refused. "-0x1F" becomes
    // negative, base 16 and "1F", giving -31.
    if (text.size() > 2 && text[0] == QLatin1Char('0') &&
        (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'))) {
        base = 16;
        text = text.mid(2);
    }
    // Eighteen decimal digits always fit in qint64; eighteen hex digits may not, and toLongLong
    // reports that through ok.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    // Checked by hand because toLongLong would itself accept a further sign or blanks, as in
    // "+-5".
    for (QChar c : text) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hex = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit && !(base == 16 && hex))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    // The digits carry no sign by now, so value is not below zero and negating it cannot overflow.
    return negative ? -value : value;
}

} // namespace detail

std::optional<toolkit::Icon> iconForRoute(const QString &name)
{
    // The table comes before the number. The brand is asked on each call, so a switch shows at the
    // next lookup.
    if (const auto row = menusIconIndex().constFind(name); row != menusIconIndex().constEnd()) {
        const MenusIconRow &r = kMenusIconRows[*row];
        if (brandTheme()->isSecondBrand())
            return Icon{r.second, r.secondMirrored};
        return Icon{r.product, r.productMirrored};
    }
    // A code point the icon set cannot draw counts as none, so that the route's own icon
    // (or none) takes its place rather than an empty ring.
    const std::optional<qint64> codePoint = detail::parseMenuInteger(name);
    // The range is tested before the cast, which would cut 0x10000E60C down to 0xE60C and show an
    // unrelated icon. "58136" and "0xE318" name the same code point.
    if (codePoint && *codePoint > 0 && *codePoint <= 0x10FFFF &&
        toolkit::materialIconAvailable(char32_t(*codePoint)))
        return Icon{char32_t(*codePoint), false};
    return std::nullopt;
}

} // namespace corvalen::app
