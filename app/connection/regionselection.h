#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include "app/foundation/records.h"

class QWidget;

namespace corvalen::app {

class NodeModel;

// The waits of a region choice; tests shorten them.
struct RegionSelectionTimings {
    std::chrono::milliseconds tick{1000};          // the choosing timer's period
    std::chrono::milliseconds delayedGrace{500};   // a delayed node stays pending this long after its delay
    std::chrono::milliseconds applyingWait{500};   // a tick that finds another applying waits this long
    int countdown = 6;                             // ticks waited for after every probe ended
    std::chrono::milliseconds probeLimit{5000};    // one probe's connection, handshake and reply
};
RegionSelectionTimings &regionSelectionTimings();

// A probe reply longer than this is refused: a node's state fits in a few hundred bytes.
inline constexpr qsizetype kNodeProbeReplyCap = 64 * 1024;

// Chooses a node of `region`: probes every node at once over TLS and, at the next tick of a
// one-second timer, applies a random one among those that answered without a delay (else
// among the delayed ones, once their delay passed). Shows the busy popup, the plan dialogs
// and the failure dialog over `context` unless `quiet`. Returns at once while a visible
// choice runs or when the user's plan does not allow the type; otherwise completes once the
// run has ended. Main thread only.
QCoro::Task<void> selectRegion(QString type, QString region, QList<NodeRecord> nodes, const QWidget *context,
                               bool quiet = false);

// One probe of `record` (a copy: the record is owned by the caller, who gets the updated
// one through `onResult` with the delay the node asked for). True when the node gave a
// valid reply; false after `onFailure` (when given) received the error, or false without a
// word once pending work was cancelled (the process quits). Never throws. Each probe is
// bounded by regionSelectionTimings().probeLimit and kNodeProbeReplyCap; its socket work runs
// on the probe threads (probeworker.h), its callbacks on the main thread.
QCoro::Task<bool> probeNode(NodeRecord record,
                            std::function<void(const NodeRecord &, std::chrono::milliseconds)> onResult,
                            std::function<void(std::exception_ptr)> onFailure = {}, bool firstAttempt = true);

// Forgets the selection in memory and runs a quiet choice over the region; the previous
// selection comes back when the quiet run chose nothing.
QCoro::Task<void> reselectInRegion(QString type, QString region, QList<NodeRecord> nodes);

// A visible (not quiet) region choice is running.
bool visibleRegionSelectionRunning();

// The request a probe sends to a node whose host is `host`; empty when the host is not a
// plain DNS name (letters, digits, hyphens and dots), which is never probed.
QByteArray nodeProbeRequest(const QString &host);

// A connection error that stands for EADDRNOTAVAIL (the address cannot be assigned, as
// while the tunnel's routes change); Qt has no error value of its own for it.
bool isAddressUnavailable(QAbstractSocket::SocketError error, const QString &errorText);

// The node model the region choice works on: the screen tree's, else the one installed
// for tests.
NodeModel *regionSelectionModel();
void setRegionSelectionModelForTesting(NodeModel *model);

} // namespace corvalen::app
