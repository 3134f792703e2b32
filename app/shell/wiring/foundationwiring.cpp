#include "app/shell/wiring/foundationwiring.h"

#include "app/foundation/remoteconfig.h"
#include "app/shell/approot.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/localnotifications.h"

namespace corvalen::app {

void wireFoundationServices()
{
    RemoteConfig::shared().hooks().scheduleConfiguredNotifications =
        &scheduleConfiguredNotifications;
}

void wireFoundation(QObject &)
{
    RemoteConfig::shared().hooks().loadConfiguredMenus = &loadConfiguredMenus;
    // Until the root's navigator exists this answers false, as it does while unset: the
    // configuration apply may start work that shows dialogs only from then on.
    RemoteConfig::shared().hooks().hasNavigatorContext = [] {
        return AppRoot::instance() && AppRoot::instance()->rootNavigator();
    };
}

} // namespace corvalen::app
