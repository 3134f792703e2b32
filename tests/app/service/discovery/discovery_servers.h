#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

namespace corvalen::testing {

struct HttpRequestRecord {
    QByteArray method;
    QString path; // with the query
    QByteArray body;
};

struct HttpReplyPlan {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    std::chrono::milliseconds delay{0};
    // Accept the request and never answer (the connection stays open).
    bool never = false;
};

// A small HTTP/1.1 server on 127.0.0.1:0 built on QTcpServer, so that a test decides the
// delay of every answer, or that there is none. One request per connection; the answer
// closes it. Records every request.
class TestHttpServer final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpReplyPlan(const HttpRequestRecord &)>;
    explicit TestHttpServer(Handler handler, QObject *parent = nullptr);
    ~TestHttpServer() override;

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;
    const QList<HttpRequestRecord> &requests() const { return m_requests; }
    QList<HttpRequestRecord> requestsTo(const QString &pathPrefix) const;
    int openConnections() const { return int(m_sockets.size()); }

Q_SIGNALS:
    void requestReceived(const QString &path);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer m_server;
    Handler m_handler;
    QList<HttpRequestRecord> m_requests;
    std::vector<QTcpSocket *> m_sockets;
};

// The service's custom TCP protocol on 127.0.0.1:0: reads one scrambled request, answers
// `reply` (scrambled) after `delay` and closes.
class TestCustomServer final : public QObject {
    Q_OBJECT
public:
    TestCustomServer(nlohmann::ordered_json reply, std::chrono::milliseconds delay,
                     QObject *parent = nullptr);
    ~TestCustomServer() override;

    quint16 port() const { return m_server.serverPort(); }
    // "tcp://127.0.0.1:<port>"
    QString baseUrl() const;
    const QList<nlohmann::ordered_json> &requests() const { return m_requests; }

private:
    void onNewConnection();

    QTcpServer m_server;
    nlohmann::ordered_json m_reply;
    std::chrono::milliseconds m_delay;
    QList<nlohmann::ordered_json> m_requests;
};

// A port on 127.0.0.1 that refuses connections for as long as this object lives: a socket
// bound to it that never listens holds it, so no server of a parallel test can take it.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// The plan of an API host: the ping answers {"status": "ok", "data": pingData} after
// `delay`; the hub report answers {"status": "ok", "data": hubData}.
struct ApiHostPlan {
    std::chrono::milliseconds delay{0};
    nlohmann::ordered_json pingData = {{"mark", "test"}};
    nlohmann::ordered_json hubData = {{"status", "ok"}};
    bool never = false;
};
struct ApiHost {
    std::shared_ptr<ApiHostPlan> plan; // may be changed while the server runs
    std::unique_ptr<TestHttpServer> server;
    QString url() const { return server->baseUrl(); }
};
ApiHost startApiHost(ApiHostPlan plan = {});

// A web page with `html` as its body (text/html).
std::unique_ptr<TestHttpServer> startPageServer(QByteArray html);

} // namespace corvalen::testing
