#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "app/foundation/records.h"
#include "toolkit/async/completer.h"
#include "toolkit/model/model.h"

namespace corvalen::app {

class ApiClient;

// The chosen region and node.
struct NodeSelection {
    QString type;   // "vip", "regular" or another node type
    QString region; // region code
    NodeRecord selected;
};

// The nodes of one type: region code -> nodes in server order.
using NodesByRegion = QHash<QString, QList<NodeRecord>>;

// The asset path of the brand's alias flag, with its placeholder.
inline constexpr auto kAliasFlagAsset = "assets/images/alias/{{source}}/flag.png";

// The order of the node list's regions: one with a weight before one without, weighted
// ones by ascending weight, and otherwise (equal weights, or both without) by lower-case
// code, so that the order is a strict weak ordering.
bool regionLess(const QString &a, const QString &b, const QHash<QString, int> &weights);

// The app-wide node and region model, created at the app root's first lookup. It holds
// the node list of the last fetch split by type, region and enabled state, the region
// names by language, the region weights, the region codes whose flag image is missing
// (flagAssetPath's alias codes) and the current selection, restored from the secure
// entry "node" in the background at construction. Loads never fail to their callers;
// they keep the previous data on failure. Notifies on every change. Main thread only.
class NodeModel final : public toolkit::Model {
    Q_OBJECT
public:
    explicit NodeModel(QObject *parent = nullptr);
    ~NodeModel() override;
    Q_DISABLE_COPY_MOVE(NodeModel)

    const std::optional<NodeSelection> &nodeSelection() const { return m_selection; }
    std::optional<NodeRecord> selectedNode() const;
    // {"type", "region", "selected": the node's name}; empty before any choice.
    QVariantMap selection() const;
    // Replaces the selection in memory (nothing stored) and follows "node_name" and
    // "node_type"; in helper mode with the tunnel down, new connection values are pushed.
    void setNodeSelection(std::optional<NodeSelection> selection);
    // Sets the selection, pushes its node to the tunnel and stores it (secure "node");
    // false when the push failed.
    QCoro::Task<bool> selectNode(QString type, QString region, NodeRecord record);

    const nlohmann::ordered_json &rawNodes() const { return m_rawNodes; }
    // Splits `list` into the node maps as a fetch would (nothing fetched, stored or matched).
    void setNodesForTesting(const nlohmann::ordered_json &list);
    // node type -> region -> nodes
    const QHash<QString, NodesByRegion> &enabledNodes() const { return m_enabledNodes; }
    const QHash<QString, NodesByRegion> &disabledNodes() const { return m_disabledNodes; }
    // language -> region code -> name
    const QHash<QString, QHash<QString, QString>> &regionNames() const { return m_regionNames; }
    const QHash<QString, int> &regionWeights() const { return m_regionWeights; }
    const QSet<QString> &regionCodes() const { return m_regionCodes; }
    const QSet<QString> &aliasCodes() const { return m_aliasCodes; }
    const QString &aliasFlagPath() const { return m_aliasFlagPath; }
    // A visible / a quiet region choice is running (set and cleared by the region choice).
    bool probing() const { return m_probing; }
    void setProbing(bool on) { m_probing = on; }
    bool quietProbing() const { return m_quietProbing; }
    void setQuietProbing(bool on) { m_quietProbing = on; }

    // Loads, splits and caches the node list when it is due ("/api/v3/node/get"), then
    // re-matches the selection and starts the region loads. `reprobe`: the plan has time
    // left. Never fails.
    QCoro::Task<void> loadNodeList(bool reprobe = false,
                                   std::optional<std::chrono::milliseconds> timeLimit = {},
                                   bool force = false,
                                   std::optional<std::chrono::milliseconds> maxAge = {});
    // The region names of `language` when due ("/api/v3/node/region"), kept here and in the
    // secure entry "remoteRegions". Never fails.
    QCoro::Task<void> loadRegions(QString language,
                                  std::optional<std::chrono::milliseconds> timeLimit = {},
                                  bool force = false);
    // The region extras when due ("/api/v3/node/region/miscellaneous"), kept in the secure
    // entry "regionData"; their "weight" members become regionWeights(). Never fails.
    QCoro::Task<void> loadRegionMisc();
    // One region-extras request; region code -> object, or throws.
    QCoro::Task<nlohmann::ordered_json> fetchRegionMisc();
    // Once an API host has answered: stops the tunnel, clears the selection and its stored
    // copy, notifies.
    QCoro::Task<void> clearNodeSelection();
    // Re-matches the selection against the current node maps; with `reprobe` the kept node
    // is probed again and, when it is gone, failing or busy, another node of its region is
    // chosen quietly.
    QCoro::Task<void> reselectNode(bool reprobe, bool clearWhenMissing = false);
    // Completes once the stored selection has been restored (or found missing).
    QCoro::Task<void> whenRestored();

    // Node type -> region code or group prefix -> masked index text, one map for the
    // process: restored from the secure entry "maskedNoded" at start, rebuilt by the node
    // list page while region masking is on, read by the home selector.
    static QHash<QString, QHash<QString, QString>> &maskedRegionNames();

    // One node list request; the list of node objects, or throws.
    QCoro::Task<nlohmann::ordered_json>
    fetchNodes(std::optional<std::chrono::milliseconds> timeLimit, QString token, QString userType);
    // One region-names request; region code -> name, or throws.
    QCoro::Task<QHash<QString, QString>>
    fetchRegions(QString language, std::optional<std::chrono::milliseconds> timeLimit);

private:
    QCoro::Task<void> restoreNodeSelection();
    QCoro::Task<void> loadRegionsWith(QString language,
                                      std::optional<std::chrono::milliseconds> timeLimit,
                                      bool force, nlohmann::ordered_json *stored);
    void splitNodes(const nlohmann::ordered_json &list, QSet<QString> &codes);
    void noteNewRegions(const QSet<QString> &codes);
    QCoro::Task<void> resolveAliasFlag();
    // The re-match probe's outcomes.
    QCoro::Task<void> reselectProbed(QString type, QString region, QList<NodeRecord> nodes,
                                     NodeRecord before, NodeRecord record,
                                     std::chrono::milliseconds delay);
    QCoro::Task<void> reselectFailed(QString type, QString region, QList<NodeRecord> nodes,
                                     NodeRecord probed, quint64 attempt);

    std::optional<NodeSelection> m_selection;
    nlohmann::ordered_json m_rawNodes = nlohmann::ordered_json::array();
    QHash<QString, NodesByRegion> m_enabledNodes;
    QHash<QString, NodesByRegion> m_disabledNodes;
    QHash<QString, QHash<QString, QString>> m_regionNames;
    QHash<QString, int> m_regionWeights;
    QSet<QString> m_regionCodes;
    QSet<QString> m_aliasCodes;
    QString m_aliasFlagPath;
    QString m_language; // the language whose switch was last seen
    bool m_probing = false;
    // Counts the re-match probes; only the latest one's failure may clear the selection.
    quint64 m_reselectAttempt = 0;
    bool m_quietProbing = false;
    // Completed once the stored selection has been restored.
    toolkit::Completer<void> m_restored;
};

} // namespace corvalen::app
