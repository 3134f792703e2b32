#pragma once

#include <functional>

#include <QString>
#include <QVariantMap>

class QWidget;

namespace corvalen::app {

struct GoToRouteOptions {
    bool go = false;          // replace the whole stack by the route
    bool replace = false;     // replace the top route
    bool linkFallback = true; // a name that is no route is handed to the unrouted-name handler
};

// Navigates by a route name taken from data (menus, links, buttons). A few alternative
// spellings are accepted ("nodes-vip", "storevip", ...), adding their params when none
// were given. "home" always goes (the stack becomes the home page); every other route
// name is pushed, replaces the top route, or goes, as the options say, with `params` as
// its extra value. Anything else goes to the unrouted-name handler when linkFallback is
// set. An absent or unmounted context does nothing. Navigation happens asynchronously;
// main thread only.
void goToRoute(const QWidget *context, const QString &route, QVariantMap params = {},
               GoToRouteOptions options = {});

// Pseudo-routes and link opening live with later features; until one is installed an
// unrouted name is dropped. The handler receives the name as given.
using UnroutedNameHandler =
    std::function<void(const QWidget *context, const QString &name, const QVariantMap &params, GoToRouteOptions)>;
void setUnroutedNameHandler(UnroutedNameHandler handler);

// The spelling goToRoute accepts for `name`, with the params it would add when none are
// given; `name` itself when no alternative matches.
struct NormalisedRoute {
    QString name;
    QVariantMap params;
};
NormalisedRoute normaliseRouteName(const QString &name);

} // namespace corvalen::app
