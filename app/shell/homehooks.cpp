/*
 * Keeps one replaceable function for the home page's start-up work and runs it on request. The
 * setter swaps the function held in a single shared HomeHooks, and runHomeStartupChecks calls
 * whatever is there at that moment. The default launches its asynchronous steps with spawn and
 * returns without waiting for them, so their results do not reach the caller.
 */
#include "app/shell/homehooks.h"

#include <utility>

#include "app/account/state/usermodel.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/launchparameters.h"
#include "app/plans/planstatus.h"
#include "app/shell/channelreset.h"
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
    // A missing store counts as nothing stored, so the reset is started then too.
    if (!store || !store->containsKey(QStringLiteral("resetChannel")) ||
        !store->containsKey(QStringLiteral("resetSource")))
        toolkit::spawn(resetChannelAndSource());
    UpdateCheckOptions automatic;
    automatic.byChannel = false;
    automatic.refreshConfig = false;
    automatic.manual = false;
    toolkit::spawn(checkForUpdate(automatic, homePage));
}

struct HomeHooks {
    std::function<void(const QWidget *)> startupChecks = defaultStartupChecks;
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
    // An empty std::function would throw when called, so the default takes its place.
    hooks().startupChecks = checks ? std::move(checks) : defaultStartupChecks;
}

} // namespace corvalen::app
