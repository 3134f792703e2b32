#pragma once

#include <functional>

#include <QString>
#include <QVariant>
#include <QVariantMap>

class QWidget;

namespace corvalen::app {

struct GoToRouteOptions {
    bool go = false;          // replace the whole stack by the route
    bool replace = false;     // replace the top route
    bool linkFallback = true; // a name that is neither a route nor an action is opened as a link
    // The name comes from an outside link: an action that changes the account asks first.
    bool fromOutsideLink = false;
};

// Navigates by a route name taken from data (menus, links, buttons). A few alternative
// spellings are accepted ("nodes-vip", "storevip", ...), adding their params when none
// were given. "home" always goes (the stack becomes the home page); every other route
// name is pushed, replaces the top route, or goes, as the options say, with `params` as
// its extra value. "init" is no route here.
//
// Names that are actions rather than pages: "logout" signs out (then, with replace, pops
// the page that asked; from an outside link only once the user confirmed); "repairNetwork"
// asks and hands the answer to its handler (the repair on a yes); "notice" shows the
// configured notices; "toursReset" (and its spellings) asks, then forgets the seen tours
// and goes home; "backupDomain" and "deleteAccount" run the handlers their features
// install. Anything else is opened with openLink (event "launch_url_route") when
// linkFallback is set, then, with replace, the top route is popped.
//
// An absent or unmounted context does nothing. Navigation and actions happen
// asynchronously; nothing is raised. Main thread only.
void goToRoute(const QWidget *context, const QString &route, QVariantMap params = {},
               GoToRouteOptions options = {});

// A dialog's "buy or share" result: true pushes "store" with `params`, the text "share"
// pushes "share"; anything else does nothing.
void openStoreOrShare(const QWidget *context, const QVariant &result, QVariantMap params = {});

// The actions whose screens belong to their own features; until one is installed its
// name does nothing (for "repairNetwork": the dialog asks, then nothing happens).
struct PseudoRouteHandlers {
    std::function<void(const QWidget *context)> backupDomain;
    std::function<void(const QWidget *context)> deleteAccount;
    // Given the repair dialog's result, on a context still mounted.
    std::function<void(const QVariant &result, const QWidget *context)> repairNetwork;
};
void setPseudoRouteHandlers(PseudoRouteHandlers handlers);

// The spelling goToRoute accepts for `name`, with the params it would add when none are
// given; `name` itself when no alternative matches.
struct NormalisedRoute {
    QString name;
    QVariantMap params;
};
NormalisedRoute normaliseRouteName(const QString &name);

} // namespace corvalen::app
