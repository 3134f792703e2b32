// Contact and password change requests against the demo service: the bodies in member
// order, the local checks in their order (nothing is sent), the mapping of each refusal
// reason, and the model operations around them (busy guard, user refresh, listeners).
#include <QSignalSpy>

#include "app/account/state/contactchange.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "tests/app/account/accountfixture.h"
#include "tools/demo-service/codes.h"
#include "tools/demo-service/contactchange.h"
#include "tools/demo-service/credentials.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace contactchange_test {

// Sends contact-code, contact-confirm and password-change requests to the demo service and
// compares what the service received with the message the caller gets. The tests share one demo
// account, Erin, whose issued token goes with the requests. The table tests start from valid
// input, then alter it or have the service refuse, and call the request functions directly through
// run(). The tests of model operations go through UserModel instead, which adds the busy flag, the
// callbacks, the refreshed user and the change signal.
const QString kErinEmail = QStringLiteral("erin@example.com");
const QString kErinPassword = QStringLiteral("erin-pass-1");
const QString kNewEmail = QStringLiteral("erin.new@example.com");

enum class Kind { Send, Confirm, Password };

const char *pathOf(Kind kind)
{
    switch (kind) {
    case Kind::Send:
        return "/api/v3/users/contact/verify/send";
    case Kind::Confirm:
        return "/api/v3/users/contact/verify/confirm";
    case Kind::Password:
        // Password leaves the switch for the return below, so the function has a result on each
        // path while the switch still names all three kinds.
        break;
    }
    return "/api/v3/users/password/reset";
}

// A refusal without a message becomes a visible marker, so a failing comparison shows that the
// message was missing and not merely blank.
QString messageOf(std::exception_ptr error)
{
    return userModelErrorMessage(error).value_or(QStringLiteral("<none>"));
}

// Splits a table cell into its keys in order: "email_exist|account_exist" gives two keys and a
// cell without a bar gives one. The order matters, because translateFirst takes the first key that
// has a translation.
QStringList keysOf(const char *joined)
{
    return QString::fromLatin1(joined).split(QLatin1Char('|'));
}

// One request as a row gives it; the contact and confirmation may be absent.
struct Input {
    QString type = QStringLiteral("email");
    std::optional<QString> contact;
    std::optional<QString> confirmation;
    // Kept as text, since a number would turn the demo's "00123" into 123.
    QString code;
    QString password;
    QString newPassword;
};

// Signs in one demo account on a UserModel of its own and offers helpers to send a request, to
// count what reached the service and to read the last body back. Requests made through run()
// bypass the model, so they touch neither its busy flag nor its listeners.
class ContactChange : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // A new user starts a check-in status request, whose reply notifies the user's
        // listeners; the counts here leave it out.
        m_client->setFetchInProgress(QStringLiteral("checkin_stat"), true);
        demo::DemoAccountSpec spec;
        spec.email = kErinEmail;
        spec.password = kErinPassword;
        // The result carries the uid and the token that the service will accept for this account;
        // the user record below is built from the same two values.
        issued = demo::DemoCredentials::of(m_demo).addAccount(spec);
        model = std::make_unique<UserModel>();
        // The model finishes its own start first, so the user set below is not followed by
        // whatever that start brings.
        runTask(model->whenReady());
        UserRecord erin = userRecord(issued.uid, kErinEmail, issued.token, {{"status", "ok"}});
        erin.email = kErinEmail;
        model->setUser(erin);
        // Every code the demo issues reads "00123".
        demo::DemoCodes::of(m_demo).setGenerator([]() { return QStringLiteral("00123"); });
    }
    void TearDown() override
    {
        // The model is destroyed while the client and the demo service of the base fixture still
        // exist.
        model.reset();
        AccountFixture::TearDown();
    }

    demo::DemoContactChanges &changes() { return demo::DemoContactChanges::of(m_demo); }

    // Sends one request and turns the outcome into a value: a null pointer when it was accepted,
    // the thrown error otherwise. The current address defaults to Erin's, which is what the
    // same-contact check compares with. Input members that a kind does not use are ignored, so the
    // confirmation goes only into Send.
    std::exception_ptr run(Kind kind, const Input &in, std::optional<QString> current = kErinEmail)
    {
        ApiClient &api = *ApiClient::shared();
        try {
            switch (kind) {
            case Kind::Send:
                runTask(requestContactChangeCode(api, in.type, in.contact, in.confirmation, current,
                                                 in.password, issued.token));
                break;
            case Kind::Confirm:
                runTask(requestContactChangeConfirm(api, in.type, in.contact, in.code, current,
                                                    in.password, issued.token));
                break;
            case Kind::Password:
                runTask(requestPasswordChange(api, in.password, in.newPassword, issued.token));
                break;
            }
        } catch (...) {
            // Keeps the exception itself, so that userModelErrorMessage can later tell a refusal
            // with a message from one without.
            return std::current_exception();
        }
        return {};
    }

    // The valid input of each request.
    Input valid(Kind kind)
    {
        Input in;
        in.contact = kNewEmail;
        in.confirmation = kNewEmail;
        in.code = QStringLiteral("00123");
        in.password = kErinPassword;
        in.newPassword = QStringLiteral("fresh-pass-2");
        // Confirm needs a code the service knows, so asking for its valid input also issues one
        // for the new address. The generator set in SetUp makes it match the code above.
        if (kind == Kind::Confirm)
            demo::DemoCodes::of(m_demo).issue(kNewEmail);
        return in;
    }

    // Counts by path in the service's own record. Requests the service refused count as well, so
    // zero means that the local checks stopped the request.
    int sentTo(Kind kind)
    {
        int n = 0;
        for (const auto &r : changes().requests())
            n += r.path == QLatin1String(pathOf(kind));
        return n;
    }

    // Walks back from the newest request to the first one with this path. The index is signed, so
    // an empty record starts at -1 and skips the loop. With no match the test is marked as failed,
    // and the empty object lets the caller go on without an exception.
    Json lastBody(Kind kind)
    {
        for (qsizetype i = changes().requests().size() - 1; i >= 0; --i)
            if (changes().requests()[i].path == QLatin1String(pathOf(kind)))
                return Json::parse(changes().requests()[i].body.toStdString());
        ADD_FAILURE() << "nothing sent to " << pathOf(kind);
        return Json::object();
    }

    // The uid is needed again later to look up the account inside the demo service.
    demo::DemoIssued issued;
    std::unique_ptr<UserModel> model;
};

// ---- bodies --------------------------------------------------------------------------

struct BodyRow {
    const char *name;
    Kind kind;
    const char *members; // "|" between them, in the order sent
};

class ContactChangeBodies : public ContactChange, public ::testing::WithParamInterface<BodyRow> {};

// Accepts the valid input of one kind and then inspects the body as the service recorded it: first
// the order of the members, then the type and value of each.
TEST_P(ContactChangeBodies, SendTheMembersInOrderAsTexts)
{
    const BodyRow &row = GetParam();
    const Input in = valid(row.kind);
    const std::exception_ptr error = run(row.kind, in);
    ASSERT_FALSE(error) << messageOf(error).toStdString();

    const Json body = lastBody(row.kind);
    const QStringList expected = keysOf(row.members);
    QStringList sent;
    // Keeps only expected members, in the order the body has them. A missing or misplaced member
    // changes the list, while an additional one is left out of the comparison.
    for (const auto &[key, value] : body.items())
        if (expected.contains(QString::fromStdString(key)))
            sent << QString::fromStdString(key);
    EXPECT_EQ(sent, expected);
    EXPECT_FALSE(body.contains("confirmation")) << "the confirmation is only checked";
    // Holds a value for each member name the rows use. A row with a new name needs an entry here,
    // because at() throws for an unknown key.
    const std::map<std::string, QString> values{
        {"type", in.type},         {"contact", *in.contact},         {"code", in.code},
        {"password", in.password}, {"new_password", in.newPassword}, {"token", issued.token}};
    for (const QString &member : expected) {
        const Json &value = body[member.toStdString()];
        // The type is checked before the value because reading a non-text member as a string would
        // throw. It also pins the code as text, which keeps its leading zeros.
        ASSERT_TRUE(value.is_string()) << member.toStdString();
        EXPECT_EQ(QString::fromStdString(value.get<std::string>()), values.at(member.toStdString()))
            << member.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ContactChangeBodies,
    ::testing::Values(BodyRow{"Send", Kind::Send, "type|contact|password|token"},
                      BodyRow{"Confirm", Kind::Confirm, "type|contact|code|password|token"},
                      BodyRow{"Password", Kind::Password, "password|new_password|token"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- local checks ----------------------------------------------------------------------

struct ChangeCheckRow {
    const char *name;
    Kind kind;
    // A plain function pointer is enough because the lambdas in the rows capture nothing. It
    // alters the valid input in place just before the request.
    void (*change)(Input &);
    const char *messageKeys; // first translated wins; nullptr: accepted
    // Set by the last row alone: the current password "x" is not measured locally, so the request
    // goes out and the service answers that the password is wrong.
    bool sent = false;       // the service refuses, not the local checks
};

class ContactChangeChecks : public ContactChange,
                            public ::testing::WithParamInterface<ChangeCheckRow> {};

// Alters valid input and expects either one accepted request or a given message. Together with the
// message, the number of requests tells a local refusal from one made by the service.
TEST_P(ContactChangeChecks, RefuseInOrderBeforeSending)
{
    const ChangeCheckRow &row = GetParam();
    Input in = valid(row.kind);
    row.change(in);
    const std::exception_ptr error = run(row.kind, in);
    // An accepted row must also have reached the service exactly once; the absence of an error
    // alone would not show that anything was sent.
    if (!row.messageKeys) {
        EXPECT_FALSE(error) << messageOf(error).toStdString();
        EXPECT_EQ(sentTo(row.kind), 1);
        return;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(messageOf(error), translateFirst(keysOf(row.messageKeys)));
    EXPECT_EQ(sentTo(row.kind), row.sent ? 1 : 0);
}

const QString kLen32 = QString(20, QLatin1Char('a')) + QStringLiteral("@example.com"); // 20 + 12
// 21 + 12 = 33 characters, one more than the longest contact that is accepted.
const QString kLen33 = QString(21, QLatin1Char('a')) + QStringLiteral("@example.com");

// Sets both fields alike, so that the mismatch check passes and the check the row is about gets
// its turn.
void setContact(Input &in, const QString &contact)
{
    in.contact = contact;
    in.confirmation = contact;
}

// Several rows break two rules at once to show which check wins. SendNoContact still has a
// confirmation that differs from the missing contact, yet the required-fields message comes back,
// so that check precedes the mismatch. The text "a#b" is only three characters long, yet gives
// invalid_character, so characters are looked at before the length. The limits are met from both
// sides: 5 and 33 characters are refused, 6 and 32 are accepted.
INSTANTIATE_TEST_SUITE_P(Rows, ContactChangeChecks,
                         ::testing::Values(
                             ChangeCheckRow{"SendMismatchBeforeLength", Kind::Send,
                                            [](Input &in) {
                                                // Five characters would be too short as well, but
                                                // the message is the one for the mismatch, so the
                                                // two fields are compared before the length is
                                                // measured.
                                                in.contact = QStringLiteral("a@b.c");
                                                in.confirmation = QStringLiteral("x@b.c");
                                            },
                                            "email_mismatch"},
                             ChangeCheckRow{"SendAbsentConfirmation", Kind::Send,
                                            [](Input &in) { in.confirmation.reset(); },
                                            "email_mismatch"},
                             ChangeCheckRow{
                                 "SendFiveCharacters", Kind::Send,
                                 [](Input &in) { setContact(in, QStringLiteral("a@b.c")); },
                                 "email_invalid_length|account_invalid_length"},
                             ChangeCheckRow{
                                 "SendSixCharacters", Kind::Send,
                                 [](Input &in) { setContact(in, QStringLiteral("ab@c.d")); },
                                 nullptr},
                             ChangeCheckRow{"SendThirtyTwoCharacters", Kind::Send,
                                            [](Input &in) { setContact(in, kLen32); }, nullptr},
                             ChangeCheckRow{"SendThirtyThreeCharacters", Kind::Send,
                                            [](Input &in) { setContact(in, kLen33); },
                                            "email_invalid_length|account_invalid_length"},
                             ChangeCheckRow{"SendSameContact", Kind::Send,
                                            [](Input &in) { setContact(in, kErinEmail); },
                                            "email_new_same_msg"},
                             ChangeCheckRow{"SendSameContactOtherCase", Kind::Send,
                                            [](Input &in) {
                                                // The capital E makes this a different text from the
                                                // current address. The comparison respects case, so
                                                // the request is sent and accepted.
                                                setContact(in, QStringLiteral("Erin@example.com"));
                                            },
                                            nullptr},
                             ChangeCheckRow{"SendNoContact", Kind::Send,
                                            [](Input &in) { in.contact.reset(); },
                                            "email_update_code_required_fields|update_code_"
                                            "required_fields|email_update_required_fields|"
                                            "update_required_fields"},
                             ChangeCheckRow{"SendNoPassword", Kind::Send,
                                            [](Input &in) { in.password.clear(); },
                                            "email_update_code_required_fields|update_code_"
                                            "required_fields|email_update_required_fields|"
                                            "update_required_fields"},
                             ChangeCheckRow{
                                 "SendCharacterBeforeAddress", Kind::Send,
                                 [](Input &in) { setContact(in, QStringLiteral("a#b")); },
                                 "invalid_character"},
                             ChangeCheckRow{
                                 "SendPasswordCharacter", Kind::Send,
                                 [](Input &in) { in.password = QStringLiteral("pa;ss"); },
                                 "invalid_character"},
                             ChangeCheckRow{"SendNotAnAddress", Kind::Send,
                                            [](Input &in) {
                                                // Fourteen characters, equal in both fields and
                                                // without a forbidden character, so the form of the
                                                // address is all that is left to refuse.
                                                setContact(in, QStringLiteral("not-an-address"));
                                            },
                                            "email_invalid"},
                             ChangeCheckRow{"SendPhoneWithoutConfirmation", Kind::Send,
                                            [](Input &in) {
                                                // The same missing confirmation gives email_mismatch
                                                // for an e-mail address; a phone number is accepted
                                                // without one.
                                                in.type = QStringLiteral("phone");
                                                in.contact = QStringLiteral("8613900139000");
                                                in.confirmation.reset();
                                            },
                                            nullptr},
                             ChangeCheckRow{"SendPhoneFiveDigits", Kind::Send,
                                            [](Input &in) {
                                                // The confirmation still holds the new e-mail
                                                // address and does not match this number. The length
                                                // message shows that the two are not compared for a
                                                // phone.
                                                in.type = QStringLiteral("phone");
                                                in.contact = QStringLiteral("12345");
                                            },
                                            "phone_invalid_length|account_invalid_length"},
                             ChangeCheckRow{"ConfirmHasNoConfirmationCheck", Kind::Confirm,
                                            [](Input &in) {
                                                // The confirm request takes no confirmation at all,
                                                // so a differing one changes nothing.
                                                in.confirmation =
                                                    QStringLiteral("other@example.com");
                                            },
                                            nullptr},
                             ChangeCheckRow{"ConfirmLeadingZeroCode", Kind::Confirm,
                                            [](Input &in) { in.code = QStringLiteral("00123"); },
                                            nullptr},
                             ChangeCheckRow{"ConfirmTwentyDigitCode", Kind::Confirm,
                                            [](Input &in) {
                                                // All digits, but the value lies above
                                                // 9223372036854775807, the largest signed 64-bit
                                                // integer. It gets the same message as a code with
                                                // letters, whereas the "&" in a later row is caught
                                                // as a forbidden character.
                                                in.code = QStringLiteral("12345678901234567890");
                                            },
                                            "verification_code_invalid"},
                             ChangeCheckRow{"ConfirmCodeWithLetters", Kind::Confirm,
                                            [](Input &in) { in.code = QStringLiteral("12a45"); },
                                            "verification_code_invalid"},
                             ChangeCheckRow{"ConfirmCharacterInCode", Kind::Confirm,
                                            [](Input &in) { in.code = QStringLiteral("12&45"); },
                                            "invalid_character"},
                             ChangeCheckRow{"ConfirmNoCode",
                                            Kind::Confirm, [](Input &in) { in.code.clear(); },
                                            "email_update_required_fields|update_required_fields"},
                             ChangeCheckRow{
                                 "ConfirmNotAnAddress", Kind::Confirm,
                                 [](Input &in) { in.contact = QStringLiteral("nobody"); },
                                 "email_invalid"},
                             ChangeCheckRow{"ConfirmFiveCharacters", Kind::Confirm,
                                            [](Input &in) { in.contact = QStringLiteral("a@b.c"); },
                                            "email_invalid_length|account_invalid_length"},
                             ChangeCheckRow{"ConfirmSameContact", Kind::Confirm,
                                            [](Input &in) { in.contact = kErinEmail; },
                                            "email_new_same_msg"},
                             ChangeCheckRow{"PasswordEmpty", Kind::Password,
                                            [](Input &in) { in.newPassword.clear(); },
                                            "pass_update_required_fields|update_required_fields"},
                             ChangeCheckRow{
                                 "PasswordCharacter", Kind::Password,
                                 [](Input &in) { in.newPassword = QStringLiteral("new#pass"); },
                                 "invalid_character"},
                             ChangeCheckRow{"PasswordSameSixCharacters", Kind::Password,
                                            [](Input &in) {
                                                // Six characters is a length the check accepts, so
                                                // only the sameness of the two passwords can refuse
                                                // this. It is not Erin's password, which does not
                                                // matter because nothing is sent.
                                                in.password = QStringLiteral("abcdef");
                                                in.newPassword = QStringLiteral("abcdef");
                                            },
                                            "pass_new_same_msg"},
                             ChangeCheckRow{"PasswordFiveCharactersBothFive", Kind::Password,
                                            [](Input &in) {
                                                // Equal and too short at once: the length message
                                                // comes back, so the length is checked before the
                                                // sameness.
                                                in.password = QStringLiteral("abcde");
                                                in.newPassword = QStringLiteral("abcde");
                                            },
                                            "pass_invalid_length"},
                             ChangeCheckRow{
                                 "PasswordThirtyThreeCharacters", Kind::Password,
                                 [](Input &in) { in.newPassword = QString(33, QLatin1Char('p')); },
                                 "pass_invalid_length"},
                             ChangeCheckRow{
                                 "PasswordThirtyTwoCharacters", Kind::Password,
                                 [](Input &in) { in.newPassword = QString(32, QLatin1Char('p')); },
                                 nullptr},
                             ChangeCheckRow{"PasswordShortCurrentIsSent", Kind::Password,
                                            [](Input &in) { in.password = QStringLiteral("x"); },
                                            "password_invalid", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- refusal reasons -------------------------------------------------------------------

// "=" keeps the reason as received; "-" means a refusal without any message.
struct ChangeReasonRow {
    const char *name;
    const char *reason;
    // This and the next two hold the expected outcome of the same reason for each kind of request:
    // "=", "-", or keys as keysOf splits them.
    const char *send;
    const char *confirm;
    const char *password;
};

class ContactChangeReasons : public ContactChange,
                             public ::testing::WithParamInterface<ChangeReasonRow> {};

// Makes the service refuse all three kinds with the same reason and compares each message with its
// column. Valid input is needed, because a local refusal would never reach the service and the
// reason would not come back.
TEST_P(ContactChangeReasons, MapEachColumn)
{
    const ChangeReasonRow &row = GetParam();
    for (const auto &[kind, cell] :
         {std::pair{Kind::Send, row.send}, std::pair{Kind::Confirm, row.confirm},
          std::pair{Kind::Password, row.password}}) {
        // Set again in each round, since it applies to the next request only.
        changes().refuseNext(QString::fromLatin1(row.reason));
        const std::exception_ptr error = run(kind, valid(kind));
        ASSERT_TRUE(error) << pathOf(kind);
        // Still one in each round, because the count is taken per path and each kind has its own
        // turn once.
        EXPECT_EQ(sentTo(kind), 1);
        const std::optional<QString> message = userModelErrorMessage(error);
        // The three branches differ in kind: no message at all, the reason passed through
        // untranslated, or the first of the keys that has a translation.
        if (QLatin1String(cell) == QLatin1String("-"))
            EXPECT_FALSE(message) << pathOf(kind);
        else if (QLatin1String(cell) == QLatin1String("="))
            EXPECT_EQ(message, std::optional<QString>(QString::fromLatin1(row.reason)))
                << pathOf(kind);
        else
            EXPECT_EQ(message, std::optional<QString>(translateFirst(keysOf(cell))))
                << pathOf(kind);
    }
}

// The reasons are matched as texts, so "already exsited" must keep its spelling to hit the
// mapping. The same reason can mean different things: "invalid code" is translated for Confirm but
// passed on as received for the other two, and the existing-account reason becomes
// pass_new_same_msg for a password.
INSTANTIATE_TEST_SUITE_P(
    Rows, ContactChangeReasons,
    ::testing::Values(
        ChangeReasonRow{"InvalidCode", "invalid code", "=", "verification_code_invalid", "="},
        ChangeReasonRow{"AlreadyExisted", "already exsited", "email_exist|account_exist",
                        "email_exist|account_exist", "pass_new_same_msg"},
        ChangeReasonRow{"NotFound", "not found", "email_not_found|account_not_found",
                        "email_not_found|account_not_found", "="},
        ChangeReasonRow{"NotFoundUsername", "not found username",
                        "email_not_found|account_not_found", "email_not_found|account_not_found",
                        "="},
        ChangeReasonRow{"InvalidPhone", "invalid phone", "email_not_accepted|account_not_accepted",
                        "email_not_accepted|account_not_accepted", "="},
        ChangeReasonRow{"InvalidPassword", "invalid password", "password_invalid",
                        "password_invalid", "password_invalid"},
        ChangeReasonRow{"SmsServerTimeout", "sms server timeout",
                        "email_verification_server_timeout|verification_server_timeout", "=", "="},
        ChangeReasonRow{"Timeout", "timeout",
                        "email_verification_server_timeout|verification_server_timeout", "=", "="},
        ChangeReasonRow{"OverLimit", "over limit", "=", "=", "="},
        ChangeReasonRow{"InvalidToken", "invalid token", "=", "=", "="},
        ChangeReasonRow{"NoReason", "", "-", "-", "-"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- model operations ------------------------------------------------------------------

struct Calls {
    // Counted and not merely flagged, so a callback that runs twice is noticed.
    int done = 0;
    std::optional<UserRecord> record;
    std::exception_ptr error;
    int errors = 0;
};

// Follows a confirmed change to its end: the callback gets a record with the new address, the
// model holds the same address and exactly one user request was made for it.
TEST_F(ContactChange, ConfirmRefreshesTheUserAndEndsNotBusy)
{
    // The confirm is accepted only with a code issued for this address, so one is created directly
    // in the demo service without a send request.
    const QString code = demo::DemoCodes::of(m_demo).issue(kNewEmail);
    Calls calls;
    const int usersBefore = userRequests();
    ASSERT_TRUE(runTask(confirmContactChange(
        *model, QStringLiteral("email"), kNewEmail, code, kErinPassword,
        [&calls](const UserRecord &r) {
            ++calls.done;
            calls.record = r;
        },
        [&calls](std::exception_ptr e) {
            ++calls.errors;
            calls.error = e;
        })));
    // Errors are checked first, so that a refusal is reported with its message and not just as a
    // missing success call.
    ASSERT_EQ(calls.errors, 0) << messageOf(calls.error).toStdString();
    ASSERT_EQ(calls.done, 1);
    // The record is set only by the success callback, whose single run was asserted just above.
    EXPECT_EQ(calls.record->email, std::optional<QString>(kNewEmail));
    EXPECT_EQ(model->user()->email, std::optional<QString>(kNewEmail));
    EXPECT_EQ(userRequests(), usersBefore + 1) << "fetched whatever the last refresh's age";
    EXPECT_FALSE(model->busy());
}

TEST_F(ContactChange, AConfirmWhileBusySendsNothingAndCallsNothing)
{
    // Stands in for another operation in progress. The task must still finish normally, without a
    // request and without either callback.
    model->setBusy(true);
    int callbacks = 0;
    ASSERT_TRUE(runTask(confirmContactChange(
        *model, QStringLiteral("email"), kNewEmail, QStringLiteral("00123"), kErinPassword,
        [&callbacks](const UserRecord &) { ++callbacks; },
        [&callbacks](std::exception_ptr) { ++callbacks; })));
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(sentTo(Kind::Confirm), 0);
    // An operation that was turned away must not clear a flag it did not set.
    EXPECT_TRUE(model->busy()) << "the other operation still holds it";
}

struct ListenerRow {
    const char *name;
    Kind kind;
    // Whether the model's change signal is expected although the request failed.
    bool notifies;
};

class ContactChangeListeners : public ContactChange,
                               public ::testing::WithParamInterface<ListenerRow> {};

// Has the service refuse one operation of each kind with the same reason. The error callback must
// run once and the success callback not at all, the flag must be cleared again, and only a failed
// confirm signals a change.
TEST_P(ContactChangeListeners, AFailureReachesOnErrorAndTellsListenersOnlyAfterAConfirm)
{
    const ListenerRow &row = GetParam();
    changes().refuseNext(QStringLiteral("invalid password"));
    // Created after SetUp has signed the user in, so the signals from that are not counted.
    QSignalSpy changed(model.get(), &UserModel::changed);
    Calls calls;
    const auto onError = [&calls](std::exception_ptr e) {
        ++calls.errors;
        calls.error = e;
    };
    const auto onDone = [&calls]() { ++calls.done; };
    const Input in = valid(row.kind);
    switch (row.kind) {
    case Kind::Send:
        ASSERT_TRUE(runTask(sendContactChangeCode(*model, in.type, in.contact, in.password,
                                                  in.confirmation, onDone, onError)));
        break;
    case Kind::Confirm:
        // The success callback of a confirm receives the new record, so it cannot share onDone,
        // which takes no argument.
        ASSERT_TRUE(runTask(confirmContactChange(
            *model, in.type, in.contact, in.code, in.password,
            [&calls](const UserRecord &) { ++calls.done; }, onError)));
        break;
    case Kind::Password:
        ASSERT_TRUE(runTask(changePassword(*model, in.password, in.newPassword, onDone, onError)));
        break;
    }
    EXPECT_EQ(calls.done, 0);
    ASSERT_EQ(calls.errors, 1);
    EXPECT_EQ(messageOf(calls.error), translate(QStringLiteral("password_invalid")));
    // Compares only whether the signal was sent, not how often.
    EXPECT_EQ(changed.count() > 0, row.notifies);
    EXPECT_FALSE(model->busy());
}

INSTANTIATE_TEST_SUITE_P(Rows, ContactChangeListeners,
                         ::testing::Values(ListenerRow{"Send", Kind::Send, false},
                                           ListenerRow{"Confirm", Kind::Confirm, true},
                                           ListenerRow{"Password", Kind::Password, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ContactChange, SendAndPasswordChangeReachTheAccount)
{
    int sent = 0;
    int changed = 0;
    // Neither operation is expected to fail, so an error is recorded as a test failure together
    // with its message.
    const UserModelErrorHandler fail = [](std::exception_ptr e) {
        ADD_FAILURE() << messageOf(e).toStdString();
    };
    ASSERT_TRUE(runTask(sendContactChangeCode(
        *model, QStringLiteral("email"), kNewEmail, kErinPassword, kNewEmail, [&sent]() { ++sent; },
        fail)));
    EXPECT_EQ(sent, 1);
    // Asks the service which code it issued for the new address, which shows that the request had
    // its effect there and not only that the callback ran.
    EXPECT_EQ(demo::DemoCodes::of(m_demo).lastCode(kNewEmail), QStringLiteral("00123"));
    // Still uses the first password, as sending a code changes nothing on the account.
    ASSERT_TRUE(runTask(changePassword(
        *model, kErinPassword, QStringLiteral("fresh-pass-2"), [&changed]() { ++changed; }, fail)));
    EXPECT_EQ(changed, 1);
    // Read from the demo account itself, because the callback alone does not prove that the
    // password was stored.
    EXPECT_EQ(demo::DemoCredentials::of(m_demo).accountByUid(issued.uid)->spec.password,
              QStringLiteral("fresh-pass-2"));
    EXPECT_FALSE(model->busy());
}

// The token comes from the model's user. Without one the request is still sent, with the token
// member present, and the refusal arrives through the usual error callback and not as an
// exception.
TEST_F(ContactChange, WithoutAUserTheTokenIsEmpty)
{
    model->clearUser();
    Calls calls;
    ASSERT_TRUE(runTask(sendContactChangeCode(
        *model, QStringLiteral("email"), kNewEmail, kErinPassword, kNewEmail,
        [&calls]() { ++calls.done; },
        [&calls](std::exception_ptr e) {
            ++calls.errors;
            calls.error = e;
        })));
    EXPECT_EQ(calls.done, 0);
    EXPECT_EQ(calls.errors, 1) << "nobody is signed in: the refusal is an ordinary one";
    const Json body = lastBody(Kind::Send);
    EXPECT_EQ(body["token"], "");
}

// Uses up the limit the demo service defines and expects the next send to be refused. The input
// stays the same and passes the local checks each time, so the refusal comes from the service. Its
// reason has no translation and is shown as received.
TEST_F(ContactChange, TheFourthSendWithinAMinuteIsOverLimit)
{
    for (int i = 0; i < demo::kDemoContactCodeLimit; ++i)
        ASSERT_FALSE(run(Kind::Send, valid(Kind::Send))) << i;
    const std::exception_ptr error = run(Kind::Send, valid(Kind::Send));
    EXPECT_EQ(messageOf(error), QStringLiteral("over limit"));
}

} // namespace contactchange_test
