/*
 * Each navigation callback picks the route now on top, tests that it is a page and hands it to
 * report(), which passes its name to the stored callback.
 */
#include "toolkit/ui/screenviewobserver.h"

#include "toolkit/ui/route.h"

namespace corvalen::toolkit {

namespace {
bool isPageRoute(const Route *route)
{
    return route && route->kind() == RouteKind::Page;
}
} // namespace

void ScreenViewObserver::didPush(Route *route, Route * /*previous*/)
{
    if (isPageRoute(route))
        report(route);
}

void ScreenViewObserver::didPop(Route *route, Route *previous)
{
    if (isPageRoute(route) && isPageRoute(previous))
        report(previous);
}

void ScreenViewObserver::didReplace(Route *newRoute, Route * /*oldRoute*/)
{
    if (isPageRoute(newRoute))
        report(newRoute);
}

// Dereferences the route unchecked, so callers pass it only after isPageRoute(), which rejects
// null.
void ScreenViewObserver::report(const Route *route) const
{
    if (m_report && !route->name().isEmpty())
        m_report(route->name());
}

} // namespace corvalen::toolkit
