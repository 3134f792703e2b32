#pragma once

#include <functional>

namespace corvalen::toolkit {
class Navigator;
}

namespace corvalen::app {

// The app root's own navigator, for work that outlives the page that started it; nullptr
// while no app root exists. The app root installs the lookup when it is built.
toolkit::Navigator *appRootNavigator();
void setAppRootNavigatorLookup(std::function<toolkit::Navigator *()> lookup);

} // namespace corvalen::app
