#include "app/shell/wiring/accountwiring.h"

#include "app/account/accountdeletion.h"
#include "app/account/loginpage.h"
#include "app/account/revokedsignin.h"
#include "app/account/state/usermodel.h"
#include "app/content/state/checkinstatus.h"
#include "app/content/state/regionadsseams.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/homenotice.h"
#include "app/shell/updatecheck.h"
#include "toolkit/async/spawn.h"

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
}

} // namespace corvalen::app
