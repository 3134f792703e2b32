#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include "toolkit/ui/model.h"

namespace corvalen::app {

// The app-wide node and region model, created at the app root's first lookup with empty
// node, region-name and region-weight maps and empty region sets. State the shell reads:
// the current selection ("type", "region", "selected"; empty before any choice), the
// region names by language and the region codes without a flag image. The connection
// feature fills it. Main thread only.
class NodeModel final : public toolkit::Model {
    Q_OBJECT
public:
    explicit NodeModel(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(NodeModel)

    const QVariantMap &selection() const { return m_selection; }
    void setSelection(QVariantMap selection);
    // language -> region code -> name
    const QHash<QString, QHash<QString, QString>> &regionNames() const { return m_regionNames; }
    const QSet<QString> &aliasCodes() const { return m_aliasCodes; }

private:
    QVariantMap m_selection;
    QHash<QString, QVariantList> m_nodesByType;
    QHash<QString, QHash<QString, QString>> m_regionNames;
    QHash<QString, int> m_regionWeights;
    QSet<QString> m_aliasCodes;
    QSet<QString> m_vipRegions;
};

} // namespace corvalen::app
