#include "app/shell/homehooks.h"

#include <utility>

#include "app/account/state/usermodel.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/launchparameters.h"
#include "app/plans/planstatus.h"
#include "app/shell/channelreset.h"
#include "app/shell/gotoroute.h"
#include "app/shell/homenotice.h"
#include "app/shell/updatecheck.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

void defaultStartupChecks(const QWidget *homePage)
{
    if (const auto *users = toolkit::readModel<UserModel>(homePage))
        showExpiryNotice(homePage, *users);
    toolkit::spawn(showHomeNoticePopup(homePage));
    // Once both are stored the installation has its channel and source for good.
    auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    if (!store || !store->containsKey(QStringLiteral("resetChannel")) || !store->containsKey(QStringLiteral("resetSource")))
        toolkit::spawn(resetChannelAndSource());
    UpdateCheckOptions automatic;
    automatic.byChannel = false;
    automatic.refreshConfig = false;
    automatic.manual = false;
    toolkit::spawn(checkForUpdate(automatic, homePage));
}

void defaultAccountIconTap(const QWidget *context)
{
    goToRoute(context, QStringLiteral("login"));
}

struct HomeHooks {
    std::function<void(const QWidget *)> startupChecks = defaultStartupChecks;
    std::function<void(const QWidget *)> accountIconTap = defaultAccountIconTap;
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

void runAccountIconTap(const QWidget *context)
{
    hooks().accountIconTap(context);
}

void setAccountIconTapAction(std::function<void(const QWidget *context)> action)
{
    hooks().accountIconTap = action ? std::move(action) : defaultAccountIconTap;
}

} // namespace corvalen::app
