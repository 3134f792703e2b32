#pragma once

#include <QList>
#include <QPointer>

#include "toolkit/ui/navigatorobserver.h"

namespace corvalen::toolkit {

class Route;

// Told about the moves of the one route it subscribed for.
class RouteAware {
public:
    virtual ~RouteAware() = default;
    // The route was pushed (also called once at subscription, like the toolkit it models).
    virtual void didPush() {}
    // The route was popped or removed.
    virtual void didPop() {}
    // A route was pushed above this one.
    virtual void didPushNext() {}
    // The route above this one was popped, so this one is current again.
    virtual void didPopNext() {}
};

// A navigator observer that relays a navigator's moves to the RouteAware objects that
// subscribed for particular routes. An entry lasts until unsubscribe() or until the route
// leaves its navigator. Main thread only; it does not own the subscribers.
class RouteObserver final : public NavigatorObserver {
public:
    RouteObserver() = default;
    ~RouteObserver() override = default;
    Q_DISABLE_COPY_MOVE(RouteObserver)

    void subscribe(RouteAware *aware, Route *route);
    void unsubscribe(RouteAware *aware);
    bool isSubscribed(const RouteAware *aware) const;
    int subscriptionCount() const;

    void didPush(Route *route, Route *previous) override;
    void didPop(Route *route, Route *previous) override;
    void didRemove(Route *route, Route *previous) override;
    void didReplace(Route *newRoute, Route *oldRoute) override;

private:
    struct Entry {
        RouteAware *aware;
        QPointer<Route> route;
    };
    QList<Entry> m_entries;
};

} // namespace corvalen::toolkit
