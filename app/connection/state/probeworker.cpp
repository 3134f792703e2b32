// The probe threads: every node probe's socket lives on one of them, so that a region's TLS
// handshakes (a few milliseconds of CPU each, a hundred or more at once) never stall the
// event loop. Only the parsed outcome goes back to the main thread.
#include "app/connection/state/probeworker.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QSslSocket>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include "app/connection/state/nodeprobe.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/json/boundedjson.h"

namespace corvalen::app {

namespace {

using ProbeWorkerJson = nlohmann::ordered_json;

// Past its own deadline, an attempt its probe thread has not answered is failed by the main
// thread after this much more.
constexpr std::chrono::milliseconds kProbeWorkerBackstop{2000};
// Closing sockets takes microseconds; a thread that does not end within this is stuck.
constexpr std::chrono::milliseconds kProbeWorkerStopLimit{5000};
// Probe threads at most: a region's handshakes spread over half the cores, at most this many,
// so that the event loop keeps a core of its own.
constexpr int kProbeWorkerMaxThreads = 4;

std::optional<QString> probeWorkerText(const ProbeWorkerJson &object, const char *key)
{
    if (!object.contains(key) || object[key].is_null())
        return std::nullopt;
    const ProbeWorkerJson &value = object[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// The reply's body read as the node's state.
NodeProbeOutcome probeWorkerReadReply(const QByteArray &reply, const NodeRecord &record)
{
    NodeProbeOutcome out;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(reply);
    if (utf8.hasError()) {
        out.message = QStringLiteral("the reply is not UTF-8");
        return out;
    }
    const QString separator = QStringLiteral("\r\n\r\n");
    QString body = QStringLiteral("{}");
    if (const qsizetype start = text.indexOf(separator); start >= 0) {
        const qsizetype from = start + separator.size();
        const qsizetype end = text.indexOf(separator, from);
        body = text.mid(from, end < 0 ? -1 : end - from);
    }
    out.kind = NodeProbeOutcome::Kind::Down;
    const auto parsed = toolkit::parseBoundedJson(body.toStdString());
    if (!parsed || !parsed.value->is_object())
        return out;
    const ProbeWorkerJson &state = *parsed.value;
    if (probeWorkerText(state, "t") != record.host)
        return out;
    out.kind = NodeProbeOutcome::Kind::Answered;
    out.record = record;
    if (const auto delay = probeWorkerText(state, "delay")) {
        bool ok = false;
        const double value = delay->trimmed().toDouble(&ok);
        if (ok && std::isfinite(value) && std::abs(value) < 1e12)
            out.delay = std::chrono::milliseconds(qint64(std::trunc(value)));
    }
    out.record.tls_mode = probeWorkerText(state, "tls_mode");
    out.record.dns_protocol = probeWorkerText(state, "dns_protocol");
    out.record.linkup_limit = probeWorkerText(state, "linkup_limit");
    out.record.linkdown_limit = probeWorkerText(state, "linkdown_limit");
    out.record.ipv6_enable = probeWorkerText(state, "ip6") == QStringLiteral("true");
    return out;
}

NodeProbeOutcome
probeWorkerFailure(QString message,
                   QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError,
                   QString text = {})
{
    NodeProbeOutcome out;
    out.message = std::move(message);
    out.socketError = error;
    out.socketText = std::move(text);
    return out;
}

NodeProbeOutcome probeWorkerCancelled()
{
    NodeProbeOutcome out;
    out.kind = NodeProbeOutcome::Kind::Cancelled;
    out.message = QStringLiteral("the probe was cancelled");
    return out;
}

class ProbeWorkerBack;

// One attempt on a probe thread: its socket and deadline, driven by the socket's signals.
class ProbeWorkerConnection final : public QObject {
public:
    ProbeWorkerConnection(ProbeWorkerBack *back, quint64 id, NodeProbeJob job);
    ~ProbeWorkerConnection() override
    {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    Q_DISABLE_COPY_MOVE(ProbeWorkerConnection)

    void begin();

private:
    enum class Step { Connecting, Handshake, Reading, Done };

    void onConnected();
    void onEncrypted();
    void onReadyRead();
    void onClosed();
    void onError(QAbstractSocket::SocketError error);
    void onDeadline();
    bool superseded() const
    {
        return !m_job.latestStamp || m_job.latestStamp->load() != m_job.stamp;
    }
    void failSocket(const char *step);
    void finishReading();
    void finish(NodeProbeOutcome outcome);

    ProbeWorkerBack *m_back;
    quint64 m_id;
    NodeProbeJob m_job;
    QSslSocket *m_socket;
    QTimer m_deadline;
    Step m_step = Step::Connecting;
    QByteArray m_reply;
};

// A probe thread's side: its attempts by id. Lives on, and is used only from, that thread.
class ProbeWorkerBack final : public QObject {
public:
    explicit ProbeWorkerBack(QObject *front)
        : m_front(front)
    {}
    Q_DISABLE_COPY_MOVE(ProbeWorkerBack)

    void start(quint64 id, NodeProbeJob job)
    {
        auto *connection = new ProbeWorkerConnection(this, id, std::move(job));
        m_connections.insert(id, connection);
        connection->begin();
    }
    void abort(quint64 id)
    {
        if (ProbeWorkerConnection *connection = m_connections.take(id))
            connection->deleteLater();
    }
    void finished(quint64 id, NodeProbeOutcome outcome);

private:
    QObject *m_front; // outlives this thread: it stops the thread before it goes
    QHash<quint64, ProbeWorkerConnection *> m_connections;
};

ProbeWorkerConnection::ProbeWorkerConnection(ProbeWorkerBack *back, quint64 id, NodeProbeJob job)
    : QObject(back)
    , m_back(back)
    , m_id(id)
    , m_job(std::move(job))
    , m_socket(new QSslSocket(this))
{
    m_socket->setSslConfiguration(m_job.tls);
    m_socket->setPeerVerifyName(m_job.record.host.value_or(QString()));
    m_socket->setReadBufferSize(0);
    connect(m_socket, &QAbstractSocket::connected, this, &ProbeWorkerConnection::onConnected);
    connect(m_socket, &QSslSocket::encrypted, this, &ProbeWorkerConnection::onEncrypted);
    connect(m_socket, &QIODevice::readyRead, this, &ProbeWorkerConnection::onReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &ProbeWorkerConnection::onClosed);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &ProbeWorkerConnection::onError);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &ProbeWorkerConnection::onDeadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_job.deadline - std::chrono::steady_clock::now());
    m_deadline.start(std::max(left, std::chrono::milliseconds(0)));
}

void ProbeWorkerConnection::begin()
{
    m_socket->connectToHost(m_job.address, m_job.port);
}

void ProbeWorkerConnection::onConnected()
{
    if (m_step != Step::Connecting)
        return;
    if (superseded())
        return finish(probeWorkerFailure(QStringLiteral("Speed test cancelled")));
    m_step = Step::Handshake;
    m_socket->startClientEncryption();
}

void ProbeWorkerConnection::onEncrypted()
{
    if (m_step != Step::Handshake)
        return;
    if (superseded())
        return finish(probeWorkerFailure(QStringLiteral("Speed test cancelled")));
    m_step = Step::Reading;
    m_socket->write(m_job.request);
    onReadyRead();
}

void ProbeWorkerConnection::onReadyRead()
{
    if (m_step != Step::Reading)
        return;
    m_reply += m_socket->readAll();
    if (m_reply.size() > kNodeProbeReplyCap)
        finish(probeWorkerFailure(QStringLiteral("the reply is too long")));
}

void ProbeWorkerConnection::onClosed()
{
    if (m_step == Step::Reading)
        finishReading();
    else if (m_step == Step::Connecting)
        failSocket("Connection failed");
    else if (m_step == Step::Handshake)
        failSocket("TLS handshake failed");
}

void ProbeWorkerConnection::onError(QAbstractSocket::SocketError error)
{
    switch (m_step) {
    case Step::Connecting:
        return failSocket("Connection failed");
    case Step::Handshake:
        return failSocket("TLS handshake failed");
    case Step::Reading:
        // The node ends its reply by closing the connection.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return finishReading();
        return failSocket("reading the reply failed");
    case Step::Done:
        return;
    }
}

void ProbeWorkerConnection::onDeadline()
{
    switch (m_step) {
    case Step::Connecting:
        return finish(probeWorkerFailure(QStringLiteral("Connection timed out"),
                                         QAbstractSocket::SocketTimeoutError));
    case Step::Handshake:
        return finish(probeWorkerFailure(QStringLiteral("TLS handshake timed out"),
                                         QAbstractSocket::SocketTimeoutError));
    case Step::Reading:
        return finish(probeWorkerFailure(QStringLiteral("the reply did not end in time"),
                                         QAbstractSocket::SocketTimeoutError));
    case Step::Done:
        return;
    }
}

void ProbeWorkerConnection::failSocket(const char *step)
{
    const QString text = m_socket->errorString();
    finish(probeWorkerFailure(QString::fromLatin1(step) + QStringLiteral(": ") + text,
                              m_socket->error(), text));
}

void ProbeWorkerConnection::finishReading()
{
    m_reply += m_socket->readAll();
    if (m_reply.size() > kNodeProbeReplyCap)
        return finish(probeWorkerFailure(QStringLiteral("the reply is too long")));
    finish(probeWorkerReadReply(m_reply, m_job.record));
}

void ProbeWorkerConnection::finish(NodeProbeOutcome outcome)
{
    if (m_step == Step::Done)
        return;
    m_step = Step::Done;
    m_deadline.stop();
    // Deleted (and its socket aborted) on a later turn: the socket may be inside a signal.
    m_back->finished(m_id, std::move(outcome));
}

// The main thread's side: the probe threads, and the waiters of the attempts handed to it.
class ProbeWorkerFront final : public QObject {
public:
    static ProbeWorkerFront *instance()
    {
        if (!instancePointer()) {
            auto *front = new ProbeWorkerFront(QCoreApplication::instance());
            // Before the application's objects go: no probe outlives the event loop. Where
            // no event loop quits (a test program), at the application's end, while it still
            // stands.
            connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, front,
                    &ProbeWorkerFront::stop);
            qAddPostRoutine(&stopNodeProbeThreads);
        }
        return instancePointer();
    }
    static ProbeWorkerFront *existing() { return instancePointer(); }

    explicit ProbeWorkerFront(QObject *parent)
        : QObject(parent)
    {
        instancePointer() = this;
    }
    ~ProbeWorkerFront() override
    {
        stop();
        instancePointer() = nullptr;
    }
    Q_DISABLE_COPY_MOVE(ProbeWorkerFront)

    quint64 submit(NodeProbeJob job, toolkit::Completer<NodeProbeOutcome> done)
    {
        ensureThreads();
        const quint64 id = ++m_lastId;
        const size_t lane = m_nextLane++ % m_lanes.size();
        m_waiting.insert(id, Waiting{std::move(done), lane});
        // Handed over in one batch per thread at the next turn: a region starts all its probes
        // at once, and waking a probe thread per probe would let it take the core from this
        // loop for each of them.
        m_lanes[lane].outbox.emplace_back(id, std::move(job));
        if (!m_flushPosted) {
            m_flushPosted = true;
            QMetaObject::invokeMethod(this, &ProbeWorkerFront::flush, Qt::QueuedConnection);
        }
        return id;
    }

    // Completes the attempt's waiter (once) and, unless its probe thread reported it, closes
    // the attempt there.
    void complete(quint64 id, NodeProbeOutcome outcome, bool fromThread)
    {
        const auto found = m_waiting.find(id);
        if (found == m_waiting.end())
            return; // already ended (by the backstop, a cancel or the thread's stop)
        const Waiting waiting = found.value();
        m_waiting.erase(found);
        // Every waiter ends before its thread stops: its lane is still there.
        if (!fromThread) {
            Lane &lane = m_lanes[waiting.lane];
            const auto queued = std::find_if(lane.outbox.begin(), lane.outbox.end(),
                                             [id](const auto &entry) { return entry.first == id; });
            if (queued != lane.outbox.end()) {
                lane.outbox.erase(queued);
            } else {
                QMetaObject::invokeMethod(
                    lane.back, [back = lane.back, id]() { back->abort(id); }, Qt::QueuedConnection);
            }
        }
        toolkit::Completer<NodeProbeOutcome> waiter = waiting.done;
        waiter.complete(std::move(outcome));
    }

    void stop()
    {
        for (const Lane &lane : m_lanes)
            lane.thread->quit();
        const QDeadlineTimer deadline(kProbeWorkerStopLimit);
        for (const Lane &lane : m_lanes) {
            if (lane.thread->wait(deadline)) {
                delete lane.thread;
            } else {
                // Deleting a running thread ends the process; leave it to the exit.
                qWarning("nodes: a probe thread did not stop in time");
            }
        }
        m_lanes.clear();
        // Waiters resume inside complete(): walk a copy.
        const QList<quint64> ids = m_waiting.keys();
        for (quint64 id : ids) {
            if (m_waiting.contains(id))
                complete(id, probeWorkerCancelled(), true);
        }
    }

    bool running() const { return !m_lanes.empty(); }
    int inFlight() const { return int(m_waiting.size()); }

private:
    static ProbeWorkerFront *&instancePointer()
    {
        static ProbeWorkerFront *pointer = nullptr;
        return pointer;
    }

    // One probe thread with its back, and the attempts not handed to it yet.
    struct Lane {
        QThread *thread;
        ProbeWorkerBack *back; // lives on `thread`
        std::vector<std::pair<quint64, NodeProbeJob>> outbox;
    };
    struct Waiting {
        toolkit::Completer<NodeProbeOutcome> done;
        size_t lane;
    };

    void flush()
    {
        m_flushPosted = false;
        for (Lane &lane : m_lanes) {
            if (lane.outbox.empty())
                continue;
            QMetaObject::invokeMethod(
                lane.back,
                [back = lane.back, batch = std::exchange(lane.outbox, {})]() mutable {
                    for (auto &[id, job] : batch)
                        back->start(id, std::move(job));
                },
                Qt::QueuedConnection);
        }
    }

    void ensureThreads()
    {
        if (!m_lanes.empty())
            return;
        const int count = std::clamp(QThread::idealThreadCount() / 2, 1, kProbeWorkerMaxThreads);
        for (int i = 0; i < count; ++i) {
            Lane lane{new QThread, nullptr, {}};
            lane.thread->setObjectName(QStringLiteral("node probes"));
            lane.back = new ProbeWorkerBack(this);
            lane.back->moveToThread(lane.thread);
            // The back (and every socket, its children) is deleted on its own thread.
            connect(lane.thread, &QThread::finished, lane.back, &QObject::deleteLater);
            lane.thread->start();
            m_lanes.push_back(lane);
        }
    }

    std::vector<Lane> m_lanes;
    size_t m_nextLane = 0;
    bool m_flushPosted = false;
    QHash<quint64, Waiting> m_waiting;
    quint64 m_lastId = 0;
};

void ProbeWorkerBack::finished(quint64 id, NodeProbeOutcome outcome)
{
    if (ProbeWorkerConnection *connection = m_connections.take(id))
        connection->deleteLater();
    auto *front = static_cast<ProbeWorkerFront *>(m_front);
    QMetaObject::invokeMethod(
        front,
        [front, id, outcome = std::move(outcome)]() mutable {
            front->complete(id, std::move(outcome), true);
        },
        Qt::QueuedConnection);
}

struct ProbeWorkerTimerDeleter {
    void operator()(QTimer *timer) const
    {
        timer->stop();
        timer->deleteLater();
    }
};

} // namespace

QCoro::Task<NodeProbeOutcome> runNodeProbe(NodeProbeJob job)
{
    if (toolkit::pendingWorkCancelled())
        co_return probeWorkerCancelled();
    ProbeWorkerFront *front = ProbeWorkerFront::instance();
    toolkit::Completer<NodeProbeOutcome> done;
    const auto backstop = std::chrono::duration_cast<std::chrono::milliseconds>(
                              job.deadline - std::chrono::steady_clock::now()) +
                          kProbeWorkerBackstop;
    const quint64 id = front->submit(std::move(job), done);
    // The waiter resumes inside the timer's signal: the timer is deleted on a later turn.
    std::unique_ptr<QTimer, ProbeWorkerTimerDeleter> timer(new QTimer);
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, front, [front, id]() {
        front->complete(
            id,
            probeWorkerFailure(QStringLiteral("the probe thread did not answer in time"),
                               QAbstractSocket::SocketTimeoutError),
            false);
    });
    timer->start(std::max(backstop, kProbeWorkerBackstop));
    const toolkit::PendingWork pending([id]() {
        if (ProbeWorkerFront *alive = ProbeWorkerFront::existing())
            alive->complete(id, probeWorkerCancelled(), false);
    });
    NodeProbeOutcome outcome = co_await done;
    co_return outcome;
}

int nodeProbesInFlight()
{
    const ProbeWorkerFront *front = ProbeWorkerFront::existing();
    return front ? front->inFlight() : 0;
}

void stopNodeProbeThreads()
{
    if (ProbeWorkerFront *front = ProbeWorkerFront::existing())
        front->stop();
}

bool nodeProbeThreadsRunning()
{
    const ProbeWorkerFront *front = ProbeWorkerFront::existing();
    return front && front->running();
}

} // namespace corvalen::app
