#include "app/shell/homehooks.h"

#include <utility>

namespace corvalen::app {

namespace {

void defaultStartupChecks(const QWidget *)
{
}

struct HomeHooks {
    std::function<void(const QWidget *)> startupChecks = defaultStartupChecks;
    std::function<void()> updateIcon;
    std::function<void()> refreshMenu;
};

HomeHooks &hooks()
{
    static HomeHooks h;
    return h;
}

} // namespace

void runHomeStartupChecks(const QWidget *homePage)
{
    hooks().startupChecks(homePage);
}

void setHomeStartupChecks(std::function<void(const QWidget *homePage)> checks)
{
    hooks().startupChecks = checks ? std::move(checks) : defaultStartupChecks;
}

void updateTrayIcon()
{
    if (hooks().updateIcon)
        hooks().updateIcon();
}

void refreshTrayMenu()
{
    if (hooks().refreshMenu)
        hooks().refreshMenu();
}

void setTrayHooks(std::function<void()> updateIcon, std::function<void()> refreshMenu)
{
    hooks().updateIcon = std::move(updateIcon);
    hooks().refreshMenu = std::move(refreshMenu);
}

} // namespace corvalen::app
