// Verification codes and username suggestions against the demo service: what a code
// request sends, the checks that keep it from being sent, the refusal messages and their
// key orders, the picture-code store, the suggestions and the texts of the two dialogs.
#include <QImage>
#include <QSignalSpy>

#include "app/account/verificationcodes.h"
#include "app/foundation/localization.h"
#include "app/ui/alertdialogbox.h"
#include "tests/app/account/accountfixture.h"
#include "tools/demo-service/codes.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace verificationcodes_test {

using Texts = std::vector<std::pair<const char *, const char *>>;

// Only these texts exist, so that a key list's winner is the test's choice.
void useOnlyTexts(const Texts &texts)
{
    // The reset has to come before the merge, because merging adds to what the store already holds
    // and a text left by an earlier row could win a key list. An empty list is merged too and
    // leaves the store without texts, which is how the rows that expect a bare key work.
    TranslationStore::shared().resetForTesting();
    // Starting from an explicit object makes an empty list dump as {}; a default Json would dump
    // as null.
    Json file = Json::object();
    for (const auto &[key, text] : texts)
        file[key] = text;
    TranslationStore::shared().mergeAssetTranslations(QStringLiteral("en"),
                                                      QByteArray::fromStdString(file.dump()));
}

// Keeps "no type given" apart from an empty type: nullptr becomes nullopt, which leaves the code
// under test to work the type out from the name.
std::optional<QString> text(const char *value)
{
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

// The message of a failed request; none when it succeeded.
std::optional<QString> failureOf(QCoro::Task<Json> task)
{
    try {
        runTask(std::move(task));
    } catch (...) {
        return userModelErrorMessage(std::current_exception()).value_or(QStringLiteral("<none>"));
    }
    return std::nullopt;
}

// One request and the record it must leave at the demo service. The fields up to resend are the
// input, apart from the label; those from path on are expected in the record, where resend is
// checked as well.
struct SentCase {
    // The label becomes part of the test's name in all the tables here, so it may hold only
    // letters, digits and underscores and has to be unique within its table.
    const char *label;
    const char *mode; // API mode; nullptr: the current one
    const char *flow;
    const char *type; // nullptr: worked out
    const char *name;
    bool resend;
    const char *path;
    const char *sentName;
    const char *sentType;
    const char *original; // nullptr: not sent
};

// One request that must fail before it is sent. The name is a QString so that a row can build it,
// as the one with 33 letters does. The texts decide which key of the list can win.
struct CheckCase {
    const char *label;
    const char *flow;
    const char *type;
    QString name;
    Texts texts;
    QString expected;
};

struct ReasonCase {
    const char *label;
    const char *reason;
    const char *flow;
    const char *type;
    Texts texts;
    const char *expected;
};

// One reply and the texts of the dialog that reports a sent code. An empty message means that no
// dialog may be made; the title is still checked through codeSentTitle.
struct SentTextCase {
    const char *label;
    const char *method;
    const char *flow;
    Json reply;
    Texts texts;
    const char *message;
    const char *title;
};

// One title of the dialog for a failed request. Flow stands before method here, the reverse of
// SentTextCase, so take care when copying rows between the two tables.
struct FailedTitleCase {
    const char *label;
    const char *flow;
    const char *method;
    Texts texts;
    const char *expected;
};

} // namespace verificationcodes_test

using namespace verificationcodes_test;

// Base of the tests here. The picture store is reached through a free function and outlives a
// single test, so it is cleared on both sides: before, so that counts start from zero, and after,
// so that no picture reaches a later test.
class VerificationCodesTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        captchaImages().clear();
    }
    void TearDown() override
    {
        captchaImages().clear();
        // The base is torn down last, mirroring SetUp, where it comes first.
        AccountFixture::TearDown();
    }

    // Gives access to the service's side of the exchange. Tests use it to read which requests
    // arrived and to queue refusals, so they check what was received and not what the client meant
    // to send.
    demo::DemoCodes &codes() { return demo::DemoCodes::of(m_demo); }

    // Runs a request to its end and returns what failureOf makes of it, so nullopt means that the
    // service accepted it. A type of nullopt is passed on as such.
    std::optional<QString> request(const QString &flow, std::optional<QString> type,
                                   const QString &name, bool resend = false)
    {
        return failureOf(requestVerificationCode(*m_client, flow, std::move(type), name, resend));
    }
};

// The parameter is added in a subclass, here and for the other tables, so that
// VerificationCodesTest itself stays usable with TEST_F, which takes no parameter.
class VerificationCodeRequest : public VerificationCodesTest,
                                public ::testing::WithParamInterface<SentCase> {};

TEST_P(VerificationCodeRequest, SendsTheNameTypeAndOriginalAsTheRulesSay)
{
    const SentCase &c = GetParam();
    if (c.mode)
        m_client->hostState().apiMode = QString::fromLatin1(c.mode);
    // The result is dropped on purpose: a request stopped by a check shows up as a missing record
    // in the next line, which also has to end the test before first() is called on an empty list.
    request(QString::fromLatin1(c.flow), text(c.type), QString::fromUtf8(c.name), c.resend);
    ASSERT_EQ(codes().requests().size(), 1);
    const QJsonObject sent = codes().requests().first();
    EXPECT_EQ(sent.value(QStringLiteral("path")).toString(), QString::fromLatin1(c.path));
    EXPECT_EQ(sent.value(QStringLiteral("name")).toString(), QString::fromUtf8(c.sentName));
    EXPECT_EQ(sent.value(QStringLiteral("type")).toString(), QString::fromLatin1(c.sentType));
    const QJsonValue resend = sent.value(QStringLiteral("resend"));
    // The flag may arrive as a boolean or as the string "true", and both count as set. A missing
    // field is neither, so it reads as false and satisfies the rows that ask for no resend.
    EXPECT_EQ(resend.isBool() ? resend.toBool() : resend.toString() == QLatin1String("true"),
              c.resend);
    // Without an original the field has to be absent altogether; an empty string in its place
    // would fail.
    if (c.original)
        EXPECT_EQ(sent.value(QStringLiteral("original_username")).toString(),
                  QString::fromUtf8(c.original));
    else
        EXPECT_FALSE(sent.contains(QStringLiteral("original_username")));
}

// Only pass_set adds the prefix: 13800138000 is sent as 8613800138000, with the typed form as the
// original. "+86 138 0013 8000" ends in the same number, while its original keeps the plus and the
// spaces. The same kind of number under register is recognised as a phone but sent unchanged. A
// flow other than pass_set, such as "change", takes the sign-up path. Names of 6 and of 32
// characters (26 letters and 6 digits) are the inclusive limits. API mode "1" changes the paths,
// not the prefix rule.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerificationCodeRequest,
    ::testing::Values(
        SentCase{"PassSetMobileGetsThePrefix", nullptr, "pass_set", nullptr, "13800138000", false,
                 "/api/v3/send_verification/password_reset", "8613800138000", "phone",
                 "13800138000"},
        SentCase{"PassSetTypedWithPlusAndSpaces", nullptr, "pass_set", nullptr, "+86 138 0013 8000",
                 false, "/api/v3/send_verification/password_reset", "8613800138000", "phone",
                 "+86 138 0013 8000"},
        SentCase{"PassSetEmailHasNoOriginal", nullptr, "pass_set", nullptr, "alice@example.com",
                 false, "/api/v3/send_verification/password_reset", "alice@example.com", "email",
                 nullptr},
        SentCase{"PassSetUsername", nullptr, "pass_set", nullptr, "sam_the_user", false,
                 "/api/v3/send_verification/password_reset", "sam_the_user", "username", nullptr},
        SentCase{"RegisterKeepsAPhoneAsGiven", nullptr, "register", "phone", "8613900139000", false,
                 "/api/v3/send_verification/signup", "8613900139000", "phone", nullptr},
        SentCase{"RegisterWorksOutAPhoneWithoutPrefixing", nullptr, "register", nullptr,
                 "13900139000", false, "/api/v3/send_verification/signup", "13900139000", "phone",
                 nullptr},
        SentCase{"AnotherFlowSignsUp", nullptr, "change", "email", "bob@example.com", false,
                 "/api/v3/send_verification/signup", "bob@example.com", "email", nullptr},
        SentCase{"ResendAsked", nullptr, "register", "username", "new_user1", true,
                 "/api/v3/send_verification/signup", "new_user1", "username", nullptr},
        SentCase{"SixCharactersPass", nullptr, "register", "username", "abcdef", false,
                 "/api/v3/send_verification/signup", "abcdef", "username", nullptr},
        SentCase{"ThirtyTwoCharactersPass", nullptr, "register", "username",
                 "abcdefghijklmnopqrstuvwxyz012345", false, "/api/v3/send_verification/signup",
                 "abcdefghijklmnopqrstuvwxyz012345", "username", nullptr},
        SentCase{"LegacySignUp", "1", "register", "email", "bob@example.com", false,
                 "/light/email/verifywithapp/v2", "bob@example.com", "email", nullptr},
        SentCase{"LegacyPasswordReset", "1", "pass_set", nullptr, "13800138000", false,
                 "/light/email/verifywithappchange/v2", "8613800138000", "phone", "13800138000"}),
    [](const auto &info) { return std::string(info.param.label); });

class VerificationCodeChecks : public VerificationCodesTest,
                               public ::testing::WithParamInterface<CheckCase> {};

TEST_P(VerificationCodeChecks, RefuseBeforeAnythingIsSent)
{
    const CheckCase &c = GetParam();
    useOnlyTexts(c.texts);
    const auto failure = request(QString::fromLatin1(c.flow), text(c.type), c.name);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, c.expected);
    // No record at the service proves that the refusal came from the local checks and not from a
    // reply.
    EXPECT_TRUE(codes().requests().isEmpty());
}

// Keys are tried from flow to type to general: for an empty name under register and email,
// register_account_invalid beats email_invalid. If none has a text, the last key itself is the
// message, as "account_invalid" shows. An empty name without a type uses the username keys.
// "abc#defg" has 8 characters, so only the character can be at fault. 5 and 33 characters lie just
// outside the limits of 6 and 32, and "123" is too short even with 86 in front, which makes 5.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerificationCodeChecks,
    ::testing::Values(CheckCase{"EmptyNameTypeLevelText",
                                "register",
                                nullptr,
                                QString(),
                                {{"username_invalid", "T"}, {"account_invalid", "G"}},
                                QStringLiteral("T")},
                      CheckCase{"EmptyNameFlowFirst",
                                "register",
                                "email",
                                QString(),
                                {{"register_account_invalid", "F"}, {"email_invalid", "T"}},
                                QStringLiteral("F")},
                      CheckCase{"EmptyNameWithoutTextsGivesTheLastKey",
                                "pass_set",
                                "email",
                                QString(),
                                {},
                                QStringLiteral("account_invalid")},
                      CheckCase{"EmailTypeWithoutAnAddress",
                                "register",
                                "email",
                                QStringLiteral("not-an-address"),
                                {{"email_invalid", "T"}, {"account_invalid", "G"}},
                                QStringLiteral("T")},
                      CheckCase{"InvalidCharacter",
                                "register",
                                "username",
                                QStringLiteral("abc#defg"),
                                {{"invalid_character", "X"}, {"account_invalid", "G"}},
                                QStringLiteral("X")},
                      CheckCase{"FiveCharacters",
                                "register",
                                "username",
                                QStringLiteral("abcde"),
                                {{"username_invalid_length", "T"}, {"account_invalid_length", "G"}},
                                QStringLiteral("T")},
                      CheckCase{"ThirtyThreeCharacters",
                                "pass_set",
                                nullptr,
                                QString(33, QLatin1Char('a')),
                                {{"pass_set_account_invalid_length", "F"},
                                 {"account_invalid_length", "G"}},
                                QStringLiteral("F")},
                      CheckCase{"ShortPhoneOnlyCountedWithItsPrefix",
                                "pass_set",
                                nullptr,
                                QStringLiteral("123"),
                                {{"account_invalid_length", "G"}},
                                QStringLiteral("G")}),
    [](const auto &info) { return std::string(info.param.label); });

class VerificationCodeRefusals : public VerificationCodesTest,
                                 public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(VerificationCodeRefusals, MapTheReasonToTheFirstTranslatedKey)
{
    const ReasonCase &c = GetParam();
    useOnlyTexts(c.texts);
    // The refusal has to be queued before the request runs. It names no account, because the name
    // is chosen only below.
    codes().refuseNext(QString(), QString::fromLatin1(c.reason));
    // The name has to suit the row's type, or the local checks would refuse it and the service's
    // reason would never be reached.
    const QString name = QString::fromLatin1(c.type) == QLatin1String("email")
                             ? QStringLiteral("bob@example.com")
                             : QStringLiteral("8613900139000");
    const auto failure = request(QString::fromLatin1(c.flow), text(c.type), name);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, QString::fromUtf8(c.expected));
    // One recorded request shows that the message was made from the service's reply and not by a
    // check before sending.
    EXPECT_EQ(codes().requests().size(), 1);
}

// The reason is matched as spelled: "already exsited" goes through the key list, while "already
// existed" is shown as it came, even though account_exist has a text. "not found phone" ends at
// account_not_found like the plain "not found", but "not found contact" has keys of its own. For
// "not active user" account_inactive comes first, even before the flow's own not_accepted key, and
// account_not_accepted is the last resort. "over limit" is passed through untouched so that
// callers can recognise it, and an empty reason yields no message.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerificationCodeRefusals,
    ::testing::Values(
        ReasonCase{"ExistFlowFirst",
                   "already exsited",
                   "register",
                   "email",
                   {{"register_account_exist", "F"}, {"email_exist", "T"}, {"account_exist", "G"}},
                   "F"},
        ReasonCase{"ExistTypeNext",
                   "already exsited",
                   "register",
                   "email",
                   {{"email_exist", "T"}, {"account_exist", "G"}},
                   "T"},
        ReasonCase{"AnotherSpellingIsShownAsSent",
                   "already existed",
                   "register",
                   "email",
                   {{"account_exist", "G"}},
                   "already existed"},
        ReasonCase{"NotFoundOfAType",
                   "not found phone",
                   "pass_set",
                   "phone",
                   {{"account_not_found", "G"}},
                   "G"},
        ReasonCase{
            "NotFoundWithoutTexts", "not found", "pass_set", "email", {}, "account_not_found"},
        ReasonCase{"NotFoundContact",
                   "not found contact",
                   "pass_set",
                   "phone",
                   {{"phone_contact_not_found", "T"}, {"account_contact_not_found", "G"}},
                   "T"},
        ReasonCase{"InactiveBeforeNotAccepted",
                   "not active user",
                   "pass_set",
                   "phone",
                   {{"account_inactive", "I"}, {"pass_set_account_not_accepted", "N"}},
                   "I"},
        ReasonCase{"InactiveFallsToNotAccepted",
                   "not active user",
                   "pass_set",
                   "phone",
                   {{"account_not_accepted", "N"}},
                   "N"},
        ReasonCase{"InactiveWithoutTexts",
                   "not active user",
                   "pass_set",
                   "phone",
                   {},
                   "account_not_accepted"},
        ReasonCase{"InvalidContact",
                   "invalid phone",
                   "register",
                   "phone",
                   {{"phone_not_accepted", "T"}, {"account_not_accepted", "G"}},
                   "T"},
        ReasonCase{
            "SmsTimeout",
            "sms server timeout",
            "register",
            "phone",
            {{"phone_verification_server_timeout", "T"}, {"verification_server_timeout", "G"}},
            "T"},
        ReasonCase{"Timeout", "timeout", "register", "email", {}, "verification_server_timeout"},
        ReasonCase{"OverLimitIsLeftToThePages",
                   "over limit",
                   "register",
                   "email",
                   {{"account_exist", "G"}},
                   "over limit"},
        ReasonCase{"NoReasonHasNoMessage", "", "register", "email", {}, "<none>"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(VerificationCodesTest, ASecondPictureReplacesTheFirstAndAFailureKeepsIt)
{
    UserModel model;
    runTask(model.whenReady());
    // The spy is attached only after the model is ready, so that changes during its start are not
    // counted.
    QSignalSpy notified(&model, &corvalen::toolkit::Model::changed);
    // There is one code for each of the two requests that succeed. takeFirst needs a list that
    // isn't empty, so another successful request in this test would need another code here.
    QStringList issued{QStringLiteral("404040"), QStringLiteral("919191")};
    codes().setGenerator([&issued]() { return issued.takeFirst(); });

    const QString name = QStringLiteral("new_user1");
    int done = 0;
    QStringList errors;
    const auto onDone = [&done](const Json &reply) {
        EXPECT_EQ(reply.value("status", ""), "ok");
        ++done;
    };
    // An error without a message is still added, as an empty entry, so the list also counts the
    // failures.
    const auto onError = [&errors](std::exception_ptr e) {
        errors << userModelErrorMessage(e).value_or(QString());
    };
    // The task yields true for the refused request further down as well, so its result doesn't
    // tell success from failure; the callbacks do.
    ASSERT_TRUE(runTask(sendVerificationCode(model, name, QStringLiteral("register"),
                                             QStringLiteral("username"), onDone, onError)));
    ASSERT_EQ(done, 1);
    // Pictures are stored under the name the code was asked for, as base64 text. The expected
    // value is drawn afresh from the same code, so the comparison ties the stored picture to
    // "404040".
    const QString first = captchaImages().value(name);
    EXPECT_EQ(first,
              QString::fromLatin1(demo::demoCodePicture(QStringLiteral("404040")).toBase64()));
    // Decoding shows that the stored text really is a PNG, which comparing two equal strings would
    // not.
    const QImage picture = QImage::fromData(QByteArray::fromBase64(first.toLatin1()), "PNG");
    EXPECT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), picture.height());

    // The second request uses the same name and sets resend. The entry has to be overwritten, so
    // afterwards the picture for "919191" is there and the store still holds one entry.
    ASSERT_TRUE(runTask(sendVerificationCode(model, name, QStringLiteral("register"),
                                             QStringLiteral("username"), onDone, onError, true)));
    ASSERT_EQ(done, 2);
    EXPECT_EQ(captchaImages().value(name),
              QString::fromLatin1(demo::demoCodePicture(QStringLiteral("919191")).toBase64()));
    EXPECT_EQ(captchaImages().size(), 1);

    codes().refuseNext(name, QStringLiteral("over limit"));
    ASSERT_TRUE(runTask(sendVerificationCode(model, name, QStringLiteral("register"),
                                             QStringLiteral("username"), onDone, onError, true)));
    // The count stays at two and the error list gets its only entry, so the refusal reached
    // onError alone. The picture for "919191" has to survive, since no newer code was issued to
    // replace it.
    EXPECT_EQ(done, 2);
    EXPECT_EQ(errors, QStringList{QStringLiteral("over limit")});
    EXPECT_EQ(captchaImages().value(name),
              QString::fromLatin1(demo::demoCodePicture(QStringLiteral("919191")).toBase64()));
    EXPECT_EQ(notified.count(), 0) << "code requests tell no listener";
}

TEST_F(VerificationCodesTest, AnEmailCodeStoresNoPictureAndAMissingReasonIsTheUnexpectedError)
{
    UserModel model;
    runTask(model.whenReady());
    std::optional<Json> reply;
    QStringList errors;
    const auto onDone = [&reply](const Json &r) { reply = r; };
    const auto onError = [&errors](std::exception_ptr e) {
        errors << userModelErrorMessage(e).value_or(QString());
    };
    const QString name = QStringLiteral("bob@example.com");
    ASSERT_TRUE(runTask(sendVerificationCode(model, name, QStringLiteral("register"),
                                             QStringLiteral("email"), onDone, onError)));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["contact"], name.toStdString());
    // The service did issue a code, so the empty store below means that an email code brings no
    // picture, not that nothing happened.
    EXPECT_FALSE(codes().lastCode(name).isEmpty());
    EXPECT_TRUE(captchaImages().isEmpty());

    codes().refuseNext(name, QString());
    ASSERT_TRUE(runTask(sendVerificationCode(model, name, QStringLiteral("register"),
                                             QStringLiteral("email"), onDone, onError)));
    // The expected text goes through translate as well, so the test holds whatever text is loaded
    // for the key.
    EXPECT_EQ(errors, QStringList{translate(QStringLiteral("unexpected_error"))});
}

TEST_F(VerificationCodesTest, SuggestionsComeAsAListAndAnEmptyReplyAsNone)
{
    const auto names = runTask(requestUsernameSuggestions(*m_client));
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, codes().suggestions());
    // Guards the comparison above, which two empty lists would pass too.
    EXPECT_FALSE(names->isEmpty());

    codes().setSuggestions({});
    const auto none = runTask(requestUsernameSuggestions(*m_client));
    // An empty reply still gives a result, holding an empty list; it must not be mistaken for a
    // missing one.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
}

TEST_F(VerificationCodesTest, ARefusedSuggestionReachesTheFailureCallbackWithItsReason)
{
    UserModel model;
    runTask(model.whenReady());
    // A suggestion request carries no name, so the refusal is tied to its path instead.
    codes().refuseNext(QStringLiteral("/api/v3/username/suggestion"), QStringLiteral("try later"));
    std::optional<QStringList> names;
    QStringList errors;
    ASSERT_TRUE(runTask(fetchUsernameSuggestions(
        model, [&names](const QStringList &n) { names = n; },
        [&errors](std::exception_ptr e) {
            errors << userModelErrorMessage(e).value_or(QString());
        })));
    // The names must stay unset, because a refused request may call only the failure callback.
    EXPECT_FALSE(names);
    EXPECT_EQ(errors, QStringList{QStringLiteral("try later")});

    // The refusal was used up by the first call, so the same request now succeeds and fills the
    // names.
    ASSERT_TRUE(runTask(fetchUsernameSuggestions(
        model, [&names](const QStringList &n) { names = n; },
        [&errors](std::exception_ptr) { errors << QString(); })));
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, codes().suggestions());
}

class VerificationCodeSentTexts : public VerificationCodesTest,
                                  public ::testing::WithParamInterface<SentTextCase> {};

TEST_P(VerificationCodeSentTexts, TakeMethodBeforeFlow)
{
    const SentTextCase &c = GetParam();
    useOnlyTexts(c.texts);
    const QString method = QString::fromLatin1(c.method);
    const QString flow = QString::fromLatin1(c.flow);
    // Message and title are looked up separately, each through its own key list, so they can come
    // from different levels: one row takes the message from method and flow but the title from the
    // flow alone.
    EXPECT_EQ(codeSentMessage(c.reply, method, flow), QString::fromUtf8(c.message));
    EXPECT_EQ(codeSentTitle(method, flow), QString::fromUtf8(c.title));
    // The test owns the returned dialog and has to delete it; the pointer is null when there is no
    // message to show.
    std::unique_ptr<AlertDialogBox> dialog(codeSentDialog(c.reply, method, flow));
    EXPECT_EQ(bool(dialog), *c.message != '\0');
    if (dialog) {
        EXPECT_EQ(dialog->options().message, QString::fromUtf8(c.message));
        EXPECT_EQ(dialog->options().title, QString::fromUtf8(c.title));
    }
}

// Keys run from code_ with method and flow, to method and flow, flow, method and the general one.
// Unlike the refusal messages, a key list without texts gives an empty string and not the last
// key. In the placeholders, the contact type is itself translated: "email" becomes "mailbox"
// through code_send_email_label. If the reply names no type, 8613800138000 is recognised as a
// phone although the method is email. Without a contact the method stands in for the type and the
// contact is left empty, giving "[name|]". A title alone makes no dialog.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerificationCodeSentTexts,
    ::testing::Values(SentTextCase{"MostSpecificFirst",
                                   "email",
                                   "register",
                                   Json::object(),
                                   {{"code_email_register_code_send_success_msg", "1"},
                                    {"email_register_code_send_success_msg", "2"},
                                    {"code_email_register_code_send_success", "t1"},
                                    {"email_register_code_send_success", "t2"}},
                                   "1",
                                   "t1"},
                      SentTextCase{"MethodAndFlowBeforeFlow",
                                   "email",
                                   "register",
                                   Json::object(),
                                   {{"email_register_code_send_success_msg", "2"},
                                    {"register_code_send_success_msg", "3"},
                                    {"register_code_send_success", "t3"},
                                    {"email_code_send_success", "t4"}},
                                   "2",
                                   "t3"},
                      SentTextCase{"FlowBeforeMethod",
                                   "phone",
                                   "pass_set",
                                   Json::object(),
                                   {{"pass_set_code_send_success_msg", "3"},
                                    {"phone_code_send_success_msg", "4"},
                                    {"phone_code_send_success", "t4"},
                                    {"code_send_success", "t5"}},
                                   "3",
                                   "t4"},
                      SentTextCase{"PlaceholdersFromTheReply",
                                   "email",
                                   "register",
                                   Json{{"contact", "bob@example.com"}, {"contact_type", "email"}},
                                   {{"code_send_success_msg", "to {{contact_type}} {{contact}}"},
                                    {"code_send_email_label", "mailbox"}},
                                   "to mailbox bob@example.com",
                                   ""},
                      SentTextCase{"PhoneTypeWorkedOutFromTheContact",
                                   "email",
                                   "register",
                                   Json{{"contact", "8613800138000"}},
                                   {{"code_send_success_msg", "to {{contact_type}} {{contact}}"},
                                    {"phone_number", "mobile"}},
                                   "to mobile 8613800138000",
                                   ""},
                      SentTextCase{"WithoutContactTheMethodIsTheType",
                                   "username",
                                   "register",
                                   Json{{"status", "ok"}},
                                   {{"code_send_success_msg", "[{{contact_type}}|{{contact}}]"},
                                    {"username", "name"}},
                                   "[name|]",
                                   ""},
                      SentTextCase{"NoTextNoDialog",
                                   "email",
                                   "register",
                                   Json::object(),
                                   {{"code_send_success", "t5"}},
                                   "",
                                   "t5"}),
    [](const auto &info) { return std::string(info.param.label); });

class VerificationCodeFailedTitles : public VerificationCodesTest,
                                     public ::testing::WithParamInterface<FailedTitleCase> {};

TEST_P(VerificationCodeFailedTitles, TakeFlowBeforeMethod)
{
    const FailedTitleCase &c = GetParam();
    useOnlyTexts(c.texts);
    const QString flow = QString::fromLatin1(c.flow);
    const QString method = QString::fromLatin1(c.method);
    std::unique_ptr<AlertDialogBox> dialog(codeSendFailedDialog(
        std::make_exception_ptr(UserModelError(QStringLiteral("why"))), flow, method));
    // The dialog is used without a null check because, unlike the one for a sent code, it is
    // expected in all rows, even the one without texts.
    EXPECT_EQ(dialog->options().title, QString::fromUtf8(c.expected));
    // The message comes from the error itself and does not depend on the row's texts.
    EXPECT_EQ(dialog->options().message, QStringLiteral("why"));
    EXPECT_NE(dialog->options().header, nullptr);
}

// Flow leads here: register_email_code_send_failed wins over email_register_code_send_failed,
// whose "x" must not appear, and the flow's key comes before the method's. This reverses the
// method and flow order of the keys for a sent code. With no texts, the title is the last key
// itself.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerificationCodeFailedTitles,
    ::testing::Values(
        FailedTitleCase{
            "FlowAndMethod",
            "register",
            "email",
            {{"register_email_code_send_failed", "1"}, {"email_register_code_send_failed", "x"}},
            "1"},
        FailedTitleCase{"FlowBeforeMethod",
                        "register",
                        "email",
                        {{"register_code_send_failed", "2"}, {"email_code_send_failed", "3"}},
                        "2"},
        FailedTitleCase{"MethodBeforeGeneral",
                        "pass_set",
                        "phone",
                        {{"phone_code_send_failed", "3"}, {"code_send_failed", "4"}},
                        "3"},
        FailedTitleCase{"NoneGivesTheLastKey", "pass_set", "phone", {}, "code_send_failed"}),
    [](const auto &info) { return std::string(info.param.label); });
