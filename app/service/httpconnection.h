#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include "app/service/httpreplyparser.h"
#include "app/service/replybudget.h"
#include "app/service/requestfailure.h"
#include "toolkit/async/completer.h"

class QTcpSocket;

namespace corvalen::app {

// How long a reply head may take to come whole once its first byte is in.
inline constexpr std::chrono::milliseconds kReplyHeadTimeout{5000};
// How much of a reply the socket holds before the reading takes it, and how much one
// read takes.
inline constexpr qint64 kHttpSocketBufferBytes = 256 * 1024;
inline constexpr qint64 kHttpReadBytes = 64 * 1024;

// One request, sent as it is on a connection of its own.
struct HttpHop {
    QByteArray method = "GET";
    QUrl url{};
    std::optional<QByteArray> body{};
    QList<std::pair<QByteArray, QByteArray>> headers{};
};

struct HttpHopOptions {
    // The whole exchange's (it may be forever); `timeout` is its length, for the
    // failure's text.
    QDeadlineTimer deadline{};
    std::chrono::milliseconds timeout{};
    std::chrono::milliseconds headTimeout = kReplyHeadTimeout;
    qint64 maxBodyBytes = 0;
    std::shared_ptr<ReplyBudget> budget = ReplyBudget::shared();
    // True accepts the certificate despite the errors.
    std::function<bool(const QUrl &url, const QList<QSslError> &errors)> onBadCertificate{};
    QNetworkProxy proxy{QNetworkProxy::DefaultProxy};
    // No byte for this long, from the start on, fails the hop (none: no such limit).
    std::optional<std::chrono::milliseconds> idleTimeout{};
    // When set, body bytes go here as they arrive and are not kept; false ends the reply
    // with a failure. A reply of a status other than 2xx then ends with its head: its
    // body is not read.
    std::function<bool(QByteArrayView bytes)> onBody{};
    // Body bytes received, and the announced total (-1 while unknown).
    std::function<void(qint64 received, qint64 total)> onProgress{};
};

// What one hop came to: a failure, or the reply's head and body.
struct HttpHopReply {
    std::optional<RequestFailure> failure{};
    HttpReplyHead head{};
    QByteArray body{};
    // What `body` holds of the reply budget.
    ReplyLease lease{};
    QList<QSslError> sslErrors{};
};

// One HTTP/1.1 exchange on a socket of its own, read by this side rather than by Qt's HTTP
// layer, which takes a reply head in a byte at a time, without bound, on its network thread
// (a 16 MiB head kept a core busy for half a minute). Here the head is held to
// kMaxReplyHeadBytes and kMaxReplyHeaderFields, and to `headTimeout` from its first byte;
// the body to `maxBodyBytes` (announced or received) and, with every other reply under
// way, to `budget`; every limit fails the hop as soon as it is passed. The body is kept in
// one buffer that never grows by copying past one read. The deadline holds however fast
// bytes arrive: the socket holds at most kHttpSocketBufferBytes, and the deadline is read
// on every wake-up.
//
// "Connection: close" is always asked; nothing of one hop serves another (no cookies, no
// session resumption, no HTTP/2). With an HTTP proxy, a plain address is asked of the
// proxy in absolute form and an HTTPS one through CONNECT; other proxies carry the socket.
// Redirects are the caller's. Completes exactly once, from the event loop, never inside a
// socket's signal; the object must outlive its exchange. Main thread only.
class HttpConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpConnection)

public:
    HttpConnection(HttpHop hop, HttpHopOptions options, QObject *parent = nullptr);
    ~HttpConnection() override;

    QCoro::Task<std::shared_ptr<HttpHopReply>> exchange();
    // Ends the hop with `why`, unless it is over already.
    void cancel(const RequestFailure &why);
    const QUrl &url() const { return m_hop.url; }
    bool isOver() const { return m_done; }

    // Every hop alive now, over or not.
    static const QList<const HttpConnection *> &all();

private:
    void start();
    void sendRequest();
    void readAvailable();
    void take(const QByteArray &bytes);
    bool takeBody(QByteArrayView bytes);
    void headArrived();
    void peerClosed();
    void socketFailed();
    void checkDeadline();
    void succeed();
    void fail(RequestFailure failure);
    void complete();
    void dropSocket();
    RequestFailure socketFailure(const QString &why) const;
    RequestFailure sizeFailure(const QString &why) const;

    HttpHop m_hop;
    HttpHopOptions m_options;
    bool m_viaHttpProxy = false;
    std::unique_ptr<QTcpSocket> m_socket;
    QTimer m_deadlineTimer;
    QTimer m_headTimer;
    QTimer m_idleTimer;
    HttpReplyParser m_parser;
    bool m_headSeen = false;
    qint64 m_received = 0;
    std::shared_ptr<HttpHopReply> m_reply = std::make_shared<HttpHopReply>();
    toolkit::Completer<std::shared_ptr<HttpHopReply>> m_slot;
    bool m_done = false;
};

} // namespace corvalen::app
