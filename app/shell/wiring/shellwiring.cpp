/*
 * Registers functions for route names, the account icon and the side navigation, so that the
 * shared screens reach them through callbacks.
 */
#include "app/shell/wiring/shellwiring.h"

#include <QWidget>

#include "app/account/accountdeletion.h"
#include "app/connection/networkrepair.h"
#include "app/content/sharesheet.h"
#include "app/shell/guestmode.h"
#include "app/shell/shellframe.h"
#include "app/shell/sidenavigation.h"
#include "app/ui/gotoroute.h"
#include "app/ui/homeactions.h"

namespace corvalen::app {

namespace {

QWidget *makeSideNavigation()
{
    // Made without a parent, so the caller of the factory has to take ownership.
    return new SideNavigation;
}

} // namespace

void wireShell(QObject &)
{
    setPseudoRouteHandlers({.backupDomain = &showBackupDomainDialog,
                            .deleteAccount = &startAccountDeletionRoute,
                            .repairNetwork = &onRepairNetworkConfirmed});
    setAccountIconTapAction(&onAccountIconTap);
    ShellFrame::setSideNavigationFactory(&makeSideNavigation, &entryForLocation);
}

} // namespace corvalen::app
