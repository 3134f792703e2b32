/*
 * Turns route names into locations: "home" and "init" have fixed ones, and a name in the child
 * list becomes a slash followed by itself.
 */
#include "app/ui/routenames.h"

namespace corvalen::app {

namespace {

// childRouteNames() hands this list out in the order written, and namedLocation() searches it, so
// a name added here gains a location with no other change.
const QStringList kRouteNames = {
    QStringLiteral("login"),
    QStringLiteral("code"),
    QStringLiteral("register"),
    QStringLiteral("nodes"),
    QStringLiteral("menu"),
    QStringLiteral("account"),
    QStringLiteral("accountManage"),
    QStringLiteral("planUpgrade"),
    QStringLiteral("store"),
    QStringLiteral("paymentPending"),
    QStringLiteral("paymentStatus"),
    QStringLiteral("redeem"),
    QStringLiteral("share"),
    QStringLiteral("shareHistory"),
    QStringLiteral("refer"),
    QStringLiteral("contact"),
    QStringLiteral("faq"),
    QStringLiteral("topSites"),
    QStringLiteral("setting"),
    QStringLiteral("routingMode"),
    QStringLiteral("languages"),
    QStringLiteral("country"),
    QStringLiteral("unbind"),
    QStringLiteral("about"),
    QStringLiteral("webPage"),
    QStringLiteral("myPlans"),
    QStringLiteral("accountMenu"),
    QStringLiteral("helpMenu"),
    QStringLiteral("recoverUsername"),
};

} // namespace

const QStringList &childRouteNames()
{
    return kRouteNames;
}

std::optional<QString> namedLocation(const QString &name)
{
    if (name == QLatin1String("home"))
        return QStringLiteral("/");
    if (name == QLatin1String("init"))
        return QStringLiteral("/init");
    // The match is exact and case-sensitive: "faq" gives "/faq", while "FAQ" falls through to
    // nullopt.
    if (kRouteNames.contains(name))
        return QLatin1Char('/') + name;
    return std::nullopt;
}

} // namespace corvalen::app
