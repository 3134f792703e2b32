// The endpoint wrappers' conventions: the path table, the reply checks and the hand-over of
// a revoked sign-in, against a real server on 127.0.0.1.
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

#include "app/account/state/usermodel.h"
#include "app/service/apiexception.h"
#include "app/service/endpoints.h"
#include "tests/app/service/api_env.h"
#include "tests/support/userrecords.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// Tests the endpoint helpers one layer at a time and then together. endpointPath turns an endpoint
// and an API mode into a path, endpointData turns a reply into data or an exception, and
// handleEndpointFailure passes a failure to the account or to the caller. EndpointCalls finally
// sends whole requests through callEndpoint to a local server and looks at what arrived. The
// revoked sign-in action and the configured API version are shared state, so the tests that change
// them put them back.
struct PathRow {
    const char *name;
    Endpoint endpoint;
    const char *mode;
    QString expected;
};

class EndpointPaths : public ApiEnv, public ::testing::WithParamInterface<PathRow> {};

TEST_P(EndpointPaths, FollowTheApiMode)
{
    // The mode is passed in, so the client's own mode plays no part; the empty host argument gives
    // a path without a host.
    EXPECT_EQ(endpointPath(*m_client, GetParam().endpoint, {}, QLatin1String(GetParam().mode)),
              GetParam().expected);
}

// kUserGet has a path for each mode, and "crv" takes the v3 one. An endpoint with a path for only
// one mode keeps it in the other: kWebPay stays on its legacy path in mode "3".
INSTANTIATE_TEST_SUITE_P(Rows, EndpointPaths,
                         ::testing::Values(PathRow{"CurrentMode", endpoints::kUserGet, "3",
                                                   QStringLiteral("/api/v3/user/get")},
                                           PathRow{"LegacyMode", endpoints::kUserGet, "1",
                                                   QStringLiteral("/light/dispatch/v2?cmd=status")},
                                           PathRow{"CustomProtocolTakesV3", endpoints::kNodeRegion,
                                                   "crv", QStringLiteral("/api/v3/node/region")},
                                           PathRow{"OnlyV3InLegacyMode", endpoints::kWebContents,
                                                   "1", QStringLiteral("/api/v3/web-contents")},
                                           PathRow{"OnlyLegacyInCurrentMode", endpoints::kWebPay,
                                                   "3", QStringLiteral("/light/spy/pay/v2")},
                                           PathRow{"SamePathInBoth", endpoints::kPay, "1",
                                                   QStringLiteral("/api/v3/pay")}),
                         [](const auto &info) { return std::string(info.param.name); });

// The host is put in front of the path that the mode selects, without a doubled slash.
TEST_F(ApiEnv, AnAbsolutePathStartsWithItsHost)
{
    EXPECT_EQ(endpointPath(*m_client, endpoints::kPing, QStringLiteral("https://h.test"),
                           QStringLiteral("1")),
              QStringLiteral("https://h.test/light/link"));
}

// The three ways out of endpointData: it returns, throws EndpointRefusal or throws ApiException.
enum class Outcome { Data, Refused, Api };

struct ReplyRow {
    const char *name;
    const char *result;
    EndpointReply reply;
    Outcome outcome;
    const char *text; // the data's dump, the refusal's text or the exception's message
};

class EndpointReplies : public ApiEnv, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(EndpointReplies, AreCheckedAsTheWrapperSays)
{
    const ReplyRow &row = GetParam();
    const Json result = Json::parse(row.result);
    try {
        const Json data = endpointData(result, row.reply);
        // Reached only when nothing was thrown, so a row that expects an exception fails here.
        ASSERT_EQ(row.outcome, Outcome::Data) << "no error raised";
        // The dump is compact and keeps the keys in the order received, so the row's text has to
        // match it exactly.
        EXPECT_EQ(data.dump(), row.text);
    } catch (const ApiException &e) {
        ASSERT_EQ(row.outcome, Outcome::Api) << e.what();
        EXPECT_EQ(e.message(), QLatin1String(row.text));
    } catch (const EndpointRefusal &e) {
        ASSERT_EQ(row.outcome, Outcome::Refused) << e.what();
        EXPECT_STREQ(e.what(), row.text);
    }
}

// Under Status only "ok" passes: a missing status is refused like "fail", and a missing reason
// gives an empty text. Under Data the status is not looked at, and a reply without "data" gives
// null. An error map is raised first, even beside a data map whose status is "ok".
INSTANTIATE_TEST_SUITE_P(
    Rows, EndpointReplies,
    ::testing::Values(
        ReplyRow{"StatusOk", R"({"data":{"status":"ok","n":1}})", EndpointReply::Status,
                 Outcome::Data, R"({"status":"ok","n":1})"},
        ReplyRow{"StatusRefused", R"({"data":{"status":"fail","reason":"not allowed"}})",
                 EndpointReply::Status, Outcome::Refused, "not allowed"},
        ReplyRow{"StatusWithoutReason", R"({"data":{"status":"fail"}})", EndpointReply::Status,
                 Outcome::Refused, ""},
        ReplyRow{"StatusMissing", R"({"data":{"n":1}})", EndpointReply::Status, Outcome::Refused,
                 ""},
        ReplyRow{"PlainDataKeepsAFailedStatus", R"({"data":{"status":"fail"}})",
                 EndpointReply::Data, Outcome::Data, R"({"status":"fail"})"},
        ReplyRow{"PlainDataMissing", R"({"other":1})", EndpointReply::Data, Outcome::Data, "null"},
        ReplyRow{"ErrorMapWinsOverData",
                 R"({"error":{"message":"down","reason":"r"},"data":{"status":"ok"}})",
                 EndpointReply::Status, Outcome::Api, "down"}),
    [](const auto &info) { return std::string(info.param.name); });

// A failure message and where it must end up, depending on whether a user is signed in.
struct RevokedRow {
    const char *name;
    bool signedIn;
    const char *message;
    bool toAccount; // the account's revoked-sign-in action, else the caller's error callback
};

class RevokedSignIn : public ApiEnv, public ::testing::WithParamInterface<RevokedRow> {
protected:
    void TearDown() override
    {
        // The action captures a list local to the test body by reference; left in place, it would
        // refer to a destroyed object.
        setRevokedSignInAction({});
        ApiEnv::TearDown();
    }
};

TEST_P(RevokedSignIn, GoesToTheAccountOnlyWhileSignedIn)
{
    const RevokedRow &row = GetParam();
    UserModel users;
    // Without this call the model holds no user, which is the signed-out case.
    if (row.signedIn)
        users.setUser(corvalen::testing::userRecord(QStringLiteral("42"), QStringLiteral("Ann"),
                                                    QStringLiteral("tk"), {{"status", "ok"}}));
    QStringList account;
    QStringList callback;
    setRevokedSignInAction([&account](const QString &m) { account.append(m); });
    // The handler takes a stored exception, so the failure is wrapped without being thrown. The
    // error map's "message" is the text it works with.
    const auto failure = std::make_exception_ptr(ApiException(Json{{"message", row.message}}));
    handleEndpointFailure(failure, [&callback](const QString &m) { callback.append(m); });
    const QStringList expected{QLatin1String(row.message)};
    // Both receivers are compared, so a message delivered twice or to both fails as well.
    EXPECT_EQ(account, row.toAccount ? expected : QStringList());
    EXPECT_EQ(callback, row.toAccount ? QStringList() : expected);
}

// Two conditions must hold together: someone is signed in, and the whole message is "invalid
// token" or "invalid user". "invalid token, sign in again" merely begins with one of them and goes
// to the callback.
INSTANTIATE_TEST_SUITE_P(
    Rows, RevokedSignIn,
    ::testing::Values(RevokedRow{"InvalidTokenSignedIn", true, "invalid token", true},
                      RevokedRow{"InvalidUserSignedIn", true, "invalid user", true},
                      RevokedRow{"InvalidTokenNobodySignedIn", false, "invalid token", false},
                      RevokedRow{"OtherMessageSignedIn", true, "plan expired", false},
                      RevokedRow{"LongerMessageIsNoRevocation", true,
                                 "invalid token, sign in again", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A refusal without a reason has an empty text, and the user would see a blank error if the
// handler passed it on unchanged.
TEST_F(ApiEnv, AFailureWithoutTextShowsTheUnexpectedErrorText)
{
    QString shown;
    handleEndpointFailure(std::make_exception_ptr(EndpointRefusal("")),
                          [&shown](const QString &m) { shown = m; });
    EXPECT_EQ(shown, translate(QStringLiteral("unexpected_error")));
    // Keeps the comparison above from passing with an empty translation.
    EXPECT_FALSE(shown.isEmpty());
}

// A wrapper's whole request over HTTP: the method its endpoint asks for, the signature
// unless the endpoint is unsigned, and the reply check.
struct CallRow {
    const char *name;
    Endpoint endpoint;
    const char *path;
    const char *method;
    // Whether "sign" must appear among the sent parameters, be they in the query or in the body.
    bool signedBody;
};

class EndpointCalls : public ApiEnv, public ::testing::WithParamInterface<CallRow> {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        // Only the row's path is routed, so a request sent elsewhere leaves the recorded lists
        // empty.
        m_server.route(QString::fromLatin1(GetParam().path),
                       [this](const QHttpServerRequest &request) {
                           m_methods.append(request.method() == QHttpServerRequest::Method::Post
                                                ? QStringLiteral("POST")
                                                : QStringLiteral("GET"));
                           // Query and body are both kept because the method decides which of them
                           // carries the parameters.
                           m_queries.append(request.url().query());
                           m_bodies.append(request.body());
                           return QHttpServerResponse("application/json",
                                                      R"({"data":{"status":"ok","who":"server"}})");
                       });
        const quint16 port = m_server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
        useHost(localBase(port));
    }

    QHttpServer m_server;
    QStringList m_methods;
    QStringList m_queries;
    QList<QByteArray> m_bodies;
};

TEST_P(EndpointCalls, SendAsTheEndpointSays)
{
    // A GET mode: only a posting endpoint overrides it.
    RemoteConfig::shared().setConfiguredApiVersion(QStringLiteral("get"));
    // The client has to take up the changed configuration before the call, or it would go on with
    // its earlier mode.
    m_client->refreshApiMode();
    const auto data = runTask(callEndpoint(
        *m_client, GetParam().endpoint, {.params = Json{{"token", "tk"}}}, EndpointReply::Status));
    // Put back before the first ASSERT, which would leave the test early and let the GET mode
    // reach later tests.
    RemoteConfig::shared().setConfiguredApiVersion(QStringLiteral("3"));
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["who"], "server");
    // One call makes one request; this also guards the front() calls below against empty lists.
    ASSERT_EQ(m_methods.size(), 1);
    EXPECT_EQ(m_methods.front(), QLatin1String(GetParam().method));
    const bool post = m_methods.front() == QLatin1String("POST");
    const QString sent = post ? QString::fromUtf8(m_bodies.front()) : m_queries.front();
    // The token shows that the parameters really travelled in the part being examined, so a
    // missing "sign" is not just an empty text.
    EXPECT_TRUE(sent.contains(QLatin1String("tk"))) << sent.toStdString();
    EXPECT_EQ(sent.contains(QLatin1String("sign")), GetParam().signedBody) << sent.toStdString();
}

// Only kUserGet follows the configured GET. The other two post regardless, and kGuestGet is also
// sent without a signature.
INSTANTIATE_TEST_SUITE_P(Rows, EndpointCalls,
                         ::testing::Values(CallRow{"PlainEndpointTakesTheMode", endpoints::kUserGet,
                                                   "/api/v3/user/get", "GET", true},
                                           CallRow{"PostingEndpoint", endpoints::kDeviceRegister,
                                                   "/api/v3/device/register", "POST", true},
                                           CallRow{"UnsignedEndpoint", endpoints::kGuestGet,
                                                   "/api/v3/guest/get", "POST", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
