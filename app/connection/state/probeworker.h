#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include <QAbstractSocket>
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>

#include "app/foundation/records.h"

namespace corvalen::app {

// One probe attempt as a probe thread runs it: the TCP connection, the TLS handshake with
// the node's host as the peer name, the request and the whole reply, read into the node's
// state. Every member is the attempt's own copy; only the stamp is shared.
struct NodeProbeJob {
    NodeRecord record; // its host is the peer name and must come back as the reply's "t"
    QHostAddress address;
    quint16 port = 0;
    QByteArray request;
    QSslConfiguration tls;
    std::chrono::steady_clock::time_point deadline; // for the whole attempt
    // The node's latest probe stamp, written by the main thread: once it no longer equals
    // `stamp`, the attempt ends as superseded at its next test (after the connection and
    // after the handshake).
    std::shared_ptr<const std::atomic<qint64>> latestStamp;
    qint64 stamp = 0;
};

struct NodeProbeOutcome {
    enum class Kind {
        Answered,  // a valid state reply: `record` carries the node's values, `delay` its ask
        Down,      // a reply that is not this node's state
        Failed,    // a step failed: `message`, with the socket's error and text when it was one
        Cancelled, // the process is quitting, or the probe threads were stopped
    } kind = Kind::Failed;
    NodeRecord record;
    std::chrono::milliseconds delay{0};
    QString message;
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    QString socketText;
};

// Runs `job` on one of the probe threads (a small pool, started by the first call; they hold
// every probe's socket, so that handshakes never hold up the event loop) and completes on the
// main thread with its outcome. The attempt is pending work: cancelling pending work ends it at
// once as Cancelled and closes its socket. Should the probe threads fall behind, a backstop on the
// main thread fails it shortly after its deadline. Never throws. Main thread only.
QCoro::Task<NodeProbeOutcome> runNodeProbe(NodeProbeJob job);

// Attempts handed to the probe threads that have not completed yet. Main thread only.
int nodeProbesInFlight();

// Stops the probe threads: attempts still running end as Cancelled, their sockets are closed
// on their threads, and the call blocks until the threads ended (a few seconds at most). Runs
// on its own when the application is about to quit; a later probe starts them again. Main
// thread only.
void stopNodeProbeThreads();
bool nodeProbeThreadsRunning();

} // namespace corvalen::app
