/*
 * Holds one replaceable lookup function and calls it afresh for each request, so the navigator
 * itself is not cached; without a lookup the answer is nullptr.
 */
#include "app/ui/rootnavigator.h"

#include <utility>

namespace corvalen::app {

namespace {

std::function<toolkit::Navigator *()> &rootNavigatorLookup()
{
    static std::function<toolkit::Navigator *()> lookup;
    return lookup;
}

} // namespace

toolkit::Navigator *appRootNavigator()
{
    return rootNavigatorLookup() ? rootNavigatorLookup()() : nullptr;
}

void setAppRootNavigatorLookup(std::function<toolkit::Navigator *()> lookup)
{
    rootNavigatorLookup() = std::move(lookup);
}

} // namespace corvalen::app
