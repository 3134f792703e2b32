/*
 * Keeps one shared set of replaceable callbacks, which the setters store and the other functions
 * look up at each call.
 */
#include "app/ui/homeactions.h"

#include <utility>

#include "app/ui/gotoroute.h"

namespace corvalen::app {

namespace {

void defaultAccountIconTap(const QWidget *context)
{
    goToRoute(context, QStringLiteral("login"));
}

struct HomeActions {
    // Never empty: the setter swaps an empty function for the default, so runAccountIconTap calls
    // it unchecked.
    std::function<void(const QWidget *)> accountIconTap = defaultAccountIconTap;
    std::function<void()> updateIcon;
    std::function<void()> refreshMenu;
};

HomeActions &actions()
{
    // Built on first use, so a hook can be installed even during static initialisation.
    static HomeActions a;
    return a;
}

} // namespace

void updateTrayIcon()
{
    if (actions().updateIcon)
        actions().updateIcon();
}

void refreshTrayMenu()
{
    if (actions().refreshMenu)
        actions().refreshMenu();
}

// Replaces both hooks at once; an empty argument drops the earlier hook.
void setTrayHooks(std::function<void()> updateIcon, std::function<void()> refreshMenu)
{
    actions().updateIcon = std::move(updateIcon);
    actions().refreshMenu = std::move(refreshMenu);
}

void runAccountIconTap(const QWidget *context)
{
    actions().accountIconTap(context);
}

void setAccountIconTapAction(std::function<void(const QWidget *context)> action)
{
    actions().accountIconTap = action ? std::move(action) : defaultAccountIconTap;
}

} // namespace corvalen::app
