/*
 * Keeps a list of subscriber and route pairs and turns a navigator's push, pop and remove events
 * into calls on the subscribers of the routes concerned. The route is held by QPointer, so an
 * entry whose route was destroyed reads as null, is not counted, and is swept out at the next pop,
 * removal or replacement. The subscriber is a plain pointer: it must unsubscribe before it is
 * destroyed.
 */
#include "toolkit/ui/routeobserver.h"

#include "toolkit/ui/route.h"

namespace corvalen::toolkit {

void RouteObserver::subscribe(RouteAware *aware, Route *route)
{
    if (!aware || !route)
        return;
    // A repeated pair is ignored, so didPush() is not called a second time for it.
    for (const auto &e : m_entries)
        if (e.aware == aware && e.route == route)
            return;
    m_entries.append(Entry{aware, route});
    aware->didPush();
}

void RouteObserver::unsubscribe(RouteAware *aware)
{
    m_entries.removeIf([aware](const Entry &e) { return e.aware == aware; });
}

bool RouteObserver::isSubscribed(const RouteAware *aware) const
{
    for (const auto &e : m_entries)
        if (e.aware == aware && e.route)
            return true;
    return false;
}

int RouteObserver::subscriptionCount() const
{
    int n = 0;
    for (const auto &e : m_entries)
        n += e.route ? 1 : 0;
    return n;
}

void RouteObserver::didPush(Route *route, Route *previous)
{
    Q_UNUSED(route)
    // Copies: a callback may subscribe or unsubscribe.
    const auto entries = m_entries;
    // An earlier callback may have unsubscribed a later subscriber that the copy still lists;
    // isSubscribed() looks in the live list.
    for (const auto &e : entries)
        if (previous && e.route == previous && isSubscribed(e.aware))
            e.aware->didPushNext();
}

void RouteObserver::didPop(Route *route, Route *previous)
{
    const auto entries = m_entries;
    for (const auto &e : entries) {
        if (e.route == route)
            e.aware->didPop();
        else if (previous && e.route == previous)
            e.aware->didPopNext();
    }
    m_entries.removeIf([route](const Entry &e) { return !e.route || e.route == route; });
}

void RouteObserver::didRemove(Route *route, Route *previous)
{
    // A route removed from under another is gone, but nothing became current.
    Q_UNUSED(previous)
    const auto entries = m_entries;
    for (const auto &e : entries)
        if (e.route == route)
            e.aware->didPop();
    m_entries.removeIf([route](const Entry &e) { return !e.route || e.route == route; });
}

void RouteObserver::didReplace(Route *newRoute, Route *oldRoute)
{
    // The old route's entries go without a callback.
    Q_UNUSED(newRoute)
    m_entries.removeIf([oldRoute](const Entry &e) { return !e.route || e.route == oldRoute; });
}

} // namespace corvalen::toolkit
