#pragma once

#include "toolkit/ui/navigator.h"
#include "toolkit/ui/routeobserver.h"

namespace corvalen::app {

// The root navigator and the shell route's navigator; code outside pages uses their
// current context. Every layer may reach them; the shell's router fills them.
toolkit::NavigatorKey &navigatorKey();
toolkit::NavigatorKey &shellNavigatorKey();
// Route observers of the two navigators.
toolkit::RouteObserver &routeObserver();
toolkit::RouteObserver &shellRouteObserver();

} // namespace corvalen::app
