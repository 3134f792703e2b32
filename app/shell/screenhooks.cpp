/*
 * Connects the account, connection and content code to dialogs and pages of the user interface by
 * installing functions that this code calls later. The small functions above the installer adapt
 * existing calls to the form a hook needs: they fix the options, or spawn a coroutine where the
 * hook has to return at once. installScreenHooks has to run before the flows that rely on these
 * hooks.
 */
#include "app/shell/screenhooks.h"

#include <QWidget>

#include "app/account/accountdeletion.h"
#include "app/account/loginpage.h"
#include "app/account/revokedsignin.h"
#include "app/connection/connectflow.h"
#include "app/connection/networkrepair.h"
#include "app/connection/regionselection.h"
#include "app/content/adpopup.h"
#include "app/content/sharesheet.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/contenthooks.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/keyvaluestore.h"
#include "app/plans/planexpired.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/guestmode.h"
#include "app/shell/homenotice.h"
#include "app/shell/homepage.h"
#include "app/shell/hostrecheck.h"
#include "app/shell/updatecheck.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagetour.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

namespace corvalen::app {

namespace {

// A pending update check, run again once an account is deleted.
QCoro::Task<void> updateCheckAfterDeletion()
{
    // With both flags off, the check does not refresh the configuration first and does not count
    // as one the user asked for.
    UpdateCheckOptions check;
    check.refreshConfig = false;
    check.manual = false;
    co_await checkForUpdate(check);
}

// Returns a task, unlike the other connect hooks, so the connect flow can wait for the prompt to
// finish.
QCoro::Task<void> guestPromptFromConnect(const QWidget *home)
{
    co_await promptGuestMode(home, true);
}

// Returns as soon as the dialog is spawned; the connect flow neither waits for it nor learns its
// result.
void planExpiredFromConnect(const QWidget *context)
{
    toolkit::spawn(planExpiredDialog(context));
}

void quietHostRecheck()
{
    RecheckOptions quiet;
    quiet.quiet = true;
    toolkit::spawn(recheckHosts(quiet));
}

// The top sites over home once connected, while the menus list them and the user has not
// turned them off.
void topSitesAfterConnect(const QWidget *context)
{
    // The two brands keep their menus in different structures, so the entry is looked up in the
    // one that the current brand uses.
    const bool second = brandTheme()->isSecondBrand();
    const bool listed = second ? findTopSitesMenuItem(bottomNavSections()).has_value()
                               : findTopSitesMenuItem(menuRegions()).has_value();
    // The cast gives null for a null context and for a widget that is not a Page, so the mounted
    // check applies to pages only. A page no longer mounted is left alone, as the user may have
    // moved on while the connection was being made.
    const auto *home = qobject_cast<const toolkit::Page *>(context);
    if (!listed || !context || (home && !home->mounted()))
        return;
    toolkit::Navigator *navigator = toolkit::Navigator::of(context);
    if (!navigator)
        return;
    // Only a stored false stops the page; a missing store or an unset key counts as switched on.
    const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    if (store && !store->getBool(QStringLiteral("showSitesOnConnect")).value_or(true))
        return;
    // Logged after all the checks, so the event is not counted when the page stays closed.
    logEvent(QStringLiteral("topSites"));
    // A page of its own over home, not a dialog: the page fills the window.
    toolkit::RouteOptions page;
    page.name = QStringLiteral("topSites");
    navigator->pushRoute(topSitesPopupPage(), page);
}

} // namespace

void installScreenHooks()
{
    setDeletionUpdateCheck(&updateCheckAfterDeletion);
    setOtherAccountSignInReset(&resetHomeNoticeCounter);
    // Designated initializers have to follow the order in which the struct declares its members,
    // here and in the connect hooks below.
    setPseudoRouteHandlers({.backupDomain = &showBackupDomainDialog,
                            .deleteAccount = &startAccountDeletionRoute,
                            .repairNetwork = &onRepairNetworkConfirmed});
    setConnectFlowHooks({.guestPrompt = &guestPromptFromConnect,
                         .planExpired = &planExpiredFromConnect,
                         .hostRecheck = &quietHostRecheck,
                         .topSites = &topSitesAfterConnect});
    // What the state leaves to the screens.
    installRevokedSignInDialog();
    installRegionSelection();
    setActionContentShow(&showActionContentTask);
    setBuiltInTourLoader(&loadPageTours);
}

} // namespace corvalen::app
