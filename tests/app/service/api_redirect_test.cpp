// Redirects: a request that carries the user's token, a signature or the device's identity
// never follows a reply to another origin, and a second server on 127.0.0.1 that such a
// reply points at sees nothing at all; the refusal is the error of an unexpected reply
// ("9500"), told once. Within the origin, and for downloads that carry no secret, redirects
// are followed, to web addresses only.
#include <functional>

#include <QFile>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include "app/foundation/applog.h"
#include "app/service/apiexception.h"
#include "app/service/configfetch.h"
#include "app/service/discovery/hubreport.h"
#include "app/service/httpexchange.h"
#include "app/service/translationfetch.h"
#include "tests/app/service/api_env.h"
#include "tests/app/service/api_testcert.h"

using namespace corvalen;
using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;

namespace api_redirect_test {

// An HTTP server on 127.0.0.1 that answers the requests it is sent, in order, with
// `replies` (the last one for all after it), and keeps each request as it came. Counts
// every connection made to it, whether or not a request arrives on it.
class ReplyServer {
public:
    // With `tls`, the caller's server does the listening and must outlive this object's use of it;
    // without it, `m_plain` does. The lambda's `server` refers to the chosen server object itself,
    // so it stays valid after the constructor returns.
    explicit ReplyServer(QSslServer *tls = nullptr)
        : m_tls(tls)
    {
        QTcpServer &server = tls ? *tls : m_plain;
        const auto takeAll = [this, &server]() {
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(socket);
        };
        // A TLS connection is pending once its handshake is done.
        if (tls)
            QObject::connect(tls, &QSslServer::pendingConnectionAvailable, tls, takeAll);
        else
            QObject::connect(&m_plain, &QTcpServer::newConnection, &m_plain, takeAll);
        // Port 0 has the system pick a free port, so several servers can run side by side;
        // origin() reads the chosen port back.
        server.listen(QHostAddress::LocalHost, 0);
    }

    // Ends without a slash, so callers append a path that starts with one.
    QString origin() const
    {
        const QTcpServer &server = m_tls ? *m_tls : m_plain;
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(server.serverPort());
    }

    // `location` goes out just as given, so a test can send a path, another origin or a scheme
    // that is no web address. The empty body is announced, so the client need not wait for more.
    static QByteArray redirect(int status, const QString &location)
    {
        return "HTTP/1.1 " + QByteArray::number(status) +
               " Moved\r\nLocation: " + location.toUtf8() +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    static QByteArray ok(const QByteArray &body = R"({"data":{"status":"ok"}})")
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    // Must not be empty when a request arrives, since serve() falls back on its last element.
    QList<QByteArray> replies{ok()};
    QList<QByteArray> requests; // head and body of each
    int connections = 0;
    qint64 bytesReceived = 0;

private:
    void serve(QTcpSocket *socket)
    {
        // Counted before anything is read, so a client that connects and sends nothing still shows
        // up.
        ++connections;
        socket->setParent(m_tls ? static_cast<QObject *>(m_tls) : &m_plain);
        // Shared by the calls of the lambda below, because one request may arrive over several
        // readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
            const QByteArray bytes = socket->readAll();
            bytesReceived += bytes.size();
            *buffer += bytes;
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The body, when the head announces one.
            qsizetype length = 0;
            // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() takes off:
            // "Content-Length: 42\r" gives " 42\r" after its first 15 characters, then 42. Without
            // such a line the length stays 0, and the request is complete at the blank line.
            for (const QByteArray &line : buffer->left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 is the blank line's "\r\n\r\n". With a head of 100 bytes and a body of 20,
            // nothing is answered before 124 bytes are in.
            if (buffer->size() < end + 4 + length)
                return;
            requests.append(*buffer);
            buffer->clear();
            // The request is already in the list, so size() - 1 is its own index. With two
            // replies, the third request asks for index 2, which is past the end, and gets the
            // second reply again.
            socket->write(replies.value(requests.size() - 1, replies.back()));
            socket->disconnectFromHost();
        });
    }

    QSslServer *m_tls = nullptr;
    QTcpServer m_plain;
};

// The lines of the production log that tell of a refused redirect.
QStringList refusalLines(const QString &logFile)
{
    QFile file(logFile);
    // A log that cannot be opened counts as one without refusals.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("not followed")))
            out.append(line);
    }
    return out;
}

class RedirectEnv : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        ASSERT_TRUE(m_logs.isValid());
        // The directory is switched before the loggers are created, and loggers left from earlier
        // are dropped in between, so that the new ones start out with the temporary directory in
        // place.
        setAppSupportDir(m_logs.path());
        resetAppLoggersForTesting();
        createAppLoggers(true);
        useHost(m_host.origin());
    }

    void TearDown() override
    {
        // Undoes SetUp() backwards: the loggers go first, while their directory is still set and
        // `m_logs` still exists.
        resetAppLoggersForTesting();
        setAppSupportDir(std::nullopt);
        ApiEnv::TearDown();
    }

    QStringList loggedRefusals()
    {
        // The path is asked for while the loggers still exist. They are created again before
        // returning, so the test can go on logging and can call this a second time for its failure
        // message.
        const QString file = appLogFile();
        // Closing the loggers writes out what they hold.
        resetAppLoggersForTesting();
        const QStringList lines = refusalLines(file);
        createAppLoggers(true);
        return lines;
    }

    QTemporaryDir m_logs;
    ReplyServer m_host;
    ReplyServer m_elsewhere;
};

// One request of a kind that carries the user's or the device's secrets; gives its error
// map ({} when it succeeded).
using SecretRequest = std::function<QCoro::Task<Json>(ApiClient &client)>;

// Brings both ways of failing to one form: a result {"error": {"error_code": "9500"}} and an
// exception carrying that same map both give {"error_code": "9500"}. An exception without a map
// gives {}, which the refusal test does not accept as a refusal.
QCoro::Task<Json> errorOf(QCoro::Task<Json> call)
{
    try {
        const Json result = co_await std::move(call);
        co_return result.contains("error") ? result["error"] : Json::object();
    } catch (const ApiException &error) {
        co_return error.errorMap().value_or(Json::object());
    }
}

// `mode` is taken by value because the table's lambdas pass a temporary and return the task
// unfinished; the coroutine keeps its own copy. `client` is a reference and must outlive the task.
QCoro::Task<Json> signedRequest(ApiClient &client, QString mode)
{
    ApiRequestOptions options;
    // The token is the secret at stake; the test within the origin looks for it in the repeated
    // body.
    options.params = Json{{"token", "user-token-1"}, {"device_name", "desk"}};
    options.mode = std::move(mode);
    co_return co_await errorOf(
        client.apiRequest(QStringLiteral("/api/v3/device/register"), std::move(options)));
}

QCoro::Task<Json> configurationFetch(ApiClient &client)
{
    co_return co_await errorOf(fetchConfigurations(client, QString(), false, QString(), 5s,
                                                   QStringLiteral("user-token-1")));
}

QCoro::Task<Json> hubReport(ApiClient &client)
{
    Json params = Json::object();
    params["domains"] = Json::array();
    params["domains"].push_back("a.test");
    co_return co_await errorOf(reportHubStatus(client, std::move(params)));
}

// Cannot go through errorOf(), as the call's result is not looked at here: only an exception
// counts as a failure.
QCoro::Task<Json> translationFetch(ApiClient &client)
{
    try {
        co_await fetchTranslations(client, QStringLiteral("en"), 5s);
    } catch (const ApiException &error) {
        co_return error.errorMap().value_or(Json::object());
    }
    co_return Json::object();
}

struct RefusedRow {
    const char *name;
    int status;
    SecretRequest call;
};
// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const RefusedRow &row, std::ostream *os)
{
    *os << row.name;
}

// WithParamInterface adds the table rows to a fixture that already has a base class of its own.
class RefusedRedirect : public RedirectEnv, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(RefusedRedirect, TheOtherOriginSeesNothingAndTheRequestFailsAsAnUnexpectedReply)
{
    // As the only reply, it also answers a retry, which would then show as a second request on
    // `m_host`.
    m_host.replies = {ReplyServer::redirect(GetParam().status,
                                            m_elsewhere.origin() + QStringLiteral("/collect"))};
    const auto error = runTask(GetParam().call(*m_client));
    ASSERT_TRUE(error);
    ASSERT_FALSE(error->empty()) << "the redirect was followed";
    EXPECT_EQ((*error)["error_code"], "9500") << error->dump();
    EXPECT_EQ((*error)["raw"]["type"], "RedirectException") << error->dump();
    EXPECT_EQ(m_host.requests.size(), 1) << "sent once, not retried";
    // Stricter than counting requests: a connection opened and dropped unused would fail here too.
    EXPECT_EQ(m_elsewhere.connections, 0);
    EXPECT_EQ(m_elsewhere.bytesReceived, 0);
    // One event and one log line together make "told once"; a refusal reported at two levels would
    // raise one of the counts.
    EXPECT_EQ(eventsNamed(QStringLiteral("error_app_api")).size(), 1u);
    EXPECT_EQ(loggedRefusals().size(), 1) << loggedRefusals().join(QLatin1Char('\n')).toStdString();
}

// The statuses differ in what a client following them would send: 307 and 308 repeat the POST with
// its body, while 303 turns it into a GET. The refusal must not depend on that, nor on which
// function made the request.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedRedirect,
    ::testing::Values(
        RefusedRow{"SignedPost307", 307,
                   [](ApiClient &c) { return signedRequest(c, QStringLiteral("post")); }},
        RefusedRow{"SignedPost308", 308,
                   [](ApiClient &c) { return signedRequest(c, QStringLiteral("post")); }},
        RefusedRow{"SignedPost303", 303,
                   [](ApiClient &c) { return signedRequest(c, QStringLiteral("post")); }},
        RefusedRow{"SignedGet302", 302,
                   [](ApiClient &c) { return signedRequest(c, QStringLiteral("get")); }},
        RefusedRow{"SignedGet301", 301,
                   [](ApiClient &c) { return signedRequest(c, QStringLiteral("get")); }},
        RefusedRow{"ConfigurationFetch", 307, configurationFetch},
        RefusedRow{"TranslationFetch", 307, translationFetch},
        RefusedRow{"HubReport", 307, hubReport}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RedirectEnv, WithinItsOriginARequestFollowsWithItsBody)
{
    // A path without a host stays on `m_host`, so the first request gets the redirect and the
    // second gets ok().
    m_host.replies = {ReplyServer::redirect(307, QStringLiteral("/api/v3/device/register/again")),
                      ReplyServer::ok()};
    const auto error = runTask(signedRequest(*m_client, QStringLiteral("post")));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->empty()) << error->dump();
    ASSERT_EQ(m_host.requests.size(), 2);
    // The space after the path ends the request target, so a longer path or an added query would
    // not match.
    EXPECT_TRUE(m_host.requests[1].startsWith("POST /api/v3/device/register/again "));
    EXPECT_TRUE(m_host.requests[1].contains("\"token\":\"user-token-1\""))
        << "a 307 keeps the body";
    EXPECT_TRUE(loggedRefusals().isEmpty());
}

TEST_F(RedirectEnv, ARequestCarryingNothingOfTheUserMayFollowElsewhere)
{
    // A pointer page, say: unsigned, without common parameters or parameters of its own.
    m_host.replies = {
        ReplyServer::redirect(302, m_elsewhere.origin() + QStringLiteral("/page.txt"))};
    m_elsewhere.replies = {ReplyServer::ok("plain text")};
    ApiRequestOptions options;
    // With the common parameters and the signature both off, and no parameters set, nothing is
    // left in the request that would tie it to its origin.
    options.withCommonParams = false;
    options.sign = false;
    options.absoluteUrl = true;
    const auto result = runTask(
        m_client->apiGet(m_host.origin() + QStringLiteral("/page.txt"), options, {.retries = 0}));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["data"], "plain text") << result->dump();
    EXPECT_EQ(m_elsewhere.requests.size(), 1);
}

TEST_F(RedirectEnv, RedirectsWithinTheOriginEndAfterTheLimit)
{
    // The single reply sends every request back to the same origin, so the limit ends the chain
    // and not the rule about origins.
    m_host.replies = {ReplyServer::redirect(302, QStringLiteral("/again"))};
    const auto error = runTask(signedRequest(*m_client, QStringLiteral("get")));
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["raw"]["type"], "RedirectException") << error->dump();
    // The first request is not a redirect, hence the one on top: a limit of 5 would give 6
    // requests.
    EXPECT_EQ(m_host.requests.size(), kMaxRedirects + 1);
}

// Downloads that carry no secret (pictures, the update package) follow redirects, to web
// addresses only and never from HTTPS down to plain HTTP.
struct DownloadRow {
    const char *name;
    bool tls;             // the first server speaks HTTPS
    const char *location; // "<elsewhere>" stands for the second server's origin
    bool followed;
};
void PrintTo(const DownloadRow &row, std::ostream *os)
{
    *os << row.name;
}

// Needs no client or log, since the test calls httpExchange() directly.
class DownloadRedirect : public ::testing::TestWithParam<DownloadRow> {};

TEST_P(DownloadRedirect, GoesOnlyToWebAddresses)
{
    const DownloadRow row = GetParam();
    const TestCertificate certificate = makeTestCertificate(-1, 30);
    QSslServer tls;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate.certificate);
    config.setPrivateKey(certificate.key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Set before `first` is built, because the ReplyServer constructor starts listening at once.
    // `tls` is also declared before `first` and so is destroyed after it.
    tls.setSslConfiguration(config);
    ReplyServer first(row.tls ? &tls : nullptr);
    ReplyServer elsewhere;
    elsewhere.replies = {ReplyServer::ok("picture")};
    first.replies = {ReplyServer::redirect(
        302, QString::fromLatin1(row.location)
                 .replace(QStringLiteral("<elsewhere>"), elsewhere.origin()))};

    HttpRequest request;
    request.url = QUrl(first.origin() + QStringLiteral("/picture.png"));
    request.redirects = RedirectRule::AnyWebAddress;
    request.retries = 0;
    request.timeout = 5s;
    // Accepts the test's own certificate, so that the HTTPS row gets past the handshake and fails
    // on the redirect itself.
    request.onBadCertificate = [](const QUrl &, const QList<QSslError> &) { return true; };
    const auto outcome = runTask(httpExchange(request));
    ASSERT_TRUE(outcome);
    if (row.followed) {
        ASSERT_TRUE(outcome->response) << outcome->failure->text.toStdString();
        EXPECT_EQ(outcome->response->body, QByteArray("picture"));
        // The response carries the address it finally came from, not the one that was requested.
        EXPECT_EQ(outcome->response->url, QUrl(elsewhere.origin() + QStringLiteral("/p.png")));
        EXPECT_EQ(elsewhere.requests.size(), 1);
    } else {
        ASSERT_TRUE(outcome->failure);
        EXPECT_EQ(outcome->failure->typeName, QStringLiteral("RedirectException"))
            << outcome->failure->text.toStdString();
        EXPECT_EQ(elsewhere.connections, 0);
    }
}

// The first two rows share one location and differ only in the first server's protocol, so the
// different outcome comes from the step down from HTTPS.
INSTANTIATE_TEST_SUITE_P(
    Rows, DownloadRedirect,
    ::testing::Values(DownloadRow{"PlainToAnotherHost", false, "<elsewhere>/p.png", true},
                      DownloadRow{"HttpsDownToHttp", true, "<elsewhere>/p.png", false},
                      DownloadRow{"ToAFileAddress", false, "file:///etc/passwd", false},
                      DownloadRow{"ToAnFtpAddress", false, "ftp://127.0.0.1/p.png", false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace api_redirect_test
