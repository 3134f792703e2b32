/*
 * Carries requests to a helper process over a Unix socket, on a thread of its own, so that callers
 * need not wait for the socket. PrivilegedConnection numbers and frames a message on the calling
 * thread and posts it to PrivilegedWorker, which owns the socket, the queue and the table of
 * waiting replies. Messages sent before the connection stands are queued and go out in order once
 * it does. Reply handlers and the two event handlers run on the worker's thread. A lost connection
 * is made anew by the next send; an invalidated or closed one stays so.
 */
#include "platform/privileged/privilegedconnection.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvalen::platform {

namespace {

Q_LOGGING_CATEGORY(lcPrivileged, "corvalen.host.privileged")

// Owns one descriptor handed to a message until it has been sent or dropped.
using PassedFile = std::shared_ptr<const int>;

// Duplicates the descriptor, so the caller may close its own as soon as send() returns. The last
// holder of the result closes the copy, whether the message was sent or dropped. A negative
// descriptor means that no file goes along.
PassedFile passFile(int descriptor)
{
    if (descriptor < 0)
        return {};
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return {};
    return PassedFile(new int(copy), [](const int *fd) {
        ::close(*fd);
        delete fd;
    });
}

// Writes `frame` with `file` attached to its first byte; false when the socket refused.
bool sendWithFile(int socket, const QByteArray &frame, int file)
{
    // sendmsg() takes a non-const pointer but only reads from it.
    iovec data{const_cast<char *>(frame.constData()), size_t(frame.size())};
    // CMSG_SPACE covers the header, the descriptor and the padding after it, while cmsg_len below
    // takes CMSG_LEN, without that padding. The alignment lets the buffer be used as a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &file, sizeof(int));
    qsizetype sent = -1;
    // The socket is non-blocking, so a full buffer is waited out in steps of 50 ms: 100 tries give
    // up after about 5 seconds.
    for (int tries = 0; tries < 100; ++tries) {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent >= 0 || (errno != EAGAIN && errno != EINTR))
            break;
        pollfd ready{socket, POLLOUT, 0};
        ::poll(&ready, 1, 50);
    }
    if (sent < 0)
        return false;
    // The rest of a frame goes out as plain bytes; the descriptor rode with the first.
    qsizetype offset = sent;
    while (offset < frame.size()) {
        const ssize_t more =
            ::send(socket, frame.constData() + offset, size_t(frame.size() - offset), MSG_NOSIGNAL);
        if (more < 0) {
            if (errno != EAGAIN && errno != EINTR)
                return false;
            pollfd ready{socket, POLLOUT, 0};
            // Giving up here leaves half a frame in the stream, which no later frame could follow;
            // send() therefore drops the connection on false.
            if (::poll(&ready, 1, 1000) <= 0)
                return false;
            continue;
        }
        offset += more;
    }
    return true;
}

} // namespace

namespace detail {

// Lives on m_thread, and its methods run there, so the socket, the queue and the pending table
// need no lock. The fields read or set from other threads are the handlers, the id counter and the
// outcome of the first connection.
class PrivilegedWorker final : public QObject {
public:
    // Idle waits for resume(). Interrupted can return to Connecting with the next send;
    // Invalidated and Closed are final.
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
    // Drawn by PrivilegedConnection::send() on the calling thread. It starts at 1 because a
    // message that wants no reply carries 0 inside the program.
    std::atomic<qint64> m_nextId{1};

    // Guards the outcome of the first connection, which waitUntilEstablished() awaits on another
    // thread.
    std::mutex m_firstLock;
    std::condition_variable m_firstDone;
    bool m_firstEnded = false;
    std::optional<QString> m_firstError;

    // Only the first call has an effect. m_reconnecting stays false, so a failure of this first
    // attempt invalidates the connection at once, without a retry.
    void resume()
    {
        if (m_state != State::Idle)
            return;
        m_reconnecting = false;
        m_state = State::Connecting;
        attempt();
    }

    // What happens depends on the state: written when connected, queued while a connection is
    // pending, and dropped with its reply handler uncalled once the connection has ended for good.
    void send(const QByteArray &frame, qint64 id, PrivilegedConnection::ReplyHandler reply,
              PassedFile file = {})
    {
        switch (m_state.load()) {
        case State::Invalidated:
        case State::Closed:
            return;
        case State::Connected:
            // Entered before the write, so that a failed write clears this handler together with
            // the others in interrupted().
            if (reply)
                m_pending.insert(id, std::move(reply));
            if (!file) {
                m_socket->write(frame);
                m_socket->flush();
                return;
            }
            // What was queued before must go out first, or the frames would interleave.
            while (m_socket->bytesToWrite() > 0 && m_socket->waitForBytesWritten(1000)) {
            }
            if (m_socket->bytesToWrite() > 0 ||
                !sendWithFile(int(m_socket->socketDescriptor()), frame, *file))
                interrupted();
            return;
        case State::Idle:
        case State::Connecting:
            m_queue.append({frame, id, std::move(reply), std::move(file)});
            return;
        // This message starts the reconnection and is the first in line when it succeeds. The
        // clock starts here, not at the loss, so idle time does not use up the window.
        case State::Interrupted:
            m_queue.append({frame, id, std::move(reply), std::move(file)});
            m_reconnecting = true;
            m_reconnectClock.start();
            m_state = State::Connecting;
            attempt();
            return;
        }
    }

    // Ends the connection for good. Queued messages and waiting replies are discarded without a
    // call, and a thread in waitUntilEstablished() is woken with the reason. The handler comes
    // last, when the state is already final.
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
        // The handlers are emptied so that nothing they captured is called or kept after the owner
        // is gone.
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
        PassedFile file;
    };

    // Only the first outcome is kept: later losses, reconnections and the final "closed" do not
    // overwrite it.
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
        // Disconnected first: abort() would otherwise emit disconnected and re-enter
        // interrupted().
        m_socket->disconnect(this);
        m_socket->abort();
        // Later: this may run inside one of the socket's own signals.
        m_socket->deleteLater();
        m_socket = nullptr;
        // A partial frame from the old stream must not be joined to the first bytes of the next
        // one.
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
            // The queue is emptied before it is replayed, because send() may add to it again: if
            // the connection breaks on the second of three messages, the third is queued anew and
            // starts a reconnection.
            const auto queued = std::move(m_queue);
            m_queue.clear();
            for (const auto &q : queued)
                send(q.frame, q.id, q.reply, q.file);
            return;
        }
        // Retries go on while the window is open: with a window of 5000 ms, a failure at 4900 ms
        // sets the timer once more and one at 5100 ms invalidates.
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
        // The peer is checked before the signals are connected and before the state allows a
        // write, so no frame reaches a process with another uid.
        if (auto stranger = checkPeerUid(int(m_socket->socketDescriptor()), m_options.peerUid)) {
            closeSocket();
            return stranger;
        }
        connect(m_socket, &QLocalSocket::readyRead, this, [this]() { readFrames(); });
        connect(m_socket, &QLocalSocket::disconnected, this, [this]() { interrupted(); });
        return std::nullopt;
    }

    // Replies still awaited are dropped uncalled, as the new connection will not answer them; the
    // handler is the only notice. The state test makes a second report of the same loss harmless.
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
        // One read may hold several frames or part of one, so the loop runs until the reader asks
        // for more.
        m_in.append(m_socket->readAll());
        QByteArray body;
        for (;;) {
            switch (m_in.next(&body)) {
            case HelperFrameReader::Next::NeedMore:
                return;
            case HelperFrameReader::Next::TooLarge:
                qCWarning(lcPrivileged) << "the helper sent a frame over" << kPrivilegedMaxFrame
                                        << "bytes; the connection is dropped";
                interrupted();
                return;
            case HelperFrameReader::Next::Frame:
                break;
            }
            QString why;
            auto message = decodeHelperReply(body, &why);
            if (!message) {
                qCWarning(lcPrivileged) << "dropped" << why << "from the helper";
                continue;
            }
            // take() removes the entry, so a handler runs at most once. An answer with an unknown
            // id is passed over.
            auto handler = m_pending.take(message->id);
            if (!handler)
                continue;
            handler(message->reply);
            // The handler may have destroyed the connection, which closes the socket through
            // shutdown(); the loop must not go on then.
            if (!m_socket)
                return;
        }
    }

    const PrivilegedConnection::Options m_options;
    QLocalSocket *m_socket = nullptr;
    HelperFrameReader m_in;
    QList<Queued> m_queue;
    QHash<qint64, PrivilegedConnection::ReplyHandler> m_pending;
    QTimer *m_retry = new QTimer(this); // a child, so that it moves with this object
    QElapsedTimer m_reconnectClock;
    bool m_reconnecting = false;
};

} // namespace detail

namespace {

// Connections dropped from their own thread, whose clean-up waits for the main loop; the
// application's end frees those it did not reach.
struct DroppedWorkers {
    std::mutex lock;
    QHash<detail::PrivilegedWorker *, QThread *> workers;
};

DroppedWorkers &droppedWorkers()
{
    static DroppedWorkers dropped;
    return dropped;
}

void freeDroppedWorkers()
{
    QHash<detail::PrivilegedWorker *, QThread *> left;
    {
        std::lock_guard guard(droppedWorkers().lock);
        // Taken out under the lock but freed outside it, so the lock is not held while a thread is
        // waited for. Whatever is taken here, releaseDroppedWorker() no longer finds.
        left.swap(droppedWorkers().workers);
    }
    for (auto it = left.cbegin(); it != left.cend(); ++it) {
        it.value()->quit();
        it.value()->wait();
        delete it.key();
        delete it.value();
    }
}

void adoptDroppedWorker(detail::PrivilegedWorker *worker, QThread *thread)
{
    static std::once_flag registered;
    std::call_once(registered, []() { qAddPostRoutine(&freeDroppedWorkers); });
    std::lock_guard guard(droppedWorkers().lock);
    droppedWorkers().workers.insert(worker, thread);
}

// True when the caller is now the one to free it.
bool releaseDroppedWorker(detail::PrivilegedWorker *worker)
{
    std::lock_guard guard(droppedWorkers().lock);
    // Removal decides who frees the worker: either this call finds the entry or
    // freeDroppedWorkers() took it, so it is deleted once.
    return droppedWorkers().workers.remove(worker);
}

} // namespace

PrivilegedConnection::PrivilegedConnection(Options options)
    : m_worker(new detail::PrivilegedWorker(std::move(options)))
{
    m_worker->m_thread = new QThread;
    m_worker->m_thread->setObjectName(QStringLiteral("privileged connection"));
    // The worker has no parent, which moveToThread() requires. Nothing connects until resume().
    m_worker->moveToThread(m_worker->m_thread);
    m_worker->m_thread->start();
}

PrivilegedConnection::~PrivilegedConnection()
{
    detail::PrivilegedWorker *worker = m_worker;
    QThread *thread = worker->m_thread;
    // A blocking call to the worker from its own thread would deadlock, and a thread cannot wait
    // for its own end, hence the separate path.
    if (QThread::currentThread() == thread) {
        // Dropped from one of its own replies: what was sent before goes out first, then
        // the rest is cleaned up from the main thread.
        QCoreApplication::sendPostedEvents(worker, QEvent::MetaCall);
        worker->shutdown();
        // Registered before quit(), so that the entry exists when finished arrives or the
        // application ends.
        adoptDroppedWorker(worker, thread);
        QObject::connect(thread, &QThread::finished, QCoreApplication::instance(),
                         [worker, thread]() {
                             if (releaseDroppedWorker(worker)) {
                                 // finished is emitted while the thread is still winding down; its
                                 // object may be deleted only after wait().
                                 thread->wait();
                                 delete worker;
                                 delete thread;
                             }
                         });
        thread->quit();
        return;
    }
    // Queued behind the sends already posted, so those are handled first; blocking, so the worker
    // is idle before its thread is stopped.
    QMetaObject::invokeMethod(
        worker, [worker]() { worker->shutdown(); }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete worker;
    delete thread;
}

void PrivilegedConnection::setInvalidationHandler(std::function<void(const QString &)> handler)
{
    // Stored without a lock while the worker's thread reads it, so set it before resume().
    m_worker->m_onInvalidated = std::move(handler);
}

void PrivilegedConnection::setInterruptionHandler(std::function<void()> handler)
{
    m_worker->m_onInterrupted = std::move(handler);
}

void PrivilegedConnection::resume()
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker]() { worker->resume(); }, Qt::QueuedConnection);
}

std::optional<QString> PrivilegedConnection::waitUntilEstablished(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_worker->m_firstLock);
    // The condition is tested under the lock before waiting, so an outcome that came earlier
    // returns at once.
    m_worker->m_firstDone.wait_for(lock, limit, [this]() { return m_worker->m_firstEnded; });
    return m_worker->m_firstEnded ? m_worker->m_firstError : std::nullopt;
}

void PrivilegedConnection::send(const QString &method, nlohmann::json args, ReplyHandler reply,
                                int descriptor)
{
    nlohmann::json message = nlohmann::json::object();
    qint64 id = 0;
    if (reply) {
        // Only a message with a reply handler gets an id; without one the frame carries no "id"
        // field and nothing is entered as pending.
        id = m_worker->m_nextId++;
        message["id"] = id;
    }
    message["method"] = method.toStdString();
    message["args"] = std::move(args);
    QByteArray frame = encodeHelperFrame(message);
    // Posted even when called from the worker's thread, so messages keep the order of the calls.
    // The descriptor is duplicated while this call runs, before the caller can close it.
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, frame = std::move(frame), id, reply = std::move(reply),
         file = passFile(descriptor)]() mutable {
            worker->send(frame, id, std::move(reply), std::move(file));
        },
        Qt::QueuedConnection);
}

} // namespace corvalen::platform
