#include "app/plans/accessmodel.h"

#include "app/service/apiclient.h"

namespace corvalen::app {

AccessModel::AccessModel(QObject *parent) : toolkit::Model(parent), m_api(ApiClient::shared()) {}

void AccessModel::setAccesses(QVariantList enabled, QVariantList disabled)
{
    m_enabled = std::move(enabled);
    m_disabled = std::move(disabled);
    notifyListeners();
}

} // namespace corvalen::app
