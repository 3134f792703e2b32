/*
 * Turns a route name taken from data into a router call. goToRoute rejects an absent or unmounted
 * context, maps alternative spellings through a fixed table, then tries home, the child routes and
 * last the fallback handler. That handler sits in one slot shared with setUnroutedNameHandler, so
 * names that are no route are dropped until it has been installed.
 */
#include "app/shell/gotoroute.h"

#include <utility>

#include <QPointer>
#include <QWidget>

#include "app/shell/routes.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/router.h"

namespace corvalen::app {

namespace {

// A function-local static is built on first use, so a handler can be installed at any point of
// start-up. It starts empty, which goToRoute tests before calling.
UnroutedNameHandler &unroutedHandler()
{
    static UnroutedNameHandler handler;
    return handler;
}

struct Alternative {
    const char *spelling;
    const char *name;
    const char *type; // the "type" param added when none were given, or nullptr
};

// Matching is exact and case-sensitive, so each accepted casing needs its own row.
constexpr Alternative kAlternatives[] = {
    {"nodesRegular", "nodes", "regular"}, {"nodesregular", "nodes", "regular"}, {"nodes-regular", "nodes", "regular"},
    {"nodesVip", "nodes", "vip"},         {"nodesvip", "nodes", "vip"},         {"nodes-vip", "nodes", "vip"},
    {"accountmanage", "accountManage", nullptr}, {"account-manage", "accountManage", nullptr},
    {"planupgrade", "planUpgrade", nullptr},     {"plan-upgrade", "planUpgrade", nullptr},
    {"storeVip", "store", "vip"},         {"storevip", "store", "vip"},         {"store-vip", "store", "vip"},
    {"sharehistory", "shareHistory", nullptr},   {"share-history", "shareHistory", nullptr},
    {"topsites", "topSites", nullptr},           {"top-sites", "topSites", nullptr},
};

// A widget inside a page counts as mounted while that page is; one outside every page
// (the root navigator's own context) while its router exists.
bool contextMounted(const QWidget *context)
{
    // The nearest enclosing page decides; pages further out are not asked.
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (const auto *page = qobject_cast<const toolkit::Page *>(w))
            return page->mounted();
    return true;
}

} // namespace

NormalisedRoute normaliseRouteName(const QString &name)
{
    for (const Alternative &a : kAlternatives) {
        // "store-vip" gives "store" with type "vip"; "topsites" gives "topSites" with no params.
        if (name == QLatin1String(a.spelling)) {
            NormalisedRoute r{QString::fromLatin1(a.name), {}};
            if (a.type)
                r.params.insert(QStringLiteral("type"), QString::fromLatin1(a.type));
            return r;
        }
    }
    return {name, {}};
}

void goToRoute(const QWidget *context, const QString &route, QVariantMap params, GoToRouteOptions options)
{
    if (!context || !contextMounted(context))
        return;
    const NormalisedRoute normal = normaliseRouteName(route);
    // The caller's params replace the table's as a whole, with no merging: "nodes-vip" with any
    // param of its own gets no type "vip".
    if (params.isEmpty())
        params = normal.params;
    const QString &name = normal.name;
    toolkit::Router *router = toolkit::Router::of(context);
    const QVariant extra = params.isEmpty() ? QVariant() : QVariant(params);

    if (name == QLatin1String("home")) {
        if (router)
            router->go(*namedLocation(name), extra);
        return;
    }
    if (childRouteNames().contains(name)) {
        if (!router)
            return;
        // The dereference relies on namedLocation knowing each name that childRouteNames lists.
        const QString location = *namedLocation(name);
        // When both options are set, go wins over replace.
        if (options.go)
            router->go(location, extra);
        else if (options.replace)
            router->replace(location, extra);
        else
            toolkit::spawn(router->push(location, extra));
        return;
    }
    if (options.linkFallback && unroutedHandler())
        unroutedHandler()(context, route, params, options);
}

void setUnroutedNameHandler(UnroutedNameHandler handler)
{
    unroutedHandler() = std::move(handler);
}

} // namespace corvalen::app
