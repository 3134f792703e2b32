#include "app/plans/storemodel.h"

#include "app/service/apiclient.h"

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
}

} // namespace corvalen::app
