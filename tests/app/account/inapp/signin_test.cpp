// The device-limit check and the sign-in request: what they send, and how each reply of the
// service becomes the list of devices or the message the user reads. Replies come from a
// scripted server on 127.0.0.1, the requests' own fields from the demo service.
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/signin.h"
#include "app/service/endpoints.h"
#include "tests/app/account/accountfixture.h"
#include "tools/demo-service/credentials.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace signin_test {

// Answers both sign-in paths with one scripted "data".
struct ScriptedSignInServer {
    QHttpServer http;
    // Declared after http so that it is destroyed first: bind() makes http its parent, and a
    // parent destroyed first would try to delete this member itself.
    QTcpServer tcp;
    // Read anew for each request through the captured this, so a test may set or change it after
    // start().
    QJsonObject data;

    // Port 0 lets the system pick a free port, so parallel runs do not collide. The result is the
    // port chosen, or 0 when listening fails, which callers have to check. Listening comes before
    // bind(), which takes up only a server that already listens.
    quint16 start()
    {
        const auto reply = [this](const QHttpServerRequest &) {
            return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), data}});
        };
        http.route(QStringLiteral("/api/v3/user/check-device-limit"), reply);
        http.route(QStringLiteral("/api/v3/user/signin"), reply);
        if (!tcp.listen(QHostAddress::LocalHost, 0))
            return 0;
        http.bind(&tcp);
        return tcp.serverPort();
    }
};

// One refusal, run through both the device-limit check and the sign-in. `texts` decides which
// translation keys exist, and so how far the choice of a message has to fall back.
struct ReasonRow {
    const char *name;
    const char *reply;      // the reply's "data"
    const char *account;    // typed
    const char *texts;      // the translations there are
    const char *limitShows; // the device-limit check's message; nullptr: no message of its own
    const char *signInShows;
};

// Clears the store first, so a key that is not in `json` has no text and the code under test must
// go on to its next key.
void useOnlyTexts(const char *json)
{
    TranslationStore::shared().resetForTesting();
    TranslationStore::shared().mergeAssetTranslations(QStringLiteral("en"), QByteArray(json));
}

// Needs a non-null pointer, since rethrowing a null one is undefined; the tests assert that first.
// Only a UserModelError can give nullopt, which means that it carries no message; another
// std::exception gives its what() text.
std::optional<QString> messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UserModelError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// Holds all three keys at once, so a row using it shows which one is preferred: the account-wide
// text, not the e-mail or the general one.
constexpr char kCredentialTexts[] =
    R"({"user_account_login_credential_invalid": "Account or password wrong",
        "email_login_credential_invalid": "E-mail or password wrong",
        "login_credential_invalid": "Wrong"})";

} // namespace signin_test

using namespace signin_test;

class SignInReasons : public ApiEnv, public ::testing::WithParamInterface<ReasonRow> {};

TEST_P(SignInReasons, BecomeTheMessageTheUserReads)
{
    const ReasonRow &row = GetParam();
    ScriptedSignInServer server;
    const quint16 port = server.start();
    ASSERT_NE(port, 0);
    useHost(localBase(port));
    server.data = QJsonDocument::fromJson(row.reply).object();
    useOnlyTexts(row.texts);
    const QString account = QString::fromUtf8(row.account);

    std::exception_ptr limitError;
    // The refusal is stored and not checked inside the catch, so a request that wrongly succeeds
    // leaves limitError null and is caught by the assertion below.
    try {
        runTask(requestDeviceLimitCheck(*m_client, QStringLiteral("pw-123456"), account));
    } catch (...) {
        limitError = std::current_exception();
    }
    ASSERT_TRUE(limitError) << "every row is a refusal";
    EXPECT_EQ(messageOf(limitError), row.limitShows
                                         ? std::optional<QString>(QString::fromUtf8(row.limitShows))
                                         : std::nullopt);

    std::exception_ptr signInError;
    try {
        runTask(requestSignIn(*m_client, QStringLiteral("pw-123456"), account));
    } catch (...) {
        signInError = std::current_exception();
    }
    ASSERT_TRUE(signInError);
    EXPECT_EQ(messageOf(signInError),
              row.signInShows ? std::optional<QString>(QString::fromUtf8(row.signInShows))
                              : std::nullopt);
}

// The first three rows narrow the texts: with all keys the account-wide one wins, without it bob's
// address gets the e-mail text, and the phone number gets "Wrong" although the e-mail text exists.
// The inactive rows do the same for login_account_inactive, account_inactive and
// login_credential_invalid. Reasons match by exact case, so "Not Found" is unknown and is shown as
// sent. A reply without a reason gives an error without a message. In the last row the limit is
// reached but the list is empty, which makes it a refusal.
INSTANTIATE_TEST_SUITE_P(
    Rows, SignInReasons,
    ::testing::Values(
        ReasonRow{"NotFound", R"({"status": "fail", "reason": "not found"})", "bob@example.com",
                  kCredentialTexts, "Account or password wrong", "Account or password wrong"},
        ReasonRow{
            "NotFoundEmailTypeKey", R"({"status": "fail", "reason": "not found email"})",
            "bob@example.com",
            R"({"email_login_credential_invalid": "E-mail or password wrong", "login_credential_invalid": "Wrong"})",
            "E-mail or password wrong", "E-mail or password wrong"},
        ReasonRow{
            "NotFoundPhone", R"({"status": "fail", "reason": "not found phone"})", "13800138000",
            R"({"email_login_credential_invalid": "E-mail or password wrong", "login_credential_invalid": "Wrong"})",
            "Wrong", "Wrong"},
        ReasonRow{"WrongPassword", R"({"status": "fail", "reason": "invalid user or password"})",
                  "sam", kCredentialTexts, "Account or password wrong",
                  "Account or password wrong"},
        ReasonRow{"InactiveFirstKey", R"({"status": "fail", "reason": "not active user"})", "sam",
                  R"({"login_account_inactive": "Finish signing up", "account_inactive": "Inactive",
                      "login_credential_invalid": "Wrong"})",
                  "Finish signing up", "Finish signing up"},
        ReasonRow{"InactiveOnlyGeneralKey", R"({"status": "fail", "reason": "not active user"})",
                  "sam", R"({"account_inactive": "Inactive", "login_credential_invalid": "Wrong"})",
                  "Inactive", "Inactive"},
        ReasonRow{"InactiveWithoutItsKeys", R"({"status": "fail", "reason": "not active user"})",
                  "sam", R"({"login_credential_invalid": "Wrong"})", "Wrong", "Wrong"},
        ReasonRow{"ReasonsCompareExactly", R"({"status": "fail", "reason": "Not Found"})", "sam",
                  kCredentialTexts, "Not Found", "Not Found"},
        ReasonRow{"OtherReasonAsSent", R"({"status": "fail", "reason": "server busy"})", "sam",
                  kCredentialTexts, "server busy", "server busy"},
        ReasonRow{"NoReason", R"({"status": "fail"})", "sam", kCredentialTexts, nullptr, nullptr},
        ReasonRow{"LimitWithoutDevices",
                  R"({"status": "fail", "reason": "invalid link", "tokens": []})", "sam",
                  R"({"device_limit_reached": "Too many devices"})", "Too many devices",
                  "Too many devices"}),
    [](const auto &info) { return std::string(info.param.name); });

class SignInLimitList : public ApiEnv {};

TEST_F(SignInLimitList, AReachedLimitWithDevicesGivesTheList)
{
    ScriptedSignInServer server;
    ASSERT_NE(server.start(), 0);
    useHost(localBase(server.tcp.serverPort()));
    // Three entries, of which the bare 3 cannot be a device. The list closes up to the ids 7 and
    // 8, in the order of the reply.
    server.data = QJsonDocument::fromJson(
                      R"({"status": "fail", "reason": "invalid link",
                          "tokens": [{"id": 7, "device_name": "Office"}, 3, {"id": 8}]})")
                      .object();
    const auto list = runTask(
        requestDeviceLimitCheck(*m_client, QStringLiteral("pw-123456"), QStringLiteral("sam")));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2) << "entries that are no maps are left out";
    EXPECT_EQ(list->at(0).toMap().value(QStringLiteral("device_name")),
              QVariant(QStringLiteral("Office")));
    EXPECT_EQ(list->at(1).toMap().value(QStringLiteral("id")).toInt(), 8);

    // The sign-in itself never opens the devices page: the same reply is a failure there.
    useOnlyTexts(R"({"device_limit_reached": "Too many devices"})");
    std::exception_ptr error;
    try {
        runTask(requestSignIn(*m_client, QStringLiteral("pw-123456"), QStringLiteral("sam")));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(messageOf(error), std::optional<QString>(QStringLiteral("Too many devices")));
}

struct InputRow {
    const char *name;
    const char *account;
    const char *password;
    const char *shows;
};

class SignInInputs : public ApiEnv, public ::testing::WithParamInterface<InputRow> {};

TEST_P(SignInInputs, AreRefusedBeforeAnythingIsSent)
{
    // This test starts no server, so a row that slipped past the local checks would end in a
    // connection error and not in the text of its row.
    useHost(QStringLiteral("http://127.0.0.1:9"));
    // Both required-field keys have a text, so "Enter both" also shows that the username key is
    // taken before the general one.
    useOnlyTexts(
        R"({"username_login_required_fields": "Enter both", "login_required_fields": "Both",
                     "invalid_character": "Bad character"})");
    std::exception_ptr error;
    try {
        runTask(requestDeviceLimitCheck(*m_client, QString::fromUtf8(GetParam().password),
                                        QString::fromUtf8(GetParam().account)));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(messageOf(error), std::optional<QString>(QString::fromUtf8(GetParam().shows)));
}

// One bad field is enough: the other one is filled properly in each row. The last two rows show
// that the character check covers the account and the password alike.
INSTANTIATE_TEST_SUITE_P(
    Rows, SignInInputs,
    ::testing::Values(InputRow{"EmptyAccount", "", "secret-1", "Enter both"},
                      InputRow{"EmptyPassword", "sam", "", "Enter both"},
                      InputRow{"HashInAccount", "sam#1", "secret-1", "Bad character"},
                      InputRow{"SemicolonInPassword", "sam", "pa;ss", "Bad character"}),
    [](const auto &info) { return std::string(info.param.name); });

class SignInRequests : public AccountFixture {};

TEST_F(SignInRequests, APhoneAccountIsSentWithItsPrefixAndTheTypedText)
{
    // Set before the requests, since the sign-in copies these names into its body as device_name
    // and device_model.
    DeviceIdentity device;
    device.deviceName = QStringLiteral("Desk-01");
    device.deviceModelName = QStringLiteral("ThinkPad X1");
    setDeviceIdentityForTesting(device);
    const QString typed = QStringLiteral("+86 138 0013 8000");
    const QString password = QString::fromLatin1(demo::kDemoPhonePassword);
    const auto list = runTask(requestDeviceLimitCheck(*m_client, password, typed));
    // The check has three outcomes: a list with entries when the limit is reached, an empty list
    // when the sign-in may go on, and an exception for a refusal. An empty list is therefore still
    // a result.
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isEmpty());
    // The last argument is the tid; passed empty, it must leave no member in the body.
    const auto record = runTask(requestSignIn(*m_client, password, typed, QString()));
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->token.isEmpty());

    const auto checks = accounts().requestsTo(QStringLiteral("/api/v3/user/check-device-limit"));
    const auto signIns = accounts().requestsTo(QStringLiteral("/api/v3/user/signin"));
    ASSERT_EQ(checks.size(), 1);
    ASSERT_EQ(signIns.size(), 1);
    // Both requests must name the account alike. "+86 138 0013 8000" loses its plus sign and
    // spaces and becomes 8613800138000, while original_username keeps the typed text.
    for (const QJsonObject &sent : {checks[0], signIns[0]}) {
        EXPECT_EQ(sent.value(QStringLiteral("name")).toString(), QStringLiteral("8613800138000"));
        EXPECT_EQ(sent.value(QStringLiteral("type")).toString(), QStringLiteral("phone"));
        EXPECT_EQ(sent.value(QStringLiteral("original_username")).toString(), typed);
        EXPECT_EQ(sent.value(QStringLiteral("password")).toString(), password);
    }
    EXPECT_FALSE(signIns[0].contains(QStringLiteral("tid"))) << "an empty tid is not sent";
    EXPECT_EQ(signIns[0].value(QStringLiteral("device_name")).toString(),
              QStringLiteral("Desk-01"));
    EXPECT_EQ(signIns[0].value(QStringLiteral("device_model")).toString(),
              QStringLiteral("ThinkPad X1"));
    EXPECT_TRUE(signIns[0].contains(QStringLiteral("device_os_version")));
    // What is stored differs from what is sent: the country prefix 86 is cut off as well, leaving
    // 13800138000.
    EXPECT_EQ(storedAccountName(typed), QStringLiteral("13800138000"));
}

// An address needs no rewriting, so there is no second spelling to send, unlike with the phone
// number.
TEST_F(SignInRequests, AnEmailAccountIsSentAsTypedWithoutTheOriginal)
{
    const auto list =
        runTask(requestDeviceLimitCheck(*m_client, QString::fromLatin1(demo::kDemoAlicePassword),
                                        QStringLiteral("alice@example.com")));
    ASSERT_TRUE(list);
    const auto sent = accounts().requestsTo(QStringLiteral("/api/v3/user/check-device-limit"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("type")).toString(), QStringLiteral("email"));
    EXPECT_FALSE(sent[0].contains(QStringLiteral("original_username")));
}

TEST_F(SignInRequests, TheLegacyModeTakesTheDispatcher)
{
    // Switches the route: the same call now goes to the dispatcher path, with the command in the
    // body's cmd member, and its reply still arrives as a list of devices.
    m_client->hostState().apiMode = QStringLiteral("1");
    const auto list =
        runTask(requestDeviceLimitCheck(*m_client, QString::fromLatin1(demo::kDemoCarolPassword),
                                        QString::fromLatin1(demo::kDemoCarolName)));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2) << "carol is at her limit";
    const auto sent = accounts().requestsTo(QStringLiteral("/light/dispatch/v2"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("cmd")).toString(), QStringLiteral("catuser"));
}

// The prefixed digits count as a phone number. A plain name is neither and gives "unknown", not
// "username", which is the type the password set sends for such a name.
TEST(SignInRules, TheLoginMethodTriesTheEmailFirst)
{
    EXPECT_EQ(loginMethodOf(QStringLiteral("alice@example.com")), QStringLiteral("email"));
    EXPECT_EQ(loginMethodOf(QStringLiteral("8613800138000")), QStringLiteral("phone"));
    EXPECT_EQ(loginMethodOf(QStringLiteral("sam")), QStringLiteral("unknown"));
}
