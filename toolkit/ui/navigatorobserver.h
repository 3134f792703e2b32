#pragma once

namespace corvalen::toolkit {

class Route;

// Told about every move of the navigators it is attached to, after the move is done.
// `previous` is the route that is (or was) below the moved one; nullptr when none.
class NavigatorObserver {
public:
    NavigatorObserver() = default;
    virtual ~NavigatorObserver() = default;
    NavigatorObserver(const NavigatorObserver &) = delete;
    NavigatorObserver &operator=(const NavigatorObserver &) = delete;

    virtual void didPush(Route * /*route*/, Route * /*previous*/) {}
    virtual void didPop(Route * /*route*/, Route * /*previous*/) {}
    virtual void didRemove(Route * /*route*/, Route * /*previous*/) {}
    virtual void didReplace(Route * /*newRoute*/, Route * /*oldRoute*/) {}
};

} // namespace corvalen::toolkit
