// The register page (route "register") in the app against the demo service: the route's
// arguments and the configuration shaping the page, the resend countdown and the picture
// code, signing up and setting a password through the page, the dialogs, the return to the
// page the flow came from, and what reaches the log and analytics files.
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include "app/account/emailautocompletefield.h"
#include "app/account/passwordfield.h"
#include "app/account/phoneinput.h"
#include "app/account/registerpage.h"
#include "app/account/registerroute.h"
#include "app/account/state/usermodel.h"
#include "app/account/verificationcodes.h"
#include "app/content/state/actioncontentseams.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/localization.h"
#include "app/foundation/securestore.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagetour.h"
#include "app/ui/submitbutton.h"
#include "app/ui/touroverlay.h"
#include "platform/analytics/fileanalyticsrecorder.h"
#include "tests/app/connection/connection_env.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/drawn.h"
#include "toolkit/ui/navigator.h"
#include "tools/demo-service/codes.h"
#include "tools/demo-service/credentials.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signup.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;
namespace demo = corvalen::demo;

namespace registerpage_test {

// Builds route arguments from up to three texts. A null pointer leaves its key out altogether,
// which is not the same as an empty text: phoneArgs(nullptr, "86", "CN") yields a map with
// dialCode and isoCode only.
QVariantMap phoneArgs(const char *phone, const char *dial, const char *iso)
{
    QVariantMap args;
    if (phone)
        args.insert(QStringLiteral("phone"), QString::fromLatin1(phone));
    if (dial)
        args.insert(QStringLiteral("dialCode"), QString::fromLatin1(dial));
    if (iso)
        args.insert(QStringLiteral("isoCode"), QString::fromLatin1(iso));
    return args;
}

// A file that cannot be opened reads as empty. A check that some text is absent would then pass
// for the wrong reason, so the caller also has to check that the file has content.
QByteArray registerFileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace registerpage_test

using namespace registerpage_test;

// ---- the phone value of the route --------------------------------------------------------

struct PhoneRow {
    const char *name;
    QVariantMap args;
    // Empty when the arguments hold no usable phone text, as opposed to a value whose dial code
    // alone is missing.
    std::optional<PhoneValue> expected;
};

class RegisterRoutePhone : public ::testing::TestWithParam<PhoneRow> {};

// The conversion is a plain function of the map, so these rows run without an app or a service.
TEST_P(RegisterRoutePhone, BuildsTheValueFromItsTexts)
{
    EXPECT_EQ(phoneNumberFromRouteArgs(GetParam().args), GetParam().expected);
}

// National digits are joined to the dial code: "13800138000" with "86" becomes "+8613800138000"
// and "+86". A full number yields its own dial code and country. The code +1 alone gives US, but a
// country given with it stays, so "6135550123" with "CA" remains Canadian. Without a dial code the
// digits are kept as they are, with no plus sign. A map under "phone" instead of a text gives no
// value.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegisterRoutePhone,
    ::testing::Values(
        PhoneRow{"cn_national", phoneArgs("13800138000", "86", "CN"),
                 PhoneValue{QStringLiteral("+8613800138000"), QStringLiteral("+86"),
                            QStringLiteral("CN")}},
        PhoneRow{"cn_full_number_only", phoneArgs("+8613800138000", nullptr, nullptr),
                 PhoneValue{QStringLiteral("+8613800138000"), QStringLiteral("+86"),
                            QStringLiteral("CN")}},
        PhoneRow{"cn_full_number_with_iso", phoneArgs("+8613800138000", nullptr, "cn"),
                 PhoneValue{QStringLiteral("+8613800138000"), QStringLiteral("+86"),
                            QStringLiteral("CN")}},
        PhoneRow{
            "us_full_number", phoneArgs("+12025550123", nullptr, nullptr),
            PhoneValue{QStringLiteral("+12025550123"), QStringLiteral("+1"), QStringLiteral("US")}},
        PhoneRow{
            "dial_without_country", phoneArgs("2025550123", "+1", nullptr),
            PhoneValue{QStringLiteral("+12025550123"), QStringLiteral("+1"), QStringLiteral("US")}},
        PhoneRow{
            "shared_dial_code_keeps_country", phoneArgs("6135550123", "1", "CA"),
            PhoneValue{QStringLiteral("+16135550123"), QStringLiteral("+1"), QStringLiteral("CA")}},
        PhoneRow{"gb_number", phoneArgs("7911123456", "44", "GB"),
                 PhoneValue{QStringLiteral("+447911123456"), QStringLiteral("+44"),
                            QStringLiteral("GB")}},
        PhoneRow{"national_without_dial", phoneArgs("13800138000", nullptr, "CN"),
                 PhoneValue{QStringLiteral("13800138000"), std::nullopt, QStringLiteral("CN")}},
        PhoneRow{"no_phone", phoneArgs(nullptr, "86", "CN"), std::nullopt},
        PhoneRow{"whole_value_passed_on",
                 QVariantMap{{QStringLiteral("phone"),
                              QVariantMap{{QStringLiteral("phone"), QStringLiteral("+1")}}}},
                 std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the page in the app -----------------------------------------------------------------

class RegisterPageTest : public ConnectionEnv {
protected:
    // The order matters: the configuration file is written before the service starts, and the
    // service listens before its address is read, because port 0 leaves the choice of port to the
    // system.
    void SetUp() override
    {
        ConnectionEnv::SetUp();
        writeConfig({});
        ASSERT_NE(m_demo.listen(0), 0);
        useHost(m_demo.baseUrl());
        // The timings are shared by the whole process. They go back to their defaults before the
        // two shorter values are set, so a value changed by an earlier test cannot leak in.
        registerPageTimings() = RegisterPageTimings{};
        registerPageTimings().captchaDelay = 50ms;
        registerPageTimings().countdownTick = 40ms;
        // The picture map and the recorded action calls also outlive a test. An old entry would
        // satisfy a wait for a new one.
        captchaImages().clear();
        clearActionContentCallsForTesting();
    }
    // The app goes first, while the service and the settings it uses are still there. Only then
    // are the timings, the loggers and the support folder put back, and the base class finishes
    // last.
    void TearDown() override
    {
        ui.reset();
        processEvents();
        registerPageTimings() = RegisterPageTimings{};
        resetAppLoggersForTesting();
        setAppSupportDir(std::nullopt);
        ConnectionEnv::TearDown();
    }

    // Values the demo's configuration gives on top of its own, from the next fetch.
    void writeConfig(const QJsonObject &values)
    {
        // Truncating replaces the earlier values as a whole, so a second call does not add to the
        // first. A failed assertion here leaves only this helper; the test itself runs on.
        QFile file(m_configPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(values).toJson());
    }

    // Starts the app for one brand and waits until the user model is ready. The returned model
    // comes from the running app, so it must not be used once ui is reset.
    UserModel *openApp(const QString &appKey = QStringLiteral("corvalen"))
    {
        ui = std::make_unique<AppRootFixture>(appKey);
        UserModel *users = ui->root->models()->lookup<UserModel>();
        runTask(users->whenReady());
        processEvents();
        return users;
    }

    // Goes to the route and returns the page once it has settled, or null if it never came to the
    // top. Callers assert on the result before using it.
    RegisterPage *openRegister(QVariantMap args)
    {
        goToRoute(navigatorKey().currentContext(), QStringLiteral("register"), std::move(args));
        RegisterPage *page = nullptr;
        EXPECT_TRUE(waitUntil(
            [&]() { return (page = qobject_cast<RegisterPage *>(ui->topPage())) != nullptr; }));
        if (page) {
            // The configuration can change the kind of contact shown, and a picture code may still
            // be loading. Checking or clicking earlier would race with both.
            EXPECT_TRUE(
                waitUntil([&]() { return page->configApplied() && !page->captchaLoading(); }));
        }
        return page;
    }

    // Dialogs are looked for on the root navigator, not among the pages that topPage reports. Each
    // try assigns the cast's result, so after a timeout the caller gets null and not an old
    // pointer.
    AlertDialogBox *waitForDialog()
    {
        AlertDialogBox *dialog = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            auto *route = ui->root->rootNavigator()->currentRoute();
            return route && (dialog = qobject_cast<AlertDialogBox *>(route->page())) != nullptr;
        }));
        return dialog;
    }

    // The demo's page tour would lie over the pictures.
    void skipTour()
    {
        // Without a tour there is nothing to wait for. With one, the overlay must be both gone and
        // deleted before a picture is taken.
        if (TourOverlay *tour = tourAwayFromHome()) {
            tour->skip();
            EXPECT_TRUE(waitUntil([]() { return currentTourOverlay() == nullptr; }));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        processEvents();
    }

    // Presses the main button and waits until the top route is no longer an alert. No route at all
    // counts as closed too.
    void closeDialog(AlertDialogBox *dialog)
    {
        ASSERT_TRUE(dialog && dialog->primaryButton());
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&]() {
            auto *route = ui->root->rootNavigator()->currentRoute();
            return !route || !qobject_cast<AlertDialogBox *>(route->page());
        }));
    }

    // Sends one key event per character instead of setting the text, so the field's own input
    // handling runs as it does for a user. Clearing first replaces whatever the route had filled
    // in.
    void typeInto(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    QString resendLabel(const RegisterPage &page) { return page.resendButton()->text(); }
    // The text a running countdown shows, for example "60" followed directly by the translated
    // unit, with no space added here.
    QString secondsLabel(int seconds)
    {
        return QString::number(seconds) + translate(QStringLiteral("second_unit"));
    }
    // Both accessors reach state kept for this test's own service, so codes and sign-ups from
    // another test are not seen.
    demo::DemoCodes &codes() { return demo::DemoCodes::of(m_demo); }
    demo::DemoSignUps &signUps() { return demo::DemoSignUps::of(m_demo); }

    // The declaration order carries the set-up: the path needs the folder, the service needs the
    // path, and members are initialised from top to bottom. Destruction runs the other way, so the
    // app ends before the service and the folder is removed last.
    QTemporaryDir m_dir;
    QString m_configPath = m_dir.filePath(QStringLiteral("config.json"));
    demo::DemoService m_demo{{QStringLiteral("--config=") + m_configPath}};
    std::unique_ptr<AppRootFixture> ui;
};

// One set of route arguments and what the page must make of it. The flow, the kind of account and
// the code are compared as exact texts.
struct ArgsRow {
    const char *name;
    QVariantMap args;
    const char *flow;
    const char *accountType;
    const char *code;
    bool newsletter;
};

class RegisterPageArgs : public RegisterPageTest, public ::testing::WithParamInterface<ArgsRow> {};

TEST_P(RegisterPageArgs, AreCleanedIntoThePage)
{
    const ArgsRow &row = GetParam();
    // Phone and username sign-up are both switched on, so the kind of account follows from the
    // arguments and is not forced by the configuration.
    writeConfig({{QStringLiteral("phone_register_status"), QStringLiteral("on")},
                 {QStringLiteral("username_register_status"), QStringLiteral("on")}});
    openApp();
    RegisterPage *page = openRegister(row.args);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->flow(), QLatin1String(row.flow));
    EXPECT_EQ(page->accountType(), QLatin1String(row.accountType));
    EXPECT_EQ(page->codeEdit()->text(), QLatin1String(row.code));
    EXPECT_EQ(page->newsletterChecked(), row.newsletter);
    // The page's own state and the visible box are checked separately, since either could change
    // without the other.
    EXPECT_EQ(page->newsletterBox()->isChecked(), row.newsletter);
    // No row passes a "prev" argument, so this is the default.
    EXPECT_EQ(page->prev(), QStringLiteral("register"));
}

// The code keeps its digits only: "12-34 56" becomes "123456". A "sub" of "0" clears the
// newsletter box, which is otherwise ticked. An unknown account kind such as "fax" is ignored and
// the given username decides instead. An unknown flow falls back to register, and pass_set forces
// email even when phone is asked for.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegisterPageArgs,
    ::testing::Values(ArgsRow{"code_digits_only",
                              {{QStringLiteral("code"), QStringLiteral("12-34 56")}},
                              "register",
                              "email",
                              "123456",
                              true},
                      ArgsRow{"sub_zero_clears_the_box",
                              {{QStringLiteral("sub"), QStringLiteral("0")}},
                              "register",
                              "email",
                              "",
                              false},
                      ArgsRow{"unknown_acctype_ignored",
                              {{QStringLiteral("accType"), QStringLiteral("fax")},
                               {QStringLiteral("username"), QStringLiteral("sam")}},
                              "register",
                              "username",
                              "",
                              true},
                      ArgsRow{"unknown_type_is_register",
                              {{QStringLiteral("type"), QStringLiteral("signup")}},
                              "register",
                              "email",
                              "",
                              true},
                      ArgsRow{"pass_set_always_email",
                              {{QStringLiteral("type"), QStringLiteral("pass_set")},
                               {QStringLiteral("accType"), QStringLiteral("phone")}},
                              "pass_set",
                              "email",
                              "",
                              true},
                      ArgsRow{"phone_value_picks_phone", phoneArgs("13800138000", "86", "CN"),
                              "register", "phone", "", true}),
    [](const auto &info) { return std::string(info.param.name); });

struct PassSetTextsRow {
    const char *name;
    const char *language;
    const char *label;       // the contact's label: it takes user names too
    const char *placeholder; // the field's hint
};

// GoogleTest finds this overload through the argument's type and prints the row by its name.
// Otherwise it would dump the struct's bytes, which are pointer values and tell nothing.
void PrintTo(const PassSetTextsRow &row, std::ostream *out)
{
    *out << row.name;
}

class RegisterPagePassSet : public RegisterPageTest,
                            public ::testing::WithParamInterface<PassSetTextsRow> {};

TEST_P(RegisterPagePassSet, ShowsTheEmailFieldWithTheAccountTexts)
{
    const PassSetTextsRow &row = GetParam();
    openApp();
    // The texts are loaded before the language is switched, and both happen before the page is
    // opened, so the page is built with them.
    TranslationStore::shared().loadAssetTranslations(QString::fromLatin1(row.language));
    TranslationStore::shared().setLanguage(QString::fromLatin1(row.language));
    // Both the phone number and the account kind ask for the phone field here. The password flow
    // must still show the single text field, as it accepts any kind of name.
    QVariantMap args = phoneArgs("13800138000", "86", "CN");
    args.insert(QStringLiteral("type"), QStringLiteral("pass_set"));
    args.insert(QStringLiteral("accType"), QStringLiteral("phone"));
    RegisterPage *page = openRegister(args);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->accountType(), QStringLiteral("email"));
    EXPECT_TRUE(page->emailField()->isVisible());
    EXPECT_FALSE(page->phoneInput()->isVisible());
    EXPECT_EQ(page->contactLabel()->text(), QString::fromUtf8(row.label));
    EXPECT_EQ(page->emailField()->lineEdit()->placeholderText(),
              QString::fromUtf8(row.placeholder));
    // The national digits are expected, without +86 in front.
    EXPECT_EQ(page->emailField()->text(), QStringLiteral("13800138000"))
        << "the phone digits fill the contact";
    EXPECT_FALSE(page->referralEdit()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Languages, RegisterPagePassSet,
    ::testing::Values(PassSetTextsRow{"English", "en", "Username, e-mail or phone",
                                      "Username, e-mail or phone number"},
                      PassSetTextsRow{"Chinese", "zh_hans", "用户名、邮箱或手机号",
                                      "用户名、邮箱或手机号"}),
    [](const auto &info) { return std::string(info.param.name); });

// A configuration and route arguments together, with the contact that must result. The phone is
// checked even where another field is shown, since the page keeps the number it was given.
struct ConfigRow {
    const char *name;
    QJsonObject config;
    QVariantMap args;
    const char *accountType;
    PhoneValue phone;
    const char *digits;
};

class RegisterPageConfig : public RegisterPageTest,
                           public ::testing::WithParamInterface<ConfigRow> {};

TEST_P(RegisterPageConfig, DecidesTheContactShown)
{
    const ConfigRow &row = GetParam();
    writeConfig(row.config);
    openApp();
    RegisterPage *page = openRegister(row.args);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->accountType(), QLatin1String(row.accountType));
    EXPECT_EQ(page->phoneValue().isoCode, row.phone.isoCode);
    EXPECT_EQ(page->phoneValue().number, row.phone.number);
    EXPECT_EQ(page->phoneDigits(), QLatin1String(row.digits));
    EXPECT_EQ(page->phoneInput()->digitsEdit()->text(), QLatin1String(row.digits));
    // The earlier step has already settled the contact, so all three fields are locked, including
    // those not shown.
    EXPECT_FALSE(page->phoneInput()->isEnabled())
        << "the contact of the previous step stays as it is";
    EXPECT_TRUE(page->emailField()->lineEdit()->isReadOnly());
    EXPECT_TRUE(page->usernameEdit()->isReadOnly());
}

// With phone sign-up off, the page falls back to the username if the route gave one, and otherwise
// to email; the phone value stays in both cases. With countries limited to "us|ca", the British
// number is dropped: the digits become empty and the country becomes US, the first one listed.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegisterPageConfig,
    ::testing::Values(
        ConfigRow{"phone_on",
                  {{QStringLiteral("phone_register_status"), QStringLiteral("on")}},
                  phoneArgs("13800138000", "86", "CN"),
                  "phone",
                  PhoneValue{QStringLiteral("+8613800138000"), QStringLiteral("+86"),
                             QStringLiteral("CN")},
                  "13800138000"},
        ConfigRow{"phone_off_username_on",
                  {{QStringLiteral("phone_register_status"), QStringLiteral("off")},
                   {QStringLiteral("username_register_status"), QStringLiteral("on")}},
                  [] {
                      // phoneArgs knows only the three phone keys, so a lambda called on the spot
                      // adds the username to its map.
                      QVariantMap a = phoneArgs("13800138000", "86", "CN");
                      a.insert(QStringLiteral("username"), QStringLiteral("sam_the_user"));
                      return a;
                  }(),
                  "username",
                  PhoneValue{QStringLiteral("+8613800138000"), QStringLiteral("+86"),
                             QStringLiteral("CN")},
                  "13800138000"},
        ConfigRow{"phone_off_no_username",
                  {{QStringLiteral("phone_register_status"), QStringLiteral("off")},
                   {QStringLiteral("username_register_status"), QStringLiteral("on")}},
                  phoneArgs("13800138000", "86", "CN"),
                  "email",
                  PhoneValue{QStringLiteral("+8613800138000"), QStringLiteral("+86"),
                             QStringLiteral("CN")},
                  "13800138000"},
        ConfigRow{"british_number_outside_us_ca",
                  {{QStringLiteral("phone_register_status"), QStringLiteral("on")},
                   {QStringLiteral("phone_countries"), QStringLiteral("us|ca")}},
                  phoneArgs("7911123456", "44", "GB"),
                  "phone",
                  PhoneValue{std::nullopt, std::nullopt, QStringLiteral("US")},
                  ""}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- resend --------------------------------------------------------------------------

TEST_F(RegisterPageTest, ResendCountsDownFromSixtyAndSendsAgain)
{
    // Sixty ticks to count: short ones.
    registerPageTimings().countdownTick = 15ms;
    openApp();
    const QString name = QStringLiteral("newcomer@example.com");
    RegisterPage *page = openRegister({{QStringLiteral("name"), name}});
    ASSERT_TRUE(page);
    EXPECT_EQ(resendLabel(*page), translate(QStringLiteral("code_resend")));
    ASSERT_TRUE(page->resendButton()->isEnabled());

    QTest::mouseClick(page->resendButton(), Qt::LeftButton);
    // Read straight after the click with no waiting in between: the count starts with the press
    // and not with the service's answer.
    EXPECT_EQ(page->resendSeconds(), 60);
    EXPECT_EQ(resendLabel(*page), secondsLabel(60));
    EXPECT_FALSE(page->resendButton()->isEnabled());
    // Only now has the request reached the service. The code is stored under the address, and the
    // request must be marked as a resend for an email contact.
    ASSERT_TRUE(waitUntil([&]() { return !codes().lastCode(name).isEmpty(); }));
    ASSERT_FALSE(codes().requests().isEmpty());
    EXPECT_EQ(codes().requests().last().value(QStringLiteral("resend")).toVariant(),
              QVariant(true));
    EXPECT_EQ(codes().requests().last().value(QStringLiteral("type")).toString(),
              QStringLiteral("email"));

    // The code's round trip may take several ticks on a slow machine: what counts is that the
    // count went down and the label follows it.
    ASSERT_TRUE(waitUntil([&]() { return page->resendSeconds() < 60; }));
    // The count is read once and compared with the label before any further events run, so the two
    // belong to the same tick. Zero is left out because the label then shows the resend text
    // again.
    if (const int left = page->resendSeconds(); left > 0) {
        EXPECT_EQ(resendLabel(*page), secondsLabel(left));
    }
    // Sixty ticks of 15 ms take at least 0.9 s, so the wait gets a longer limit of ten seconds.
    ASSERT_TRUE(waitUntil([&]() { return page->resendSeconds() == 0; }, 10s));
    EXPECT_EQ(resendLabel(*page), translate(QStringLiteral("code_resend")));
    EXPECT_TRUE(page->resendButton()->isEnabled());
}

// A username has no address to send a code to, so the page offers a new picture instead of a
// resend. The pause is two ticks, about 80 ms at the test's 40 ms, and the button is hidden
// meanwhile rather than greyed out.
TEST_F(RegisterPageTest, AUsernamesReloadReturnsAfterTwoSeconds)
{
    writeConfig({{QStringLiteral("username_register_status"), QStringLiteral("on")}});
    openApp();
    RegisterPage *page = openRegister({{QStringLiteral("username"), QStringLiteral("samwise_g")}});
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->reloadButton()->isVisible());
    EXPECT_FALSE(page->resendButton()->isVisible());
    QTest::mouseClick(page->reloadButton(), Qt::LeftButton);
    EXPECT_EQ(page->resendSeconds(), 2);
    EXPECT_FALSE(page->reloadButton()->isVisible());
    ASSERT_TRUE(waitUntil([&]() { return page->reloadButton()->isVisible(); }));
    EXPECT_EQ(page->resendSeconds(), 0);
}

struct ResendFailureRow {
    const char *name;
    const char *reason;
    // True when the refusal itself means "wait": the countdown then goes on and the button stays
    // disabled. After any other failure the user may try again at once.
    bool keepsCounting;
};

class RegisterResendFailure : public RegisterPageTest,
                              public ::testing::WithParamInterface<ResendFailureRow> {};

TEST_P(RegisterResendFailure, ShowsTheFailureAndMayStopTheCountdown)
{
    const ResendFailureRow &row = GetParam();
    // At the usual 40 ms the whole count would be over in 2.4 s, and a slow dialog could find it
    // at zero by itself. With one-second ticks, a stopped count can be told from one that ran out.
    registerPageTimings().countdownTick = 1s;
    openApp();
    const QString name = QStringLiteral("newcomer@example.com");
    RegisterPage *page = openRegister({{QStringLiteral("name"), name}});
    ASSERT_TRUE(page);
    // Set before the click, because it applies to the next request for this address.
    codes().refuseNext(name, QString::fromLatin1(row.reason));
    QTest::mouseClick(page->resendButton(), Qt::LeftButton);
    AlertDialogBox *dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    // The limit has its own translated text; any other reason appears in the dialog as the service
    // worded it.
    const QString expected = row.keepsCounting ? translate(QStringLiteral("code_over_limit"))
                                               : QString::fromLatin1(row.reason);
    EXPECT_TRUE(dialog->paragraphTexts().contains(expected))
        << dialog->paragraphTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(page->captchaLoading());
    EXPECT_EQ(page->countdownRunning(), row.keepsCounting);
    if (row.keepsCounting) {
        EXPECT_GT(page->resendSeconds(), 0);
    } else {
        EXPECT_EQ(page->resendSeconds(), 0);
    }
    EXPECT_EQ(page->resendButton()->isEnabled(), !row.keepsCounting);
}

INSTANTIATE_TEST_SUITE_P(Rows, RegisterResendFailure,
                         ::testing::Values(ResendFailureRow{"over_limit", "over limit", true},
                                           ResendFailureRow{"other", "mail server down", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RegisterPageTest, APictureCodeShowsAndASecondReplyReplacesIt)
{
    writeConfig({{QStringLiteral("username_register_status"), QStringLiteral("on")}});
    openApp();
    const QString name = QStringLiteral("sam_newbie");
    // Two different codes in a known order, so the two pictures cannot be equal by chance.
    // Requests beyond these two would get the fallback code.
    QStringList issued{QStringLiteral("111111"), QStringLiteral("808080")};
    codes().setGenerator(
        [&issued]() { return issued.isEmpty() ? QStringLiteral("999999") : issued.takeFirst(); });
    RegisterPage *page = openRegister({{QStringLiteral("username"), name}});
    ASSERT_TRUE(page);
    QLabel *label = page->captchaPicture();
    // Taken before any picture arrives, so the first real one can be shown to differ from it.
    const QImage placeholder = label->grab().toImage();
    // The grab of the label where it draws the picture the map holds for the name.
    const auto showsMapEntry = [&]() {
        QPixmap picture;
        // While the map has no entry for the name, the decoded data is empty and loading fails.
        // The check then reports false and the surrounding wait simply tries again.
        if (!picture.loadFromData(QByteArray::fromBase64(captchaImages().value(name).toLatin1())))
            return false;
        // Repeats the label's drawing: the picture is fitted into 100 by 100 with its proportions
        // kept, so one of 200 by 80 would become 100 by 40.
        const QImage expected =
            picture.scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        // The fitted picture sits in the middle of the label. Only that box is cut out of the
        // grab, so the background around it does not count.
        const QRect box = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, expected.size(),
                                              label->contentsRect());
        // Both images are brought to the same pixel format first, so that the comparison is about
        // the pixels alone.
        return label->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(box) == expected;
    };

    QTest::mouseClick(page->reloadButton(), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&]() { return !page->captchaLoading() && captchaImages().contains(name); }));
    // The map is filled before the label has necessarily repainted, so the drawing gets a wait of
    // its own.
    ASSERT_TRUE(waitUntil(showsMapEntry));
    const QImage first = label->grab().toImage();
    EXPECT_NE(first, placeholder);
    const QString firstEntry = captchaImages().value(name);

    // The reload button is hidden during its two-second pause, and a click before it returns would
    // do nothing.
    ASSERT_TRUE(waitUntil([&]() { return page->reloadButton()->isVisible(); }));
    QTest::mouseClick(page->reloadButton(), Qt::LeftButton);
    // An entry for the name already exists, so its mere presence proves nothing now. Only a
    // changed value shows that the second reply replaced the first.
    ASSERT_TRUE(waitUntil(
        [&]() { return !page->captchaLoading() && captchaImages().value(name) != firstEntry; }));
    ASSERT_TRUE(waitUntil(showsMapEntry));
    EXPECT_NE(label->grab().toImage(), first);
}

// ---- submitting ----------------------------------------------------------------------

struct BrandRow {
    const char *name;
    const char *appKey;
};

class RegisterSubmit : public RegisterPageTest, public ::testing::WithParamInterface<BrandRow> {};

TEST_P(RegisterSubmit, SignsUpAndReturnsSignedIn)
{
    UserModel *users = openApp(QString::fromLatin1(GetParam().appKey));
    const QString name = QStringLiteral("newcomer@example.com");
    // The code is issued directly at the service and passed in through the route, so this test
    // needs no resend.
    const QString code = codes().issue(name);
    RegisterPage *page =
        openRegister({{QStringLiteral("name"), name}, {QStringLiteral("code"), code}});
    ASSERT_TRUE(page);
    typeInto(page->passwordField()->lineEdit(), QStringLiteral("chosen-pass-9"));
    // The two clicks follow each other without waiting, so the second arrives while the first
    // sign-up is still running. The count of requests further down shows whether it was ignored.
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    EXPECT_TRUE(page->submitting());

    AlertDialogBox *dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("register_success_title")));
    EXPECT_FALSE(page->submitting());
    skipTour();
    saveScreenshot(&ui->window,
                   QStringLiteral("register_success_dialog_") + QLatin1String(GetParam().name));
    // Checked after the dialog has appeared, when a second request would have had time to arrive.
    EXPECT_EQ(signUps().requests().size(), 1) << "a second press while submitting sends nothing";
    // The sign-in is complete while the dialog is still open; closing it only takes the user away
    // from the page.
    ASSERT_TRUE(isSignedIn(*users));
    EXPECT_TRUE(users->isNewUser());

    closeDialog(dialog);
    ASSERT_TRUE(waitUntil([&]() { return !qobject_cast<RegisterPage *>(ui->topPage()); }));
    // One event exactly: a sign-up also signs the user in, but must not be counted twice.
    const auto signUpEvents = eventsNamed(QStringLiteral("sign_up"));
    ASSERT_EQ(signUpEvents.size(), 1u);
    EXPECT_EQ(signUpEvents[0].parameters.value(QStringLiteral("method")),
              QVariant(QStringLiteral("email")));
    EXPECT_TRUE(actionContentCalls().contains(QStringLiteral("signup")));
    // Reading can fail, and a successful read can find nothing. Both are folded into an empty
    // optional, so one comparison covers them. The new name and password must be stored for the
    // next start.
    EXPECT_EQ(runTask(readSecure(QStringLiteral("username"))).value_or(std::nullopt),
              std::optional<QString>(name));
    EXPECT_EQ(runTask(readSecure(QStringLiteral("password"))).value_or(std::nullopt),
              std::optional<QString>(QStringLiteral("chosen-pass-9")));
}

TEST_P(RegisterSubmit, AFailureKeepsTheFieldsAndNamesTheFlow)
{
    openApp(QString::fromLatin1(GetParam().appKey));
    const QString name = QStringLiteral("newcomer@example.com");
    // A valid code exists for the address, but the route brings "000001", so the refusal is about
    // a wrong code and not about a missing one.
    codes().issue(name);
    RegisterPage *page = openRegister(
        {{QStringLiteral("name"), name}, {QStringLiteral("code"), QStringLiteral("000001")}});
    ASSERT_TRUE(page);
    typeInto(page->passwordField()->lineEdit(), QStringLiteral("chosen-pass-9"));
    // Submits with the Select key instead of the mouse, so the button's key handling is covered as
    // well.
    QTest::keyClick(page->submitButton(), Qt::Key_Select);
    AlertDialogBox *dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("register_failed")));
    EXPECT_EQ(dialog->options().message, translate(QStringLiteral("verification_code_invalid")));
    skipTour();
    saveScreenshot(&ui->window,
                   QStringLiteral("register_failed_dialog_") + QLatin1String(GetParam().name));
    // After the dialog closes, the user must be able to correct the code and try again: same page
    // object, fields untouched and the button free.
    closeDialog(dialog);
    EXPECT_FALSE(page->submitting());
    EXPECT_EQ(page->passwordField()->text(), QStringLiteral("chosen-pass-9"));
    EXPECT_EQ(page->codeEdit()->text(), QStringLiteral("000001"));
    EXPECT_EQ(qobject_cast<RegisterPage *>(ui->topPage()), page);
}

INSTANTIATE_TEST_SUITE_P(Brands, RegisterSubmit,
                         ::testing::Values(BrandRow{"product", "corvalen"},
                                           BrandRow{"second_brand", "ruvo"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Signing up takes two steps, creating the account and then signing in. Here the service accepts
// the first without keeping an account, so the second fails. The dialog must name the step that
// failed, or the user would register again.
TEST_F(RegisterPageTest, AnAcceptedSignUpWhoseSignInFailsIsALoginFailure)
{
    openApp();
    const QString name = QStringLiteral("ghost@example.com");
    const QString code = codes().issue(name);
    signUps().acceptNextWithoutAccount();
    RegisterPage *page =
        openRegister({{QStringLiteral("name"), name}, {QStringLiteral("code"), code}});
    ASSERT_TRUE(page);
    typeInto(page->passwordField()->lineEdit(), QStringLiteral("chosen-pass-9"));
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    AlertDialogBox *dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("login_failed")));
    // Only the presence of a message is required, as its wording depends on the failed sign-in.
    EXPECT_FALSE(dialog->options().message.isEmpty());
}

TEST_F(RegisterPageTest, PasswordSetSignsInWithTheNewPassword)
{
    UserModel *users = openApp();
    // An account whose name is its e-mail address.
    const QString name = QStringLiteral("pat@example.com");
    // The old password differs from the one typed below, so signing in can succeed only if the
    // service really took the new one.
    demo::DemoCredentials::of(m_demo).addAccount(
        {name, name, QString(), QStringLiteral("old-pass-1")});
    const QString code = codes().issue(name);
    RegisterPage *page = openRegister({{QStringLiteral("type"), QStringLiteral("pass_set")},
                                       {QStringLiteral("name"), name},
                                       {QStringLiteral("code"), code}});
    ASSERT_TRUE(page);
    typeInto(page->passwordField()->lineEdit(), QStringLiteral("renewed-pass-3"));
    // Enter in the code field submits in this flow.
    page->codeEdit()->setFocus();
    // The code field is given the focus first, as the password was typed last. No click on the
    // button is involved.
    QTest::keyClick(page->codeEdit(), Qt::Key_Return);
    AlertDialogBox *dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->options().title, translate(QStringLiteral("pass_set_succuss_title")));
    ASSERT_TRUE(isSignedIn(*users));
    closeDialog(dialog);
    ASSERT_TRUE(waitUntil([&]() { return !qobject_cast<RegisterPage *>(ui->topPage()); }));
    // This flow reports a login and not a sign-up, and the method text marks that the password was
    // new.
    const auto logins = eventsNamed(QStringLiteral("login"));
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].parameters.value(QStringLiteral("method")),
              QVariant(QStringLiteral("email - new pass")));
    // Looks at the service's own record, which proves that the password changed there and not just
    // in the app.
    EXPECT_EQ(demo::DemoCredentials::of(m_demo).findAccount(name, QString())->spec.password,
              QStringLiteral("renewed-pass-3"));
}

TEST_F(RegisterPageTest, ReturnsToPrevEvenWhenThePageClosedFirst)
{
    UserModel *users = openApp();
    goToRoute(navigatorKey().currentContext(), QStringLiteral("login"));
    // The home page and the login page. The register page makes it three, and the test follows the
    // flow by these depths.
    ASSERT_TRUE(waitUntil([&]() { return ui->router().shellNavigator()->depth() == 2; }));
    const QString name = QStringLiteral("newcomer@example.com");
    const QString code = codes().issue(name);
    RegisterPage *page = openRegister({{QStringLiteral("name"), name},
                                       {QStringLiteral("code"), code},
                                       {QStringLiteral("prev"), QStringLiteral("login")}});
    ASSERT_TRUE(page);
    ASSERT_EQ(ui->router().shellNavigator()->depth(), 3);
    typeInto(page->passwordField()->lineEdit(), QStringLiteral("chosen-pass-9"));
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    // The user leaves the page while the sign-up runs.
    ui->router().shellNavigator()->pop();
    // From here on the page may already be destroyed, so the test no longer touches its pointer.
    ASSERT_EQ(ui->router().shellNavigator()->depth(), 2);
    // The sign-up goes on without its page. Once the user is signed in, the login page named by
    // "prev" is taken off too, which leaves the home page alone at depth 1.
    ASSERT_TRUE(waitUntil(
        [&]() { return isSignedIn(*users) && ui->router().shellNavigator()->depth() == 1; }));
    processEvents();
    // The route may be null, which also means that no dialog is open.
    auto *route = ui->root->rootNavigator()->currentRoute();
    EXPECT_FALSE(route && qobject_cast<AlertDialogBox *>(route->page()))
        << "no success dialog without the page";
    // The name is stored although the page was gone before the sign-up finished, so saving does
    // not depend on the page.
    EXPECT_EQ(runTask(readSecure(QStringLiteral("username"))).value_or(std::nullopt),
              std::optional<QString>(name));
}

// ---- secrets ---------------------------------------------------------------------------

struct SecretRow {
    const char *name;
    bool passwordSet;
};

class RegisterSecrets : public RegisterPageTest, public ::testing::WithParamInterface<SecretRow> {};

// Runs a whole flow with real log and analytics files, then searches both for the password, the
// code and the session token.
TEST_P(RegisterSecrets, NeverReachTheLogOrAnalyticsFiles)
{
    QTemporaryDir support;
    ASSERT_TRUE(support.isValid());
    QFile::setPermissions(support.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The folder is set first, then loggers made earlier are dropped, and new ones are created. In
    // another order they could go on writing elsewhere, and the search would look at the wrong
    // file.
    setAppSupportDir(support.path());
    resetAppLoggersForTesting();
    createAppLoggers(true);
    // Registered before the app opens, so that events from the start onwards reach the file. The
    // recorder is kept here as well, because its path is needed at the end.
    auto recorder = std::make_shared<corvalen::platform::FileAnalyticsRecorder>(support.path());
    corvalen::toolkit::ServiceLocator::instance().registerSingleton<AnalyticsService>(
        std::make_shared<AnalyticsService>(recorder));

    UserModel *users = openApp();
    const bool passSet = GetParam().passwordSet;
    // Setting a password needs an account that exists, and signing up needs an address that has
    // none.
    const QString name =
        passSet ? QStringLiteral("alice@example.com") : QStringLiteral("newcomer@example.com");
    // An unusual text, so a match in the files could hardly come from anything else.
    const QString password = QStringLiteral("Zq7-secret-Pw");
    RegisterPage *page =
        openRegister({{QStringLiteral("type"),
                       passSet ? QStringLiteral("pass_set") : QStringLiteral("register")},
                      {QStringLiteral("name"), name}});
    ASSERT_TRUE(page);
    QString code;
    // For a sign-up the code is requested through the page, so that request is logged as well. In
    // the password flow it is issued at the service directly.
    if (passSet) {
        code = codes().issue(name);
    } else {
        QTest::mouseClick(page->resendButton(), Qt::LeftButton);
        // Waits for the page as well as the service: the reply must be handled before typing
        // begins.
        ASSERT_TRUE(waitUntil(
            [&]() { return !codes().lastCode(name).isEmpty() && !page->captchaLoading(); }));
        code = codes().lastCode(name);
    }
    typeInto(page->codeEdit(), code);
    typeInto(page->passwordField()->lineEdit(), password);
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    AlertDialogBox *dialog = nullptr;
    // The dialog is looked up afresh at each try and becomes null if another route is on top.
    // Requiring the sign-in too rules out a failure dialog.
    ASSERT_TRUE(waitUntil([&]() {
        auto *route = ui->root->rootNavigator()->currentRoute();
        dialog = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
        return dialog && isSignedIn(*users);
    }));
    closeDialog(dialog);
    ASSERT_TRUE(waitUntil([&]() { return !qobject_cast<RegisterPage *>(ui->topPage()); }));
    processEvents();

    // Read only after the page has closed and pending events have run, so that entries written at
    // the end of the flow are included.
    const QByteArray logged =
        registerFileText(appLogFile()) + registerFileText(recorder->filePath());
    // Both files must have content. The absence checks below would also pass on empty files and
    // prove nothing.
    EXPECT_FALSE(registerFileText(recorder->filePath()).isEmpty());
    EXPECT_FALSE(registerFileText(appLogFile()).isEmpty());
    EXPECT_FALSE(logged.contains(password.toUtf8()));
    EXPECT_FALSE(logged.contains(code.toUtf8())) << code.toStdString();
    // Asserted first because the token is read through this value on the next line.
    ASSERT_TRUE(users->user());
    EXPECT_FALSE(logged.contains(users->user()->token.toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(Flows, RegisterSecrets,
                         ::testing::Values(SecretRow{"sign_up", false},
                                           SecretRow{"pass_set", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the look --------------------------------------------------------------------------

struct LookRow {
    const char *name;
    const char *appKey;
    QVariantMap args;
};

class RegisterPageLook : public RegisterPageTest, public ::testing::WithParamInterface<LookRow> {};

// Saves a picture of each row for a person to look at. The checks cover only what would make it
// plainly broken: a title outside the window or without text, or a submit button that is too
// narrow.
TEST_P(RegisterPageLook, DrawsEveryKindOfContact)
{
    writeConfig({{QStringLiteral("phone_register_status"), QStringLiteral("on")},
                 {QStringLiteral("username_register_status"), QStringLiteral("on")}});
    openApp(QString::fromLatin1(GetParam().appKey));
    RegisterPage *page = openRegister(GetParam().args);
    ASSERT_TRUE(page);
    skipTour();
    const QRect window(QPoint(0, 0), ui->window.size());
    // The label's position is relative to its parent, so it is mapped into window coordinates
    // before the two rectangles are compared.
    const QRect title(page->titleLabel()->mapTo(&ui->window, QPoint(0, 0)),
                      page->titleLabel()->size());
    EXPECT_TRUE(window.contains(title));
    EXPECT_FALSE(page->titleLabel()->text().isEmpty());
    EXPECT_GE(page->submitButton()->width(), 200);
    saveScreenshot(&ui->window, QStringLiteral("register_page_") + QLatin1String(GetParam().name));
}

// Email, phone, username and the password flow, each under both brands, which makes eight
// pictures.
INSTANTIATE_TEST_SUITE_P(
    Brands, RegisterPageLook,
    ::testing::Values(LookRow{"email_product",
                              "corvalen",
                              {{QStringLiteral("name"), QStringLiteral("newcomer@example.com")}}},
                      LookRow{"email_second_brand",
                              "ruvo",
                              {{QStringLiteral("name"), QStringLiteral("newcomer@example.com")}}},
                      LookRow{"phone_product", "corvalen", phoneArgs("13800138000", "86", "CN")},
                      LookRow{"phone_second_brand", "ruvo", phoneArgs("13800138000", "86", "CN")},
                      LookRow{"username_product",
                              "corvalen",
                              {{QStringLiteral("username"), QStringLiteral("sam")}}},
                      LookRow{"username_second_brand",
                              "ruvo",
                              {{QStringLiteral("username"), QStringLiteral("sam")}}},
                      LookRow{"pass_set_product",
                              "corvalen",
                              {{QStringLiteral("type"), QStringLiteral("pass_set")},
                               {QStringLiteral("name"), QStringLiteral("alice@example.com")}}},
                      LookRow{"pass_set_second_brand",
                              "ruvo",
                              {{QStringLiteral("type"), QStringLiteral("pass_set")},
                               {QStringLiteral("name"), QStringLiteral("alice@example.com")}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RegisterPageTest, TheCaptchaReloadDrawsTheRefreshGlyph)
{
    writeConfig({{QStringLiteral("username_register_status"), QStringLiteral("on")}});
    openApp();
    RegisterPage *page = openRegister({{QStringLiteral("username"), QStringLiteral("samwise_g")}});
    ASSERT_NE(page, nullptr);
    processEvents();
    // Found by its object name, so renaming the button in the page breaks this test even if
    // nothing looks different.
    auto *reload =
        page->findChild<corvalen::toolkit::StyledButton *>(QStringLiteral("captcha_reload"));
    ASSERT_NE(reload, nullptr);
    // The glyph can be drawn only if the button and its parents up to the window are shown, so
    // this is asserted before the pixels are examined.
    ASSERT_TRUE(reload->isVisibleTo(&ui->window));
    corvalen::testing::expectGlyphDrawn(&ui->window, reload);
}

TEST_F(RegisterPageTest, CopyingTheUsernameSaysWhatWasCopied)
{
    writeConfig({{QStringLiteral("username_register_status"), QStringLiteral("on")}});
    openApp();
    RegisterPage *page = openRegister({{QStringLiteral("username"), QStringLiteral("samwise_g")}});
    ASSERT_NE(page, nullptr);
    auto *copy = page->findChild<QAbstractButton *>(QStringLiteral("username_copy"));
    ASSERT_NE(copy, nullptr);
    copy->click();
    processEvents();
    // The message is compared with the clipboard's actual content, so the user is told what was
    // really copied and not just what was meant to be.
    const QString shown = navigatorKey().navigator()->snackBars()->currentText();
    EXPECT_TRUE(shown.endsWith(QGuiApplication::clipboard()->text())) << shown.toStdString();
    // Needed beside the check above, because every text ends with an empty one: an empty clipboard
    // would pass there.
    EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
}
