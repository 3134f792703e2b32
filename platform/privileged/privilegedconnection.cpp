#include "platform/privileged/privilegedconnection.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

namespace corvalen::platform {

std::optional<QString> checkSocketFolder(const QString &socketPath, uid_t owner)
{
    const QByteArray folder = QFileInfo(socketPath).absolutePath().toLocal8Bit();
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0)
        return QStringLiteral("the helper's socket folder does not exist");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("the helper's socket folder is not a folder");
    if (st.st_uid != owner && st.st_uid != 0)
        return QStringLiteral("the helper's socket folder belongs to uid %1").arg(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("the helper's socket folder is writable by others");
    return std::nullopt;
}

std::optional<uid_t> peerUid(int socketDescriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

namespace detail {

class PrivilegedWorker final : public QObject {
public:
    enum class State { Idle, Connecting, Connected, Interrupted, Invalidated, Closed };

    explicit PrivilegedWorker(PrivilegedConnection::Options options)
        : m_options(std::move(options))
    {
        m_retry->setSingleShot(true);
        connect(m_retry, &QTimer::timeout, this, [this]() { attempt(); });
    }
    Q_DISABLE_COPY_MOVE(PrivilegedWorker)

    QThread *m_thread = nullptr;
    std::function<void(const QString &)> m_onInvalidated;
    std::function<void()> m_onInterrupted;
    std::atomic<State> m_state{State::Idle};
    std::atomic<qint64> m_nextId{1};

    std::mutex m_firstLock;
    std::condition_variable m_firstDone;
    bool m_firstEnded = false;
    std::optional<QString> m_firstError;

    void resume()
    {
        if (m_state != State::Idle)
            return;
        m_reconnecting = false;
        m_state = State::Connecting;
        attempt();
    }

    void send(const QByteArray &frame, qint64 id, PrivilegedConnection::ReplyHandler reply)
    {
        switch (m_state.load()) {
        case State::Invalidated:
        case State::Closed:
            return;
        case State::Connected:
            if (reply)
                m_pending.insert(id, std::move(reply));
            m_socket->write(frame);
            m_socket->flush();
            return;
        case State::Idle:
        case State::Connecting:
            m_queue.append({frame, id, std::move(reply)});
            return;
        case State::Interrupted:
            m_queue.append({frame, id, std::move(reply)});
            m_reconnecting = true;
            m_reconnectClock.start();
            m_state = State::Connecting;
            attempt();
            return;
        }
    }

    void invalidate(const QString &reason)
    {
        const State state = m_state.load();
        if (state == State::Invalidated || state == State::Closed)
            return;
        closeSocket();
        m_retry->stop();
        m_queue.clear();
        m_pending.clear();
        m_state = State::Invalidated;
        endFirst(reason);
        // A copy: the handler may drop the last reference to this connection.
        if (auto handler = m_onInvalidated)
            handler(reason);
    }

    // Runs on the queue: what was sent before is written out, then nothing more happens.
    void shutdown()
    {
        m_retry->stop();
        if (m_socket) {
            m_socket->flush();
            if (m_socket->bytesToWrite() > 0)
                m_socket->waitForBytesWritten(200);
        }
        closeSocket();
        m_queue.clear();
        m_pending.clear();
        m_onInvalidated = {};
        m_onInterrupted = {};
        m_state = State::Closed;
        endFirst(QStringLiteral("closed"));
    }

private:
    struct Queued {
        QByteArray frame;
        qint64 id;
        PrivilegedConnection::ReplyHandler reply;
    };

    void endFirst(const std::optional<QString> &error)
    {
        std::lock_guard guard(m_firstLock);
        if (m_firstEnded)
            return;
        m_firstEnded = true;
        m_firstError = error;
        m_firstDone.notify_all();
    }

    void closeSocket()
    {
        if (!m_socket)
            return;
        m_socket->disconnect(this);
        m_socket->abort();
        // Later: this may run inside one of the socket's own signals.
        m_socket->deleteLater();
        m_socket = nullptr;
        m_in.clear();
    }

    void attempt()
    {
        if (m_state != State::Connecting)
            return;
        const std::optional<QString> failure = tryConnect();
        if (!failure) {
            m_state = State::Connected;
            endFirst(std::nullopt);
            const auto queued = std::move(m_queue);
            m_queue.clear();
            for (const auto &q : queued)
                send(q.frame, q.id, q.reply);
            return;
        }
        if (m_reconnecting && m_reconnectClock.elapsed() < m_options.reconnectWindow.count()) {
            m_retry->start(int(kPrivilegedReconnectInterval.count()));
            return;
        }
        invalidate(*failure);
    }

    std::optional<QString> tryConnect()
    {
        closeSocket();
        if (auto unsafe = checkSocketFolder(m_options.socketPath, m_options.peerUid))
            return unsafe;
        m_socket = new QLocalSocket(this);
        m_socket->connectToServer(m_options.socketPath);
        if (!m_socket->waitForConnected(int(m_options.connectTimeout.count()))) {
            const QString why = m_socket->errorString();
            closeSocket();
            return QStringLiteral("the helper cannot be reached: %1").arg(why);
        }
        const auto uid = peerUid(int(m_socket->socketDescriptor()));
        if (!uid || *uid != m_options.peerUid) {
            closeSocket();
            return uid ? QStringLiteral("the helper's socket is served by uid %1, not %2")
                             .arg(*uid)
                             .arg(m_options.peerUid)
                       : QStringLiteral("the helper's credentials cannot be read");
        }
        connect(m_socket, &QLocalSocket::readyRead, this, [this]() { readFrames(); });
        connect(m_socket, &QLocalSocket::disconnected, this, [this]() { interrupted(); });
        return std::nullopt;
    }

    void interrupted()
    {
        if (m_state != State::Connected)
            return;
        closeSocket();
        m_pending.clear();
        m_state = State::Interrupted;
        if (auto handler = m_onInterrupted)
            handler();
    }

    void readFrames()
    {
        if (!m_socket)
            return;
        m_in += m_socket->readAll();
        while (m_in.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(m_in.constData());
            if (length > kPrivilegedMaxFrame) {
                interrupted();
                return;
            }
            if (quint32(m_in.size() - 4) < length)
                return;
            const QByteArray body = m_in.mid(4, length);
            m_in.remove(0, 4 + length);
            const auto message = nlohmann::json::parse(body.constData(), body.constData() + body.size(),
                                                       nullptr, false);
            if (!message.is_object())
                continue;
            const auto id = message.find("id");
            if (id == message.end() || !id->is_number_integer())
                continue;
            auto handler = m_pending.take(id->get<qint64>());
            if (!handler)
                continue;
            const auto reply = message.find("reply");
            handler(reply != message.end() && reply->is_array() ? *reply : nlohmann::json::array());
            if (!m_socket)
                return;
        }
    }

    const PrivilegedConnection::Options m_options;
    QLocalSocket *m_socket = nullptr;
    QByteArray m_in;
    QList<Queued> m_queue;
    QHash<qint64, PrivilegedConnection::ReplyHandler> m_pending;
    QTimer *m_retry = new QTimer(this); // a child, so that it moves with this object
    QElapsedTimer m_reconnectClock;
    bool m_reconnecting = false;
};

} // namespace detail

PrivilegedConnection::PrivilegedConnection(Options options)
    : m_worker(new detail::PrivilegedWorker(std::move(options)))
{
    m_worker->m_thread = new QThread;
    m_worker->m_thread->setObjectName(QStringLiteral("privileged connection"));
    m_worker->moveToThread(m_worker->m_thread);
    m_worker->m_thread->start();
}

PrivilegedConnection::~PrivilegedConnection()
{
    detail::PrivilegedWorker *worker = m_worker;
    QThread *thread = worker->m_thread;
    if (QThread::currentThread() == thread) {
        // Dropped from one of its own replies: what was sent before goes out first, then
        // the rest is cleaned up from the main thread.
        QCoreApplication::sendPostedEvents(worker, QEvent::MetaCall);
        worker->shutdown();
        QObject::connect(thread, &QThread::finished, QCoreApplication::instance(), [worker, thread]() {
            thread->wait();
            delete worker;
            delete thread;
        });
        thread->quit();
        return;
    }
    QMetaObject::invokeMethod(worker, [worker]() { worker->shutdown(); }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete worker;
    delete thread;
}

void PrivilegedConnection::setInvalidationHandler(std::function<void(const QString &)> handler)
{
    m_worker->m_onInvalidated = std::move(handler);
}

void PrivilegedConnection::setInterruptionHandler(std::function<void()> handler)
{
    m_worker->m_onInterrupted = std::move(handler);
}

void PrivilegedConnection::resume()
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker]() { worker->resume(); }, Qt::QueuedConnection);
}

std::optional<QString> PrivilegedConnection::waitUntilEstablished(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_worker->m_firstLock);
    m_worker->m_firstDone.wait_for(lock, limit, [this]() { return m_worker->m_firstEnded; });
    return m_worker->m_firstEnded ? m_worker->m_firstError : std::nullopt;
}

void PrivilegedConnection::send(const QString &method, nlohmann::json args, ReplyHandler reply)
{
    nlohmann::json message = nlohmann::json::object();
    qint64 id = 0;
    if (reply) {
        id = m_worker->m_nextId++;
        message["id"] = id;
    }
    message["method"] = method.toStdString();
    message["args"] = std::move(args);
    const std::string body = message.dump();
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    frame.append(body.data(), qsizetype(body.size()));
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, frame, id, reply = std::move(reply)]() mutable {
            worker->send(frame, id, std::move(reply));
        },
        Qt::QueuedConnection);
}

} // namespace corvalen::platform
