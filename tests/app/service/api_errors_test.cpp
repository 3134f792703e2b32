// Replies and failures: the envelope, the error maps, their codes, events and reports.
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QSslConfiguration>
#include <QSslServer>

#include "app/service/httpexchange.h"
#include "tests/app/service/api_env.h"
#include "tests/app/service/api_rawhttp.h"
#include "tests/app/service/api_testcert.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// Fixture for requests to a raw HTTP server on this machine. ApiEnv resets the services, then the
// server's address becomes the current host, so a test only has to set m_server.reply and call
// request(). Tests that need a failed connection swap the host for one on closedPort().
class ApiErrorsTest : public ApiEnv {
protected:
    void SetUp() override
    {
        // The base comes first because it creates m_client, which useHost() writes to.
        ApiEnv::SetUp();
        // Port 0 would mean the server is not listening. A fatal failure in SetUp also skips the
        // test body, so no request goes to a useless address.
        ASSERT_NE(m_server.port(), 0);
        useHost(localBase(m_server.port()));
    }
    // A port that nobody listens on.
    static quint16 closedPort()
    {
        // Listening on port 0 makes the system choose a free port, and closing the probe gives it
        // up again. A connection to that number is then refused at once instead of running into a
        // time-out.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }
    RawHttpServer m_server;
};

struct ReplyCase {
    const char *name;
    QByteArray status;
    QByteArray contentType;
    QByteArray body;
    // Compared after parsing, so spacing does not matter. The order of the keys does, because
    // ordered_json compares objects as sequences.
    const char *expected; // the result as JSON, "rawResponse" removed
};

// Takes WithParamInterface and not TestWithParam: ApiErrorsTest already derives from
// ::testing::Test, and a second Test base would make the class ambiguous.
class ApiReplies : public ApiErrorsTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ApiReplies, BecomeTheResultOrErrorMap)
{
    m_server.reply =
        RawHttpServer::jsonReply(GetParam().body, GetParam().status, GetParam().contentType);
    Json result = request(QStringLiteral("/api/v3/user/get"));
    // An error map also carries the reply it was made from. That part is checked to come with an
    // error and then dropped, so the rows spell out only the map itself.
    if (result.contains("rawResponse")) {
        EXPECT_TRUE(result.contains("error"));
        result.erase("rawResponse");
    }
    EXPECT_EQ(result, Json::parse(GetParam().expected)) << result.dump();
}

// An object with "data" or "error" passes unchanged, another object is wrapped under "data", and
// other text becomes a string there. JSON containing a line break or a lone return counts as text:
// "{\"a\":\n1}" stays a string. Status 399 is still a success and 400 an error. Without a charset,
// JSON is read as UTF-8 and plain text as Latin-1, so the byte E9 comes out as C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Envelope, ApiReplies,
    ::testing::Values(
        ReplyCase{"EmptyOk", "200 OK", "application/json", "", R"({"data":{}})"},
        ReplyCase{"WithData", "200 OK", "application/json", R"({"data":{"a":1},"x":2})",
                  R"({"data":{"a":1},"x":2})"},
        ReplyCase{"WithoutData", "200 OK", "application/json", R"({"a":1})", R"({"data":{"a":1}})"},
        ReplyCase{"Array", "200 OK", "application/json", "[1,2]", R"({"data":"[1,2]"})"},
        ReplyCase{"PlainText", "200 OK", "text/plain", "hello", R"({"data":"hello"})"},
        ReplyCase{"ObjectOverTwoLines", "200 OK", "application/json", "{\"a\":\n1}",
                  R"({"data":"{\"a\":\n1}"})"},
        ReplyCase{"TrailingLineBreak", "200 OK", "application/json", "{\"a\":1}\n",
                  R"({"data":"{\"a\":1}\n"})"},
        ReplyCase{"JsonWithoutCharsetIsUtf8", "200 OK", "application/json",
                  "{\"t\":\"\xe4\xb8\xad\"}", "{\"data\":{\"t\":\"\xe4\xb8\xad\"}}"},
        ReplyCase{"TextWithoutCharsetIsLatin1", "200 OK", "text/plain", "caf\xe9",
                  "{\"data\":\"caf\xc3\xa9\"}"},
        ReplyCase{"OkWithError", "200 OK", "application/json",
                  R"({"error":{"message":"denied"},"k":1})",
                  R"({"error":{"message":"denied"},"k":1})"},
        ReplyCase{"ObjectBrokenByALoneReturn", "200 OK", "application/json", "{\"a\":\r1}",
                  R"({"data":"{\"a\":\r1}"})"},
        ReplyCase{"LastSuccessStatus", "399 Odd", "application/json", R"({"a":1})",
                  R"({"data":{"a":1}})"},
        ReplyCase{"BadRequestIsAnError", "400 Bad Request", "application/json",
                  R"({"message":"bad"})",
                  R"({"error":{"code":400,"reason":"Bad Request","message":"bad"}})"},
        ReplyCase{"NotFoundKeepsItsMessage", "404 Not Found", "application/json",
                  R"({"message":"no such user"})",
                  R"({"error":{"code":404,"reason":"Not Found","message":"no such user"}})"}),
    [](const auto &info) { return std::string(info.param.name); });

// With no body there is no message to keep, unlike the 404 row above. The text then comes from the
// key "error_503_with_code", which serves status 500 too, with the status filled in as its
// parameter.
TEST_F(ApiErrorsTest, AServerErrorWithoutBodyUsesTheTranslatedStatusMessage)
{
    m_server.reply = RawHttpServer::jsonReply("", "500 Internal Server Error");
    const Json result = request(QStringLiteral("/api/v3/user/get"));
    EXPECT_EQ(result["error"]["code"], 500);
    EXPECT_EQ(result["error"]["reason"], "Internal Server Error");
    EXPECT_EQ(jsonString(result["error"], "message"),
              translate(QStringLiteral("error_503_with_code"),
                        {.params = {{QStringLiteral("code"), QStringLiteral("500")}}}));
    // Read here because the parameterised test above erases this part before comparing.
    EXPECT_EQ(result["rawResponse"]["status"], 500);
}

// A single line in braces that is not JSON is an error, although "hello" and "[1,2]" are accepted
// as text under "data".
TEST_F(ApiErrorsTest, BracesThatDoNotParseGive9500)
{
    m_server.reply = RawHttpServer::jsonReply("{not json}");
    const Json result = request(QStringLiteral("/api/v3/user/get"));
    EXPECT_EQ(result["error"]["error_code"], "9500") << result.dump();
    EXPECT_EQ(jsonString(result["error"], "message"), translate(QStringLiteral("error_9500")));
}

// A body holding a byte that its declared charset does not allow. The status is 200 in each row,
// so the error can come only from decoding.
struct UndecodableRow {
    const char *name;
    QByteArray contentType;
    QByteArray body;
};

class ApiUndecodable : public ApiErrorsTest,
                       public ::testing::WithParamInterface<UndecodableRow> {};

// A declared charset is binding: "caf\xe9" is accepted as Latin-1 when no charset is given, but
// fails under us-ascii because E9 lies above 7F.
TEST_P(ApiUndecodable, ARecodedReplyThatDoesNotDecodeGives9500)
{
    m_server.reply = RawHttpServer::jsonReply(GetParam().body, "200 OK", GetParam().contentType);
    const Json result = request(QStringLiteral("/api/v3/user/get"));
    // Stops here if the key is absent, since operator[] on a const Json must not be used with a
    // missing key.
    ASSERT_TRUE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["error"]["error_code"], "9500") << result.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, ApiUndecodable,
    ::testing::Values(
        UndecodableRow{"MalformedUtf8", "application/json; charset=utf-8", "{\"a\":\"\xff\"}"},
        UndecodableRow{"UsAsciiAbove7f", "text/plain; charset=us-ascii", "caf\xe9"},
        UndecodableRow{"AsciiAbove7f", "application/json; charset=ascii", "{\"a\":\"\x80\"}"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ApiErrorsTest, ARefusedPortGives7400AndAnEvent)
{
    // Replaces the host set in SetUp, so the request fails while connecting and there is no reply
    // to build the map from.
    useHost(localBase(closedPort()));
    const Json result =
        request(QStringLiteral("/light/dispatch/v2?cmd=status"), {.mode = QStringLiteral("1")});
    ASSERT_TRUE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["error"]["error_code"], "7400");
    EXPECT_EQ(result["error"]["raw"]["type"], "ClientException");
    EXPECT_TRUE(jsonString(result["error"], "reason")
                    .startsWith(QStringLiteral("ClientException with SocketException: ")));
    EXPECT_EQ(jsonString(result["error"], "message"),
              translate(QStringLiteral("error_7400"),
                        {.params = {{QStringLiteral("code"), QStringLiteral("7400")}}}));
    // One failed request gives exactly one event and one outside report. A failure reported at two
    // levels would show up as a count of 2.
    const auto events = eventsNamed(QStringLiteral("error_app_api"));
    ASSERT_EQ(events.size(), 1u);
    const QVariantMap &p = events.front().parameters;
    // The event's url is the path as the caller gave it, query included, while the server's
    // address goes in the separate "host" field.
    EXPECT_EQ(p.value(QStringLiteral("url")).toString(),
              QStringLiteral("/light/dispatch/v2?cmd=status"));
    EXPECT_EQ(p.value(QStringLiteral("host")).toString(), m_client->currentHost());
    EXPECT_EQ(p.value(QStringLiteral("type")).toString(),
              QStringLiteral("ClientException: ClientException with SocketException"));
    // The reason must not repeat the address. The outside report below differs: its message does
    // contain the full URL.
    EXPECT_FALSE(
        p.value(QStringLiteral("reason")).toString().contains(QStringLiteral("127.0.0.1")));
    ASSERT_EQ(m_outsideLog->reports.size(), 1u);
    EXPECT_TRUE(m_outsideLog->reports.front()
                    .value(QStringLiteral("message"))
                    .toString()
                    .startsWith(QStringLiteral("Error: API failed with url: http://127.0.0.1:")));
}

// The event's "code" field names the error code; it is not a secret.
TEST_F(ApiErrorsTest, TheEventCarriesTheErrorCode)
{
    useHost(localBase(closedPort()));
    request(QStringLiteral("/api/v3/user/get"));
    const auto events = eventsNamed(QStringLiteral("error_app_api"));
    ASSERT_EQ(events.size(), 1u);
    // The event writes the code as "error_7400", while the result map of the same failure has the
    // bare "7400". Code that matches one against the other has to allow for the prefix.
    EXPECT_EQ(events.front().parameters.value(QStringLiteral("code")).toString(),
              QStringLiteral("error_7400"));
}

// An address and the "host" value its error event should carry.
struct EventHostRow {
    const char *name;
    const char *address;
    const char *host;
};

// Needs neither a server nor ApiEnv: the test hands requestErrorEvent() a ready-made failure and
// looks at the map it returns.
class ApiErrorEventHost : public ::testing::TestWithParam<EventHostRow> {};

// "host" is the scheme, "://", the host name and, unless the port is 443, 80 or 0, the port.
TEST_P(ApiErrorEventHost, LeavesOutOnlyTheUsualPorts)
{
    const EventHostRow &row = GetParam();
    const QVariantMap event = requestErrorEvent(RequestFailure::client(QStringLiteral("refused")),
                                                QUrl(QString::fromLatin1(row.address)));
    EXPECT_EQ(event.value(QStringLiteral("host")).toString(), QString::fromLatin1(row.host));
}

// The port is judged without regard to the scheme. Plain http on 443 and https on 80 lose their
// port as well, while 8443 and 8080 are kept.
INSTANTIATE_TEST_SUITE_P(
    Ports, ApiErrorEventHost,
    ::testing::Values(
        EventHostRow{"Https443", "https://api.example:443/api/v3/user/get", "https://api.example"},
        EventHostRow{"Http80", "http://api.example:80/api/v3/user/get", "http://api.example"},
        EventHostRow{"Http443", "http://api.example:443/x", "http://api.example"},
        EventHostRow{"Https80", "https://api.example:80/x", "https://api.example"},
        EventHostRow{"Port0", "https://api.example:0/x", "https://api.example"},
        EventHostRow{"NoPort", "https://api.example/x", "https://api.example"},
        EventHostRow{"OtherPort", "https://api.example:8443/x", "https://api.example:8443"},
        EventHostRow{"Port8080", "http://127.0.0.1:8080/x", "http://127.0.0.1:8080"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ApiErrorsTest, AFailedProbeOnTheLegacyPathIsAnInvalidDomain)
{
    const QString host = localBase(closedPort());
    // The whole address is passed as the path, with absoluteUrl set and baseUrl naming its host.
    // Mode "1" is the one the refused-port test uses for its /light/ path.
    request(host + QStringLiteral("/light/link"), {.withCommonParams = false,
                                                   .mode = QStringLiteral("1"),
                                                   .absoluteUrl = true,
                                                   .baseUrl = host});
    // A failed probe is recorded as "invalid_domain" in place of the ordinary event, so counts of
    // API errors do not include it.
    EXPECT_TRUE(eventsNamed(QStringLiteral("error_app_api")).empty());
    const auto events = eventsNamed(QStringLiteral("invalid_domain"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events.front().parameters.contains(QStringLiteral("url")));
}

TEST_F(ApiErrorsTest, SkippingTheLogReportStillLogsTheEvent)
{
    useHost(localBase(closedPort()));
    // Calls apiGet() directly because skipLogReport belongs to its third argument, which the
    // request() helper has no way to pass on.
    runTask(m_client->apiGet(QStringLiteral("/api/v3/ping"), {}, {.skipLogReport = true}));
    EXPECT_EQ(eventsNamed(QStringLiteral("error_app_api")).size(), 1u);
    EXPECT_TRUE(m_outsideLog->reports.empty());
}

TEST_F(ApiErrorsTest, SecretsOfTheAddressNeverReachTheEventOrTheLogService)
{
    useHost(localBase(closedPort()));
    // Mode "get" puts the parameters into the query, so the secrets become part of the address
    // that a failure text may quote.
    request(QStringLiteral("/api/v3/user/signin"),
            {.params = Json{{"password", "hunter22"}, {"token", "tok-9f8e"}, {"code", "482913"}},
             .mode = QStringLiteral("get")});
    ASSERT_EQ(m_outsideLog->reports.size(), 1u);
    const auto events = eventsNamed(QStringLiteral("error_app_api"));
    ASSERT_EQ(events.size(), 1u);
    // Both outputs are searched for each of the three values, since the event and the report each
    // carry a reason of their own.
    for (const QString &text :
         {m_outsideLog->reports.front().value(QStringLiteral("reason")).toString(),
          events.front().parameters.value(QStringLiteral("reason")).toString()}) {
        EXPECT_FALSE(text.contains(QStringLiteral("hunter22"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("tok-9f8e"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("482913"))) << text.toStdString();
    }
    // Shows that the parameter was in the text and got masked. Without this, the checks above
    // would also pass on an empty reason.
    EXPECT_TRUE(m_outsideLog->reports.front()
                    .value(QStringLiteral("reason"))
                    .toString()
                    .contains(QStringLiteral("password=***")));
}

TEST_F(ApiErrorsTest, RedactionKeepsOrdinaryValues)
{
    // The token is written abc%2Bd in the address and decodes to abc+d. Masking covers the values
    // of token and pwd inside the address. The user name stays, and so does the loose "abc+d"
    // after it, although it equals the decoded token.
    const QUrl address = QUrl::fromEncoded("http://h.test/p?user=ann&token=abc%2Bd&pwd=x1");
    EXPECT_EQ(
        redactAddressSecrets(
            QStringLiteral("see http://h.test/p?user=ann&token=abc%2Bd&pwd=x1 and abc+d"), address),
        QStringLiteral("see http://h.test/p?user=ann&token=***&pwd=*** and abc+d"));
}

TEST_F(ApiErrorsTest, AReplyFromAHostThatLeftTheCandidatesIsRefused)
{
    // Only the candidate list changes. The current host is still the local server, so it is now a
    // host outside the list, and the result is an error in place of the data.
    m_client->hostState().hubHosts = {QStringLiteral("https://elsewhere.test")};
    const Json result = request(QStringLiteral("/api/v3/user/get"));
    EXPECT_EQ(result["error"]["error_code"], "9500");
    EXPECT_EQ(result["error"]["reason"], "Host changed");

    // Stores the same address under "host" in the preferences and leaves the candidates as they
    // are. The same request now succeeds, so the stored host counts alongside the list.
    runTask(m_store->setString(QStringLiteral("host"), m_client->currentHost()));
    EXPECT_EQ(request(QStringLiteral("/api/v3/user/get"))["data"]["ok"], true)
        << "the administrator's stored host is still trusted";
}

TEST_F(ApiErrorsTest, AnAddressThatCannotBeParsedGivesTheFormatMap)
{
    // The bracket of the IPv6 address is not closed, so no valid URL can be built. The text is set
    // both as candidate and as current host, so that the two agree and the address itself is what
    // fails.
    m_client->hostState().hubHosts = {QStringLiteral("http://[::1")};
    m_client->setCurrentHost(QStringLiteral("http://[::1"));
    const Json result = request(QStringLiteral("/api/v3/user/get"));
    // This map has the code with its prefix, "error_9500", unlike the bare "9500" in the tests
    // above.
    EXPECT_EQ(result["error"]["error_code"], "error_9500") << result.dump();
    EXPECT_EQ(jsonString(result["error"], "message"), translate(QStringLiteral("error_9500")));
    // Other events are allowed; only an "error_app_api" event would fail the test.
    EXPECT_TRUE(m_analytics->events.empty() ||
                eventsNamed(QStringLiteral("error_app_api")).empty());
}

TEST_F(ApiErrorsTest, TheFirstRequestTimeoutPrefersTheFastestCustomProtocolHost)
{
    // The system completes the connection for a listening socket even though nobody accepts it
    // here. The request therefore gets connected and ends by time-out, 9408, and not as a refusal,
    // 7400.
    QTcpServer silent; // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString webHost = localBase(silent.serverPort());
    const QString customHost = QStringLiteral("tcp://127.0.0.1:637");
    useHost(webHost);
    // Has to follow useHost(), which replaces the whole candidate list.
    m_client->hostState().hubHosts.append(customHost);
    // A reference into the client's own statistics, so the assignments below take effect directly.
    // The protocol set here is the text apiMode() is later expected to return.
    HostStat &stat = m_client->hostState().hostStats.entry(customHost);
    stat.status = 1;
    stat.duration = 40;
    stat.protocol = QStringLiteral("crv");

    // A short deadline, because the request has to run out completely before the switch can be
    // seen.
    const Json first =
        request(QStringLiteral("/api/v3/user/get"), {.timeout = std::chrono::milliseconds(200)});
    EXPECT_EQ(first["error"]["error_code"], "9408") << first.dump();
    EXPECT_TRUE(m_client->hostState().preferCustomProtocol);
    EXPECT_EQ(m_client->currentHost(), customHost);
    EXPECT_EQ(m_client->apiMode(), QStringLiteral("crv"));

    // Undoes the switch by hand and rebuilds the list. useHost() does not touch
    // preferCustomProtocol, so the flag from the first time-out is still set, and the second
    // time-out must leave the web host in place.
    useHost(webHost);
    m_client->hostState().hubHosts.append(customHost);
    request(QStringLiteral("/api/v3/user/get"), {.timeout = std::chrono::milliseconds(200)});
    EXPECT_EQ(m_client->currentHost(), webHost) << "only the first time-out switches";
}

// Fixture for failures in the TLS handshake. It changes the default SSL configuration, which the
// whole process shares, so each test has to put it back.
class ApiTlsTest : public ApiEnv {
protected:
    void TearDown() override
    {
        // Restored so that the test's extra root certificate is not trusted by the tests that
        // follow.
        QSslConfiguration::setDefaultConfiguration(m_savedDefault);
        ApiEnv::TearDown();
    }
    // Serves `certificate` (trusted as a root for the test) and answers nothing.
    quint16 serve(const TestCertificate &certificate)
    {
        // Starts from the saved configuration and not from the current default, so calling serve()
        // again does not pile up roots.
        QSslConfiguration trusting = m_savedDefault;
        trusting.addCaCertificate(certificate.certificate);
        // With its own certificate as a root, the server is not refused for an unknown issuer,
        // which leaves the validity period as the reason to refuse it.
        QSslConfiguration::setDefaultConfiguration(trusting);
        QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
        serverConfig.setLocalCertificate(certificate.certificate);
        serverConfig.setPrivateKey(certificate.key);
        // The server does not ask the client for a certificate.
        serverConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_tls.setSslConfiguration(serverConfig);
        m_tls.listen(QHostAddress::LocalHost, 0);
        return m_tls.serverPort();
    }
    // Copied when the fixture is constructed, before serve() can replace the default.
    QSslConfiguration m_savedDefault = QSslConfiguration::defaultConfiguration();
    QSslServer m_tls;
};

TEST_F(ApiTlsTest, AnExpiredCertificateGives9502)
{
    // Both limits lie in the past. Tests that want a valid certificate pass -1 and 30.
    const TestCertificate expired = makeTestCertificate(-30, -1);
    ASSERT_FALSE(expired.certificate.isNull());
    const QString host = QStringLiteral("https://127.0.0.1:%1").arg(serve(expired));
    useHost(host);
    const Json result =
        request(QStringLiteral("/api/v3/user/get"), {.timeout = std::chrono::milliseconds(5000)});
    EXPECT_EQ(result["error"]["error_code"], "9502") << result.dump();
    // Looks only for the word, in either case, because the full sentence comes from the TLS
    // library.
    EXPECT_TRUE(jsonString(result["error"], "reason")
                    .contains(QStringLiteral("expired"), Qt::CaseInsensitive))
        << result.dump();
}

TEST_F(ApiTlsTest, TheCertificateCallbackMayAcceptWhatVerificationRefuses)
{
    const TestCertificate expired = makeTestCertificate(-30, -1);
    const quint16 port = serve(expired);
    QHttpServer http;
    // The TLS server only accepts; an accepted handshake then waits for an answer that
    // never comes, which the deadline ends.
    const QString host = QStringLiteral("https://127.0.0.1:%1").arg(port);
    useHost(host);
    int asked = 0;
    // The deadline is short because the request is meant to run into it once the callback has let
    // the handshake through.
    const Json result = *runTask(m_client->apiGet(
        QStringLiteral("/api/v3/user/get"), {.timeout = std::chrono::milliseconds(800)},
        {.onBadCertificate = [&asked](const QUrl &, const QList<QSslError> &) {
            ++asked;
            return true;
        }}));
    // The callback must have been consulted, but the test does not fix how often.
    EXPECT_GE(asked, 1);
    // A time-out in place of the 9502 above shows that the exchange went on past the refused
    // certificate.
    EXPECT_EQ(result["error"]["error_code"], "9408") << result.dump();
}

} // namespace
