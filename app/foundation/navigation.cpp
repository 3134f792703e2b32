/*
 * Holds the process-wide keys and observers of the root and shell navigators, each created on its
 * first call and returned by reference from then on.
 */
#include "app/foundation/navigation.h"

namespace corvalen::app {

toolkit::NavigatorKey &navigatorKey()
{
    static toolkit::NavigatorKey key;
    return key;
}

toolkit::NavigatorKey &shellNavigatorKey()
{
    static toolkit::NavigatorKey key;
    return key;
}

toolkit::RouteObserver &routeObserver()
{
    static toolkit::RouteObserver observer;
    return observer;
}

toolkit::RouteObserver &shellRouteObserver()
{
    static toolkit::RouteObserver observer;
    return observer;
}

} // namespace corvalen::app
