#include "app/shell/wiring/accountwiring.h"

#include <QPointer>
#include <QWidget>

#include "app/account/accountdeletion.h"
#include "app/account/loginpage.h"
#include "app/account/revokedsignin.h"
#include "app/account/state/usermodel.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/state/checkinstatus.h"
#include "app/content/state/regionadsseams.h"
#include "app/foundation/navigation.h"
#include "app/plans/state/accessmodel.h"
#include "app/plans/state/storemodel.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/homenotice.h"
#include "app/shell/updatecheck.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

// A pending update check, run again once an account is deleted.
QCoro::Task<void> updateCheckAfterDeletion()
{
    UpdateCheckOptions check;
    check.refreshConfig = false;
    check.manual = false;
    co_await checkForUpdate(check);
}

// A user with plan time left re-matches the kept node, once per sign-in, while the screens
// are up and the node list has come.
void reselectNodeForPlanTime(UserModel &users)
{
    QPointer<QWidget> context(navigatorKey().currentContext());
    if (!contextUsable(context))
        return;
    NodeModel *nodes = toolkit::readModel<NodeModel>(context);
    if (!nodes || !nodes->rawNodes().is_array() || nodes->rawNodes().empty())
        return;
    users.setNodeReselectDone(true);
    toolkit::spawn(nodes->reselectNode(true, false));
}

// What the plans hold of a signed-out account goes; models nobody has made hold nothing.
void resetPlansAfterSignOut()
{
    auto &locator = toolkit::ServiceLocator::instance();
    if (locator.isCreated<AccessModel>())
        if (const auto accesses = locator.maybeGet<AccessModel>())
            resetAccessModel(*accesses);
    if (locator.isCreated<StoreModel>())
        if (const auto store = locator.maybeGet<StoreModel>())
            resetStoreModel(*store);
}

} // namespace

void wireAccount(QObject &)
{
    setRevokedSignInDialog(&showRevokedSignInDialog);
    setOtherAccountSignInReset(&resetHomeNoticeCounter);
    setDeletionUpdateCheck(&updateCheckAfterDeletion);
}

void wireUserModel(UserModel &users, QObject &context)
{
    QObject::connect(&users, &UserModel::userTypeChanged, &context, &reloadMenusOnUserTypeChange);
    QObject::connect(&users, &UserModel::userTypeChanged, &context, &precacheRegionAds);
    QObject::connect(&users, &UserModel::checkinDue, &users,
                     [model = &users]() { toolkit::spawn(refreshCheckinStatus(model)); });
    QObject::connect(&users, &UserModel::signedOut, &context, &resetPlansAfterSignOut);
    QObject::connect(&users, &UserModel::planTimeAvailable, &users,
                     [model = &users]() { reselectNodeForPlanTime(*model); });
}

} // namespace corvalen::app
