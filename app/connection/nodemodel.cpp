/*
 * Keeps the node selection in one optional and hands it out either as the node's record or as a
 * map of strings. Changes go through setNodeSelection, which also tells the listeners. The loading
 * and fetching coroutines finish at once, with empty results where they return any, and leave the
 * selection as it is.
 */
#include "app/connection/nodemodel.h"

namespace corvalen::app {

NodeModel::NodeModel(QObject *parent) : toolkit::Model(parent) {}

NodeModel::~NodeModel() = default;

std::optional<NodeRecord> NodeModel::selectedNode() const
{
    if (!m_selection)
        return std::nullopt;
    return m_selection->selected;
}

// An empty map means that nothing is chosen. A chosen node without a name gives an empty
// "selected" instead.
QVariantMap NodeModel::selection() const
{
    if (!m_selection)
        return {};
    return {{QStringLiteral("type"), m_selection->type},
            {QStringLiteral("region"), m_selection->region},
            {QStringLiteral("selected"), m_selection->selected.name.value_or(QString())}};
}

// Notifies even when the new selection equals the old one; nullopt clears it.
void NodeModel::setNodeSelection(std::optional<NodeSelection> selection)
{
    m_selection = std::move(selection);
    notifyListeners();
}

QCoro::Task<void> NodeModel::loadNodeList(bool, std::optional<std::chrono::milliseconds>, bool,
                                          std::optional<std::chrono::milliseconds>)
{
    co_return;
}

QCoro::Task<void> NodeModel::loadRegions(QString, std::optional<std::chrono::milliseconds>, bool)
{
    co_return;
}

QCoro::Task<void> NodeModel::clearNodeSelection()
{
    setNodeSelection(std::nullopt);
    co_return;
}

QCoro::Task<void> NodeModel::whenRestored()
{
    co_return;
}

QCoro::Task<nlohmann::ordered_json> NodeModel::fetchNodes(std::optional<std::chrono::milliseconds>, QString,
                                                          QString)
{
    co_return nlohmann::ordered_json::array();
}

QCoro::Task<QHash<QString, QString>> NodeModel::fetchRegions(QString, std::optional<std::chrono::milliseconds>)
{
    co_return QHash<QString, QString>();
}

} // namespace corvalen::app
