#include "app/shell/wiring/connectionwiring.h"

#include <QWidget>

#include "app/connection/connecttoggle.h"
#include "app/connection/regionselection.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/sharesheet.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/keyvaluestore.h"
#include "app/plans/planexpired.h"
#include "app/service/apiclient.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/guestmode.h"
#include "app/shell/hostrecheck.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

namespace corvalen::app {

namespace {

void guestPromptFromConnect(const QWidget *home)
{
    toolkit::spawn(promptGuestMode(home, true));
}

void planExpiredFromConnect(const QWidget *context)
{
    toolkit::spawn(planExpiredDialog(context));
}

// Connected while no API host answers: a quiet re-check of the hosts.
void quietHostRecheck()
{
    const auto api = ApiClient::shared();
    if (api && api->hostReady())
        return;
    RecheckOptions quiet;
    quiet.quiet = true;
    toolkit::spawn(recheckHosts(quiet));
}

// The top sites over home once connected, while the menus list them and the user has not
// turned them off.
void topSitesAfterConnect(const QWidget *context)
{
    const bool second = brandTheme()->isSecondBrand();
    const bool listed = second ? findTopSitesMenuItem(bottomNavSections()).has_value()
                               : findTopSitesMenuItem(menuRegions()).has_value();
    const auto *home = qobject_cast<const toolkit::Page *>(context);
    if (!listed || !context || (home && !home->mounted()))
        return;
    toolkit::Navigator *navigator = toolkit::Navigator::of(context);
    if (!navigator)
        return;
    const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    if (store && !store->getBool(QStringLiteral("showSitesOnConnect")).value_or(true))
        return;
    logEvent(QStringLiteral("topSites"));
    // A page of its own over home, not a dialog: the page fills the window.
    toolkit::RouteOptions page;
    page.name = QStringLiteral("topSites");
    navigator->pushRoute(topSitesPopupPage(), page);
}

void onToggleConnected(const QWidget *context)
{
    quietHostRecheck();
    topSitesAfterConnect(context);
}

} // namespace

void wireConnectToggle(ConnectToggle &toggle, QObject &context)
{
    QObject::connect(&toggle, &ConnectToggle::guestPromptWanted, &context, &guestPromptFromConnect);
    QObject::connect(&toggle, &ConnectToggle::planExpired, &context, &planExpiredFromConnect);
    QObject::connect(&toggle, &ConnectToggle::connected, &context, &onToggleConnected);
}

void wireConnection(QObject &)
{
    // Stateless, so one for the process; a stand-in a test put in first stays.
    auto &locator = toolkit::ServiceLocator::instance();
    if (!locator.isRegistered<RegionReselector>())
        locator.registerSingleton<RegionReselector>(std::make_shared<RegionSelectionReselector>());
}

} // namespace corvalen::app
