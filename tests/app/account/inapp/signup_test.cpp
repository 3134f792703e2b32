// Sign-up and password set against the demo service: the parameters in their order, the
// local checks that send nothing, the refusal reasons, the sign-in that ends both flows
// and the failure once the service accepted but the sign-in did not follow.
#include <QJsonDocument>
#include <QJsonObject>

#include "app/account/state/signup.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/service/countrystate.h"
#include "tests/app/account/accountfixture.h"
#include "tools/demo-service/codes.h"
#include "tools/demo-service/credentials.h"
#include "tools/demo-service/signup.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace signup_test {

// Acts as a filter only: the order in here does not matter, but a member missing from the list is
// dropped by sentKeys() and would go unnoticed in the order checks. A new parameter of either flow
// has to be added here too.
const QStringList kSignUpKeys{QStringLiteral("name"),
                              QStringLiteral("password"),
                              QStringLiteral("invitation_code"),
                              QStringLiteral("src"),
                              QStringLiteral("code"),
                              QStringLiteral("type"),
                              QStringLiteral("signupChannel"),
                              QStringLiteral("country_code"),
                              QStringLiteral("newsletter"),
                              QStringLiteral("original_username")};

// The members of a sent body that the flows set, in the order they were sent.
QStringList sentKeys(const Json &body)
{
    QStringList keys;
    // Relies on Json keeping the order of insertion. The expected lists are not alphabetical, so a
    // type that sorts its keys would fail them.
    for (const auto &[key, value] : body.items())
        if (kSignUpKeys.contains(QString::fromStdString(key)))
            keys << QString::fromStdString(key);
    return keys;
}

// What the two handlers of one flow left behind. `callbacks` counts both together, so 1 means that
// exactly one of them ran, once, and 0 that the flow ended without reporting.
struct Outcome {
    std::optional<UserRecord> record;
    std::exception_ptr error;
    int callbacks = 0;
};

QString signUpMessageOf(std::exception_ptr error)
{
    return userModelErrorMessage(error).value_or(QStringLiteral("<none>"));
}

void useTranslations(const char *json)
{
    // Drops what was loaded before, so that a refusal can only be worded with the keys in `json`.
    TranslationStore::shared().resetForTesting();
    TranslationStore::shared().mergeAssetTranslations(QStringLiteral("en"), QByteArray(json));
}

} // namespace signup_test

using namespace signup_test;

class SignUpFlow : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        model = std::make_unique<UserModel>();
        runTask(model->whenReady());
    }
    void TearDown() override
    {
        model.reset();
        AccountFixture::TearDown();
    }

    demo::DemoSignUps &signUps() { return demo::DemoSignUps::of(m_demo); }
    // Makes the demo service know a code for this name. A code it did not issue is refused, as the
    // rows of SignUpChecks that reach it show.
    QString issueCode(const QString &name) { return demo::DemoCodes::of(m_demo).issue(name); }

    Outcome runSignUp(QString type, std::optional<QString> channel, QString code, QString referral,
                      bool newsletter, QString password, std::optional<QString> name)
    {
        // Both handlers write into this local by reference, so they have to run before runTask()
        // returns.
        Outcome out;
        UserModelErrorHandler onError = [&out](std::exception_ptr e) {
            out.error = e;
            ++out.callbacks;
        };
        std::function<void(const UserRecord &)> onSuccess = [&out](const UserRecord &r) {
            out.record = r;
            ++out.callbacks;
        };
        // Checks only that the flow came to its end: it is expected to hold for refused sign-ups
        // and for a busy model too, so success must be read from `out`.
        EXPECT_TRUE(runTask(signUp(*model, std::move(type), std::move(channel), std::move(code),
                                   std::move(onError), std::move(referral), newsletter,
                                   std::move(password), std::move(onSuccess), std::move(name))));
        return out;
    }

    // The code, the password and the contact are all plain strings, so a swapped pair would
    // compile unnoticed. setPassword() takes them in this order, with the error handler after the
    // code and the success handler after the password.
    Outcome runPasswordSet(QString code, QString password, QString contact)
    {
        Outcome out;
        UserModelErrorHandler onError = [&out](std::exception_ptr e) {
            out.error = e;
            ++out.callbacks;
        };
        std::function<void(const UserRecord &)> onSuccess = [&out](const UserRecord &r) {
            out.record = r;
            ++out.callbacks;
        };
        EXPECT_TRUE(
            runTask(setPassword(*model, std::move(code), std::move(onError), std::move(password),
                                std::move(onSuccess), std::move(contact))));
        return out;
    }

    Json lastBody(const char *path)
    {
        // Goes back from the newest request, so the result is the last body sent to this path even
        // when others followed. With none there, the test is marked as failed and the caller gets
        // an empty object.
        for (qsizetype i = signUps().requests().size() - 1; i >= 0; --i)
            if (signUps().requests()[i].path == QLatin1String(path))
                return Json::parse(signUps().requests()[i].body.toStdString());
        ADD_FAILURE() << "nothing sent to " << path;
        return Json::object();
    }

    std::unique_ptr<UserModel> model;
};

// ---- parameters ----------------------------------------------------------------------

struct ParamsRow {
    const char *name;
    const char *referral;
    bool newsletter;
    // Without a value the app's own channel is sent, which the test sets to "store-channel".
    std::optional<QString> channel;
    // The source is sent up to 200 characters: of 250 the first 200 are expected, while 8 go out
    // whole.
    int sourceLength;
};

class SignUpParameters : public SignUpFlow, public ::testing::WithParamInterface<ParamsRow> {};

TEST_P(SignUpParameters, SendsTheMembersInOrderAndEndsSignedIn)
{
    const ParamsRow &row = GetParam();
    const QString source = QString(row.sourceLength, QLatin1Char('s'));
    // The flow reads the source, the channel and the country from the app's state and does not get
    // them as arguments, so they have to be set first.
    setAppSource(source);
    setAppChannel(QStringLiteral("store-channel"));
    countryState().setDetectedCountry(QStringLiteral("DE"));
    const QString name = QStringLiteral("newcomer@example.com");
    const QString code = issueCode(name);
    // Alice's name serves as the referral code. Making sure that she exists keeps the refusal of
    // an unknown referrer out of the result.
    if (QString::fromLatin1(row.referral) == QLatin1String(demo::kDemoAliceName)) {
        ASSERT_TRUE(demo::DemoCredentials::of(m_demo).findAccount(
            QString::fromLatin1(demo::kDemoAliceName), QString()));
    }

    const Outcome out =
        runSignUp(QStringLiteral("email"), row.channel, code, QString::fromLatin1(row.referral),
                  row.newsletter, QStringLiteral("secret-pass"), name);
    ASSERT_FALSE(out.error) << signUpMessageOf(out.error).toStdString();
    ASSERT_EQ(out.callbacks, 1);

    const Json body = lastBody("/api/v3/user/signup");
    QStringList expected{QStringLiteral("name"), QStringLiteral("password")};
    // An empty referral leaves invitation_code out altogether instead of sending an empty member;
    // newsletter is likewise left out when it is false.
    if (*row.referral)
        expected << QStringLiteral("invitation_code");
    expected << QStringLiteral("src") << QStringLiteral("code") << QStringLiteral("type")
             << QStringLiteral("signupChannel") << QStringLiteral("country_code");
    if (row.newsletter)
        expected << QStringLiteral("newsletter");
    EXPECT_EQ(sentKeys(body), expected);
    EXPECT_EQ(body["src"], source.left(200).toStdString());
    EXPECT_EQ(body["signupChannel"],
              row.channel.value_or(QStringLiteral("store-channel")).toStdString());
    EXPECT_EQ(body["country_code"], "DE");
    EXPECT_EQ(body["type"], "email");
    if (row.newsletter) {
        // The flag has to go out as the number 1 and not as true; a JSON boolean is no integer to
        // this check.
        EXPECT_TRUE(body["newsletter"].is_number_integer());
        EXPECT_EQ(body["newsletter"], 1);
    }

    ASSERT_TRUE(out.record);
    EXPECT_TRUE(isSignedIn(*model));
    // The sign-up ends in a sign-in, so the record handed to the callback and the model's user
    // must belong to the same session, with one token.
    EXPECT_EQ(model->user()->token, out.record->token);
    EXPECT_TRUE(model->isNewUser());
    EXPECT_FALSE(model->busy());
}

INSTANTIATE_TEST_SUITE_P(Rows, SignUpParameters,
                         ::testing::Values(ParamsRow{"plain", "", false, std::nullopt, 8},
                                           ParamsRow{"newsletter_referral_channel",
                                                     demo::kDemoAliceName, true,
                                                     QStringLiteral("page-channel"), 8},
                                           ParamsRow{"long_source", "", true, std::nullopt, 250}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- local checks ----------------------------------------------------------------------

struct CheckRow {
    const char *name;
    int nameLength; // of an e-mail-free username
    int passwordLength;
    const char *code;
    const char *referral;
    const char *messageKeys; // "|" between keys; nullptr: the request is sent
};

class SignUpChecks : public SignUpFlow, public ::testing::WithParamInterface<CheckRow> {};

TEST_P(SignUpChecks, RefuseBeforeSending)
{
    const CheckRow &row = GetParam();
    const QString name(row.nameLength, QLatin1Char('n'));
    const Outcome out = runSignUp(QStringLiteral("username"), std::nullopt,
                                  QString::fromLatin1(row.code), QString::fromLatin1(row.referral),
                                  false, QString(row.passwordLength, QLatin1Char('p')), name);
    // Every row ends in an error, the valid ones too, because "1234" was never issued for the
    // name. What differs is where the refusal comes from.
    ASSERT_EQ(out.callbacks, 1);
    ASSERT_TRUE(out.error);
    // The message alone is not enough: code_with_letter is refused locally with the same
    // verification_code_invalid text that the service's refusal of "1234" gets, and only the count
    // of 0 or 1 requests tells them apart.
    const qsizetype sent = signUps().requests().size();
    if (row.messageKeys) {
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(signUpMessageOf(out.error),
                  translateFirst(QString::fromLatin1(row.messageKeys).split(QLatin1Char('|'))));
    } else {
        EXPECT_EQ(sent, 1) << "a valid sign-up reaches the service (its code is unknown there)";
        EXPECT_EQ(signUpMessageOf(out.error),
                  translate(QStringLiteral("verification_code_invalid")));
    }
    // Whether refused locally or by the service, the flow has to free the model again, or the next
    // one would not run.
    EXPECT_FALSE(model->busy());
}

// The limits are inclusive: 6 and 32 pass, 5 and 33 do not, for the name and the password alike.
// An empty name is reported as a missing field and not as a wrong length, and an empty code
// likewise not as an invalid one, so the required-field check has to come before the others.
INSTANTIATE_TEST_SUITE_P(
    Rows, SignUpChecks,
    ::testing::Values(
        CheckRow{"name_5", 5, 8, "1234", "",
                 "register_account_invalid_length|username_invalid_length|account_invalid_length"},
        CheckRow{"name_6", 6, 8, "1234", "", nullptr},
        CheckRow{"name_32", 32, 8, "1234", "", nullptr},
        CheckRow{"name_33", 33, 8, "1234", "",
                 "register_account_invalid_length|username_invalid_length|account_invalid_length"},
        CheckRow{"password_5", 8, 5, "1234", "", "pass_invalid_length"},
        CheckRow{"password_6", 8, 6, "1234", "", nullptr},
        CheckRow{"password_32", 8, 32, "1234", "", nullptr},
        CheckRow{"password_33", 8, 33, "1234", "", "pass_invalid_length"},
        CheckRow{"code_with_letter", 8, 8, "12a4", "", "verification_code_invalid"},
        CheckRow{"referral_hash", 8, 8, "1234", "ab#c", "invalid_character"},
        CheckRow{"empty_code", 8, 8, "", "", "register_required_fields"},
        CheckRow{"empty_name", 0, 8, "1234", "", "register_required_fields"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SignUpFlow, NothingRunsWhileTheModelIsBusy)
{
    // Stands for another flow in progress. Neither handler is called, so a caller must not wait
    // for one, and the flag set by the other flow is left alone.
    model->setBusy(true);
    const Outcome out =
        runSignUp(QStringLiteral("email"), std::nullopt, QStringLiteral("1234"), QString(), false,
                  QStringLiteral("secret-pass"), QStringLiteral("someone@example.com"));
    EXPECT_EQ(out.callbacks, 0);
    EXPECT_TRUE(signUps().requests().isEmpty());
    EXPECT_TRUE(model->busy());
}

// ---- refusal reasons -------------------------------------------------------------------

struct SignUpReasonRow {
    const char *name;
    // Picks the flow, because the same reason can lead to different keys: "not active user" falls
    // back to register_account_exist in a sign-up and to pass_set_account_not_found in a password
    // set.
    bool passwordSet;
    const char *reason;
    const char *translations; // the only texts the app has
    const char *expected;     // a key of `translations`, else the literal message
};

class RefusalReasons : public SignUpFlow, public ::testing::WithParamInterface<SignUpReasonRow> {};

TEST_P(RefusalReasons, MapToTheFirstTranslatedKey)
{
    const SignUpReasonRow &row = GetParam();
    useTranslations(row.translations);
    // The refusal is queued before the flow starts. Its reason is scripted, so the code "123456"
    // does not have to be issued.
    signUps().refuseNext(QString::fromLatin1(row.reason));
    const Outcome out =
        row.passwordSet ? runPasswordSet(QStringLiteral("123456"), QStringLiteral("secret-pass"),
                                         QStringLiteral("alice@example.com"))
                        : runSignUp(QStringLiteral("email"), std::nullopt, QStringLiteral("123456"),
                                    QString(), false, QStringLiteral("secret-pass"),
                                    QStringLiteral("someone@example.com"));
    ASSERT_TRUE(out.error);
    EXPECT_FALSE(isAcceptedSignInFailure(out.error));
    // translateFirst() gives back a key that has no translation as it is, so a row can expect
    // either a key or a plain reason such as "service on fire".
    EXPECT_EQ(signUpMessageOf(out.error), translateFirst({QString::fromLatin1(row.expected)}));
    EXPECT_FALSE(isSignedIn(*model));
}

// Reasons are compared as spelled: "already exsited" is known, while "already existed" is not and
// is shown unchanged. exist_typed shows email_exist winning over account_exist. In
// inactive_falls_to_exist there is no account_inactive text, so the keys for an existing account
// are tried, register_account_exist before account_exist. The last row has the matching text and
// still expects the bare reason, since the password set does not translate "expired code" as the
// sign-up does.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusalReasons,
    ::testing::Values(
        SignUpReasonRow{"exist_general", false, "already exsited", R"({"account_exist": "Taken"})",
                        "account_exist"},
        SignUpReasonRow{"exist_typed", false, "already exsited",
                        R"({"account_exist": "Taken", "email_exist": "Mail taken"})",
                        "email_exist"},
        SignUpReasonRow{"exist_other_spelling", false, "already existed",
                        R"({"account_exist": "Taken"})", "already existed"},
        SignUpReasonRow{"inactive_falls_to_exist", false, "not active user",
                        R"({"register_account_exist": "Exists", "account_exist": "Taken"})",
                        "register_account_exist"},
        SignUpReasonRow{"inactive", false, "not active user",
                        R"({"account_inactive": "Dormant", "account_exist": "Taken"})",
                        "account_inactive"},
        SignUpReasonRow{"source", false, "not found source",
                        R"({"referral_code_invalid": "Bad referral"})", "referral_code_invalid"},
        SignUpReasonRow{"code", false, "invalid code",
                        R"({"verification_code_invalid": "Bad code"})",
                        "verification_code_invalid"},
        SignUpReasonRow{"expired", false, "expired code",
                        R"({"verification_code_expired": "Old code"})",
                        "verification_code_expired"},
        SignUpReasonRow{"users", false, "over limit users",
                        R"({"device_registration_limit_reached": "Too many"})",
                        "device_registration_limit_reached"},
        SignUpReasonRow{"unknown", false, "service on fire", R"({})", "service on fire"},
        SignUpReasonRow{"set_not_found", true, "not found email",
                        R"({"email_not_found": "No mail", "account_not_found": "No"})",
                        "email_not_found"},
        SignUpReasonRow{"set_inactive_falls_to_not_found", true, "not active user",
                        R"({"pass_set_account_not_found": "Nobody"})",
                        "pass_set_account_not_found"},
        SignUpReasonRow{"set_code", true, "invalid code",
                        R"({"verification_code_invalid": "Bad code"})",
                        "verification_code_invalid"},
        SignUpReasonRow{"set_expired_untranslated", true, "expired code",
                        R"({"verification_code_expired": "Old code"})", "expired code"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SignUpFlow, ARefusalWithoutReasonShowsTheUnexpectedText)
{
    // Without a reason there is nothing to show, so the sign-up falls back to a general text. The
    // sign-in differs: its refusal without a reason carries no message.
    signUps().refuseNext(QString());
    const Outcome out =
        runSignUp(QStringLiteral("email"), std::nullopt, QStringLiteral("123456"), QString(), false,
                  QStringLiteral("secret-pass"), QStringLiteral("someone@example.com"));
    EXPECT_EQ(signUpMessageOf(out.error), translate(QStringLiteral("unexpected_error")));
}

TEST_F(SignUpFlow, AnExistingAccountIsRefusedByTheService)
{
    const QString name = QStringLiteral("alice@example.com");
    // The code is properly issued for alice, so that the refusal is about the existing account and
    // not about the code.
    const Outcome out = runSignUp(QStringLiteral("email"), std::nullopt, issueCode(name), QString(),
                                  false, QStringLiteral("secret-pass"), name);
    EXPECT_EQ(signUpMessageOf(out.error),
              translateFirst({QStringLiteral("register_account_exist"),
                              QStringLiteral("email_exist"), QStringLiteral("account_exist")}));
}

// ---- accepted, then the sign-in fails --------------------------------------------------

TEST_F(SignUpFlow, AnAcceptedSignUpWhoseSignInFailsSaysSo)
{
    const QString name = QStringLiteral("ghost_user");
    // The service accepts without creating ghost_user, so the sign-in that follows has no account
    // to find. This reaches the failure between the two requests.
    signUps().acceptNextWithoutAccount();
    const Outcome out = runSignUp(QStringLiteral("username"), std::nullopt, issueCode(name),
                                  QString(), false, QStringLiteral("secret-pass"), name);
    ASSERT_EQ(out.callbacks, 1);
    ASSERT_TRUE(out.error);
    // Tells the caller that the sign-up itself went through, in contrast to the refusals above,
    // where the same check is false.
    EXPECT_TRUE(isAcceptedSignInFailure(out.error));
    EXPECT_FALSE(signUpMessageOf(out.error).isEmpty());
    EXPECT_FALSE(isSignedIn(*model));
    EXPECT_FALSE(model->busy());
}

// ---- password set ----------------------------------------------------------------------

struct PassSetRow {
    const char *name;
    const char *contact;
    const char *sentName;
    const char *type;
    // True where the contact is rewritten for sending; original_username then carries the typed
    // form.
    bool original;
};

class PasswordSetRequest : public SignUpFlow, public ::testing::WithParamInterface<PassSetRow> {};

TEST_P(PasswordSetRequest, SendsTheAccountAsTheServiceKnowsIt)
{
    const PassSetRow &row = GetParam();
    const QString sentName = QString::fromLatin1(row.sentName);
    // Adds only an account the demo service does not have yet, with a password that differs from
    // the new one, so that the final check can see the change.
    if (!demo::DemoCredentials::of(m_demo).findAccount(sentName, QString()))
        demo::DemoCredentials::of(m_demo).addAccount(
            {sentName, QString(), QString(), QStringLiteral("old-pass-1")});
    // The code is issued for the name that is sent, not for the typed contact: for 13800138000 the
    // service receives kDemoPhoneAccount, so the code has to be known under that name.
    const Outcome out = runPasswordSet(issueCode(sentName), QStringLiteral("fresh-pass-2"),
                                       QString::fromLatin1(row.contact));
    ASSERT_FALSE(out.error) << signUpMessageOf(out.error).toStdString();
    const Json body = lastBody("/api/v3/user/change");
    QStringList expected{QStringLiteral("name"), QStringLiteral("password"), QStringLiteral("code"),
                         QStringLiteral("type")};
    if (row.original)
        expected << QStringLiteral("original_username");
    EXPECT_EQ(sentKeys(body), expected);
    EXPECT_EQ(body["name"], row.sentName);
    EXPECT_EQ(body["type"], row.type);
    if (row.original) {
        EXPECT_EQ(body["original_username"], row.contact);
    }
    ASSERT_TRUE(out.record);
    EXPECT_TRUE(isSignedIn(*model));
    EXPECT_FALSE(model->isNewUser()) << "a new password is no new account";
    const demo::DemoAccount *account =
        demo::DemoCredentials::of(m_demo).findAccount(sentName, QString());
    ASSERT_TRUE(account);
    // Read back from the service's own account, so a reply that merely reports success is not
    // enough.
    EXPECT_EQ(account->spec.password, QStringLiteral("fresh-pass-2"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PasswordSetRequest,
    ::testing::Values(PassSetRow{"email", "alice@example.com", "alice@example.com", "email", false},
                      PassSetRow{"national_phone", "13800138000", demo::kDemoPhoneAccount, "phone",
                                 true},
                      PassSetRow{"username", "samwise_g", "samwise_g", "username", false}),
    [](const auto &info) { return std::string(info.param.name); });
