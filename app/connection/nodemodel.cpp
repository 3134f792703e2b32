#include "app/connection/nodemodel.h"

namespace corvalen::app {

NodeModel::NodeModel(QObject *parent) : toolkit::Model(parent) {}

void NodeModel::setSelection(QVariantMap selection)
{
    m_selection = std::move(selection);
    notifyListeners();
}

} // namespace corvalen::app
