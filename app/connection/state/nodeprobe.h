#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include <QAbstractSocket>
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "app/foundation/records.h"

namespace corvalen::app {

// The waits of a region choice; tests shorten them.
struct RegionSelectionTimings {
    std::chrono::milliseconds tick{1000}; // the choosing timer's period
    std::chrono::milliseconds delayedGrace{
        500}; // a delayed node stays pending this long after its delay
    std::chrono::milliseconds applyingWait{
        500};          // a tick that finds another applying waits this long
    int countdown = 6; // ticks waited for after every probe ended
    std::chrono::milliseconds probeLimit{5000}; // one probe's connection, handshake and reply
};
RegionSelectionTimings &regionSelectionTimings();

// A probe reply longer than this is refused: a node's state fits in a few hundred bytes.
inline constexpr qsizetype kNodeProbeReplyCap = 64 * 1024;

// One probe of `record` (a copy: the record is owned by the caller, who gets the updated
// one through `onResult` with the delay the node asked for). True when the node gave a
// valid reply; false after `onFailure` (when given) received the error, or false without a
// word once pending work was cancelled (the process quits). Never throws. Each probe is
// bounded by regionSelectionTimings().probeLimit and kNodeProbeReplyCap; its socket work runs
// on the probe threads (probeworker.h), its callbacks on the main thread.
QCoro::Task<bool>
probeNode(NodeRecord record,
          std::function<void(const NodeRecord &, std::chrono::milliseconds)> onResult,
          std::function<void(std::exception_ptr)> onFailure = {}, bool firstAttempt = true);

// The request a probe sends to a node whose host is `host`, the host as UTF-8; empty (the
// node is not probed) for an empty host or one holding a blank, a line break or another
// control character, which would break the request apart.
QByteArray nodeProbeRequest(const QString &host);

// A connection error that stands for EADDRNOTAVAIL (the address cannot be assigned, as
// while the tunnel's routes change); Qt has no error value of its own for it.
bool isAddressUnavailable(QAbstractSocket::SocketError error, const QString &errorText);

} // namespace corvalen::app
