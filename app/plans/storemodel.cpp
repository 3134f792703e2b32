/*
 * Holds three plan lists, the last response and the responses by key. setPlans replaces the lists
 * in the order given and tells the listeners, while clear empties everything and resets both busy
 * flags without telling them. handleStoreModelError tells them too, unless the failure is a
 * revoked sign-in.
 */
#include "app/plans/storemodel.h"

#include "app/account/usermodel.h"
#include "app/foundation/remoteconfig.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"

namespace corvalen::app {

StoreModel::StoreModel(QObject *parent) : toolkit::Model(parent), m_api(ApiClient::shared()) {}

void StoreModel::setPlans(QVariantList regular, QVariantList vip, QVariantList points)
{
    m_regular = std::move(regular);
    m_vip = std::move(vip);
    m_points = std::move(points);
    notifyListeners();
}

void StoreModel::clear()
{
    m_lastResponse.clear();
    m_regular.clear();
    m_vip.clear();
    m_points.clear();
    m_byKey.clear();
    m_loadingPlans = false;
    m_paying = false;
}

void resetStoreModel(StoreModel &model)
{
    model.clear();
}

void handleStoreModelError(StoreModel &model, std::exception_ptr failure)
{
    const QString message = endpointFailureMessage(failure);
    if (isRevokedSignInMessage(message)) {
        // The hook may be unset, so it is tested before the call; without a context the message is
        // dropped.
        const auto &hasContext = RemoteConfig::shared().hooks().hasNavigatorContext;
        if (hasContext && hasContext())
            handleRevokedSignIn(message);
        return;
    }
    model.notifyListeners();
}

} // namespace corvalen::app
