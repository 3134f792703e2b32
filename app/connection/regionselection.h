#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include <QAbstractSocket>
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "app/connection/state/nodeprobe.h"
#include "app/connection/state/regionreselector.h"
#include "app/foundation/records.h"

class QWidget;

namespace corvalen::app {

class NodeModel;

// Chooses a node of `region`: probes every node at once over TLS and, at the next tick of a
// one-second timer, applies a random one among those that answered without a delay (else
// among the delayed ones, once their delay passed). Shows the busy popup, the plan dialogs
// and the failure dialog over `context` unless `quiet`. Returns at once while a visible
// choice runs or when the user's plan does not allow the type; otherwise completes once the
// run has ended. Main thread only.
QCoro::Task<void> selectRegion(QString type, QString region, QList<NodeRecord> nodes,
                               const QWidget *context, bool quiet = false);

// Forgets the selection in memory and runs a quiet choice over the region; the previous
// selection comes back when the quiet run chose nothing.
QCoro::Task<void> reselectInRegion(QString type, QString region, QList<NodeRecord> nodes);

// The node model's fallback of a re-match: reselectInRegion over the region selection's
// model.
class RegionSelectionReselector final : public RegionReselector {
public:
    RegionSelectionReselector() = default;
    Q_DISABLE_COPY_MOVE(RegionSelectionReselector)

    QCoro::Task<void> reselect(QString type, QString region, QList<NodeRecord> nodes) override;
};

// A visible (not quiet) region choice is running.
bool visibleRegionSelectionRunning();

// The node model the region choice works on: the one installed for tests, else the app's.
NodeModel *regionSelectionModel();
void setRegionSelectionModelForTesting(NodeModel *model);

} // namespace corvalen::app
