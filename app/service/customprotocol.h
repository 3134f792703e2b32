#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "app/service/customframe.h"
#include "app/service/replybudget.h"
#include "toolkit/async/completer.h"

namespace corvalen::app {

// How much of a reply one wake-up of the reading takes in before it lets the event loop
// run again, and how much one read takes.
inline constexpr qsizetype kCustomReadBatchBytes = 1024 * 1024;
inline constexpr qsizetype kCustomReadBytes = 64 * 1024;

// A whole reply frame as received, with its share of the reply budget.
struct ReceivedFrame {
    QByteArray bytes;
    ReplyLease lease;
};

// One exchange: connect, write once, read until the server closes. The reply slot is
// completed exactly once, by the first of the timer, a connect failure, a send failure, a
// socket error and the end of the stream; later attempts are ignored. The timer starts
// when the object is made. Qt connects (name lookup, connect errors); the connected
// descriptor is then driven directly, because Qt reports a reset connection as an
// ordinary close and the protocol tells the two apart. The reply is capped at
// kMaxCustomReplyBytes and, with the replies of every other request, at `budget`; past
// either it fails with "6003" at once. The buffer never holds more than the cap, and
// never grows by copying itself past one read: memory stays within the cap and one read.
// The time limit holds (on the monotonic clock) however fast bytes arrive: the reading
// never keeps the event loop for more than one batch. Main thread only.
class CustomConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomConnection)

public:
    CustomConnection(QString host, int port, std::chrono::milliseconds timeout,
                     std::shared_ptr<ReplyBudget> budget = ReplyBudget::shared(),
                     QObject *parent = nullptr);
    ~CustomConnection() override;

    // Connects, sends the scrambled message and reads the reply; completes at most once.
    QCoro::Task<CustomReply> exchange(CustomMessage message);

    bool isComplete() const { return m_slot.isCompleted(); }

private:
    void connectCustomSocket();
    void takeOverConnectedSocket();
    void sendCustomFrame();
    void writePending();
    void readAvailable();
    void complete(CustomReply reply);
    // The whole reply frame is in: handed on as it came, to be read off the event loop.
    void completeWithFrame();
    void completeTimedOut();
    void closeCustomConnection();

    QString m_host;
    int m_port = 0;
    std::chrono::milliseconds m_timeout;
    CustomMessage m_message;
    QByteArray m_pending; // scrambled bytes not yet written
    QByteArray m_buffer;  // received bytes
    ReplyLease m_lease;   // what they hold of the reply budget
    // A failure, or the reply frame as received (shared, so that taking the bytes out of
    // it leaves no second owner that would make them copy on write).
    toolkit::Completer<std::variant<CustomReply, std::shared_ptr<ReceivedFrame>>> m_slot;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<QTimer> m_timer;
    QDeadlineTimer m_deadline;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
};

// {"data": reply object}, or raises CRVException made from the failure record.
QCoro::Task<nlohmann::ordered_json>
exchangeCustomMessage(QUrl url, std::chrono::milliseconds timeout, nlohmann::ordered_json body);

} // namespace corvalen::app
