#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "app/foundation/navigation.h"
#include "app/ui/routenames.h"
#include "toolkit/async/completer.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/routeobserver.h"
#include "toolkit/ui/router.h"

namespace corvalen::toolkit {
class Page;
class ScreenViewObserver;
} // namespace corvalen::toolkit

namespace corvalen::app {

// The analytics screen observer of the root navigator: "screen_view" {"screen_class":
// none, "screen_name": the route's name} through the analytics service for every page
// route that becomes current there.
toolkit::ScreenViewObserver &screenViewObserver();

// Completed by the start-up sequence once start-up has finished; until then every
// navigation without the extra {"initialized": true} lands on "/init".
toolkit::Completer<void> &startupDone();
void resetStartupDoneForTesting();

std::optional<QString> startupRedirect(const toolkit::NavigationState &state);
toolkit::RouteRedirect routeRedirectFor(const QString &name);
// The page of a named route; the not-found page for an unknown name or unreadable arguments.
toolkit::Page *pageForRoute(const QString &name, const toolkit::NavigationState &state);
toolkit::Page *notFoundPage();

// The route tree: "/init", and the shell route (frame ShellFrame) with the unnamed "/home"
// and "/" named "home" whose children are the named routes.
std::vector<toolkit::RouteNode> appRouteTree();
// The router: that tree, navigatorKey, screenViewObserver and routeObserver, the start-up
// redirect and the not-found page; its initial location is "/".
std::unique_ptr<toolkit::Router>
buildAppRouter(QList<toolkit::NavigatorObserver *> extraObservers = {});

// The arguments a route passes to its page, converted as its table row says; throws
// toolkit::RouteArgumentError for a value of an unexpected type. Unknown names give none.
std::optional<QVariantMap> convertRouteArguments(const QString &name,
                                                 const toolkit::NavigationState &state);

} // namespace corvalen::app
