#include "app/service/customprotocol.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <QPointer>

#include "app/service/apienvelope.h"
#include "app/service/apiexception.h"
#include "toolkit/async/background.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvalen::app {

using Json = nlohmann::ordered_json;

CustomConnection::CustomConnection(QString host, int port, std::chrono::milliseconds timeout,
                                   std::shared_ptr<ReplyBudget> budget, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_port(port)
    , m_timeout(timeout)
    , m_lease(std::move(budget))
    , m_timer(std::make_unique<QTimer>())
    , m_deadline(timeout, Qt::PreciseTimer)
{
    // A coarse timer may fire 5% late: 1.5 s past a 30 s limit.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(true);
    connect(m_timer.get(), &QTimer::timeout, this, &CustomConnection::completeTimedOut);
    m_timer->start(m_timeout);
}

CustomConnection::~CustomConnection()
{
    closeCustomConnection();
}

QCoro::Task<CustomReply> CustomConnection::exchange(CustomMessage message)
{
    QPointer self(this);
    m_message = std::move(message);
    connectCustomSocket();
    auto slot = m_slot;
    std::variant<CustomReply, std::shared_ptr<ReceivedFrame>> outcome = co_await slot;
    if (self)
        closeCustomConnection();
    if (CustomReply *failure = std::get_if<CustomReply>(&outcome))
        co_return std::move(*failure);
    // Up to the whole reply cap to unscramble, decode and parse: a long one off the event
    // loop (see kReadInBackgroundBytes). The frame keeps its share of the budget until it
    // is read. A named closure: GCC 12 may destroy a temporary of a co_await expression
    // twice.
    ReceivedFrame &received = *std::get<std::shared_ptr<ReceivedFrame>>(outcome);
    const bool longReply = received.bytes.size() > kReadInBackgroundBytes;
    auto read = [frame = std::move(received.bytes),
                 lease = std::make_shared<ReplyLease>(std::move(received.lease))]() mutable {
        unscrambleFrame(frame);
        CustomReply reply = decodeCustomReply(frame);
        frame = QByteArray();
        lease->release();
        return reply;
    };
    if (!longReply)
        co_return read();
    co_return co_await toolkit::runInBackground(std::move(read));
}

void CustomConnection::connectCustomSocket()
{
    if (m_port <= 0 || m_port > 65535) {
        complete(customErrorReply(QStringLiteral("6001"),
                                  QStringLiteral("Invalid port %1").arg(m_port),
                                  QStringLiteral("SocketException")));
        return;
    }
    m_socket = std::make_unique<QTcpSocket>();
    QTcpSocket *socket = m_socket.get();
    connect(socket, &QTcpSocket::connected, this, [this]() {
        if (isComplete()) {
            closeCustomConnection();
            return;
        }
        takeOverConnectedSocket();
        sendCustomFrame();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        complete(customErrorReply(QStringLiteral("6001"), socket->errorString(),
                                  QStringLiteral("SocketException")));
    });
    socket->connectToHost(m_host, static_cast<quint16>(m_port));
}

void CustomConnection::takeOverConnectedSocket()
{
    m_fd = ::fcntl(static_cast<int>(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    m_socket->disconnect(this);
    m_socket->abort();
    // Still inside the socket's own signal.
    m_socket.release()->deleteLater();
    if (m_fd < 0) {
        complete(customErrorReply(QStringLiteral("6002"),
                                  QString::fromLocal8Bit(std::strerror(errno)),
                                  QStringLiteral("SocketException")));
        return;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this,
            &CustomConnection::readAvailable);
}

void CustomConnection::sendCustomFrame()
{
    if (isComplete() || m_fd < 0)
        return;
    try {
        m_pending = encodeCustomMessage(m_message);
    } catch (const std::exception &error) {
        complete(customErrorReply(QStringLiteral("6002"), QString::fromUtf8(error.what()),
                                  QStringLiteral("FormatException")));
        return;
    }
    scrambleFrame(m_pending);
    writePending();
}

void CustomConnection::writePending()
{
    while (!m_pending.isEmpty()) {
        const ssize_t written = ::send(m_fd, m_pending.constData(),
                                       static_cast<size_t>(m_pending.size()), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!m_writeNotifier) {
                    m_writeNotifier =
                        std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
                    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
                            &CustomConnection::writePending);
                }
                m_writeNotifier->setEnabled(true);
                return;
            }
            complete(customErrorReply(QStringLiteral("6002"),
                                      QString::fromLocal8Bit(std::strerror(errno)),
                                      QStringLiteral("SocketException")));
            return;
        }
        m_pending.remove(0, written);
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void CustomConnection::readAvailable()
{
    // The timer may be late behind a busy loop; the deadline itself is never late.
    if (m_deadline.hasExpired()) {
        completeTimedOut();
        return;
    }
    char chunk[kCustomReadBytes];
    // One batch per wake-up: the notifier is level-triggered and calls again while bytes
    // wait, and the timers and other work run in between.
    for (qsizetype taken = 0; taken < kCustomReadBatchBytes;) {
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            if (m_buffer.size() + got > kMaxCustomReplyBytes) {
                complete(customErrorReply(
                    QStringLiteral("6003"),
                    QStringLiteral("The reply is larger than %1 bytes").arg(kMaxCustomReplyBytes),
                    QStringLiteral("SocketException")));
                return;
            }
            if (!m_lease.grow(got)) {
                complete(
                    customErrorReply(QStringLiteral("6003"),
                                     QStringLiteral("The replies under way hold more than %1 bytes")
                                         .arg(m_lease.limit()),
                                     QStringLiteral("SocketException")));
                return;
            }
            // Short replies take one read's room; a longer one gets room for the whole cap
            // at once. Doubling as it fills, the buffer would copy itself each time, and at
            // the cap hold its old block and a new one twice the size.
            if (m_buffer.capacity() - m_buffer.size() < got)
                m_buffer.reserve(m_buffer.size() + got <= kCustomReadBytes ? kCustomReadBytes
                                                                           : kMaxCustomReplyBytes);
            m_buffer.append(chunk, got);
            taken += got;
            continue;
        }
        if (got == 0) {
            if (m_buffer.isEmpty()) {
                complete(customErrorReply(QStringLiteral("6005"), QStringLiteral("Empty response"),
                                          QStringLiteral("EmptyResponse")));
                return;
            }
            completeWithFrame();
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        complete(customErrorReply(QStringLiteral("6003"),
                                  QString::fromLocal8Bit(std::strerror(errno)),
                                  QStringLiteral("SocketException")));
        return;
    }
}

void CustomConnection::completeTimedOut()
{
    complete(customErrorReply(QStringLiteral("6004"), QStringLiteral("Connection timeout"),
                              QStringLiteral("TimeoutException")));
}

void CustomConnection::complete(CustomReply reply)
{
    if (m_slot.isCompleted())
        return;
    m_timer->stop();
    // Up to the whole reply cap: not kept a moment longer than the outcome needs it.
    m_buffer = QByteArray();
    m_lease.release();
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    // Resuming the waiter may end up destroying this object; keep the slot alive.
    auto slot = m_slot;
    slot.complete(std::move(reply));
}

void CustomConnection::completeWithFrame()
{
    if (m_slot.isCompleted())
        return;
    m_timer->stop();
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    auto slot = m_slot;
    slot.complete(std::make_shared<ReceivedFrame>(ReceivedFrame{
        std::exchange(m_buffer, QByteArray()), std::exchange(m_lease, ReplyLease())}));
}

void CustomConnection::closeCustomConnection()
{
    if (m_timer)
        m_timer->stop();
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket.release()->deleteLater();
    }
}

QCoro::Task<Json> exchangeCustomMessage(QUrl url, std::chrono::milliseconds timeout, Json body)
{
    CustomMessage message;
    message.path = url.path(QUrl::FullyEncoded);
    message.domain = url.host();
    message.data = std::move(body);
    // The reply may arrive inside one of the connection's own signals; let the event loop
    // destroy it after that signal has returned.
    auto *connection = new CustomConnection(url.host(), url.port(0), timeout);
    CustomReply reply = co_await connection->exchange(std::move(message));
    connection->deleteLater();
    if (reply.error)
        throw CRVException(*reply.error);
    co_return Json{{"data", reply.data ? std::move(*reply.data) : Json::object()}};
}

} // namespace corvalen::app
