// The send-code page (route "code") in the app against the demo service: the code request
// and the register page it opens, the contact remembered as sent, "over limit", failures,
// username suggestions, the methods the configuration offers, and what reaches the log
// and analytics files.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/account/emailautocompletefield.h"
#include "app/account/phoneinput.h"
#include "app/account/registerpage.h"
#include "app/account/sendcodepage.h"
#include "app/account/verificationcodes.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/routepages.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/submitbutton.h"
#include "platform/analytics/fileanalyticsrecorder.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/drawn.h"
#include "tools/demo-service/codes.h"
#include "tools/demo-service/credentials.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace sendcodepage_test {

// Returns the raw bytes of a file. A file that can't be opened gives an empty array, just as an
// empty file does, so a caller that needs proof that something was written must check for that
// itself.
QByteArray sendCodeFileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace sendcodepage_test

using namespace sendcodepage_test;

// Tests open the page through openCode, drive it with key and mouse events, and then wait for
// whichever route ends up on top. The DemoCodes of the demo service stands on the other side: it
// keeps the requests it received and the codes it gave out, and can be told to refuse. A test can
// therefore compare what the page shows with what was really sent.
class SendCodePageTest : public AccountFixture {
protected:
    void TearDown() override
    {
        // Emptied after each test, so an image kept under a name in one test can't satisfy a check
        // on the same name in another.
        captchaImages().clear();
        AccountFixture::TearDown();
    }

    demo::DemoCodes &codes() { return demo::DemoCodes::of(m_demo); }

    // The configuration the page reads; no fetch replaces it while the page opens.
    void useConfig(Json config)
    {
        // The settings go under a "config" key, so tests pass just the inner object. RemoteConfig
        // is a shared object, which is why this runs before the route opens: the page then finds
        // the test's settings and not those of an earlier test.
        RemoteConfig::shared().setRemoteConfig(Json{{"config", std::move(config)}},
                                               QStringLiteral("en"));
        // The mark names the same language as the configuration set above. Keep the two in step
        // when changing either.
        m_client->markFetched(QStringLiteral("config"), {.language = QStringLiteral("en")});
    }

    // Opens the app, sets the configuration and only then goes to the route. The default
    // configuration is an empty object, which shows the page with no method switched on
    // explicitly. The page can be null when the wait runs out, because a failed EXPECT doesn't
    // stop the helper, so callers assert the result before using it.
    SendCodePage *openCode(QVariantMap args, Json config = Json::object(),
                           const QString &appKey = QStringLiteral("corvalen"))
    {
        openApp(appKey);
        useConfig(std::move(config));
        goToRoute(navigatorKey().currentContext(), QStringLiteral("code"), std::move(args));
        SendCodePage *page = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            // Looked up again on each round, since another page may still be on top during the
            // first ones.
            page = qobject_cast<SendCodePage *>(ui->topPage());
            // Being on top is not enough. The methods offered and the one selected depend on the
            // configuration, so a test that looked earlier could see the page before they are
            // settled.
            return page && page->registrationConfigApplied();
        }));
        processEvents();
        return page;
    }

    // The register page on top, with the arguments it was opened with.
    std::optional<QVariantMap> waitForRegisterPage()
    {
        // The optional keeps "no register page yet" apart from a register page opened with an
        // empty map.
        std::optional<QVariantMap> args;
        EXPECT_TRUE(waitUntil([&]() {
            // The map is copied out, so a test can still read the arguments after closeTop has
            // closed the page.
            if (auto *page = qobject_cast<RegisterPage *>(ui->topPage()))
                args = page->arguments();
            return args.has_value();
        }));
        return args;
    }

    // Waits until an alert with this object name is on top. The sent and the failed dialog share
    // one class, so the name is what tells them apart; it is also printed when the wait fails.
    AlertDialogBox *waitForDialog(const char *objectName)
    {
        AlertDialogBox *dialog = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            dialog = qobject_cast<AlertDialogBox *>(ui->topPage());
            return dialog && dialog->objectName() == QLatin1String(objectName);
        })) << objectName;
        return dialog;
    }

    // Closes whatever is on top and lets the events run, so the page beneath is the top one when
    // the caller looks. The ASSERT leaves only this helper; the calling test runs on after a
    // failure.
    void closeTop()
    {
        ASSERT_TRUE(ui->topPage()->closeRoute());
        processEvents();
    }

    // Sends key events instead of setting the text: QLineEdit emits textEdited for typed keys but
    // not for setText, so this is the path of a user's edit. The field isn't cleared first, so
    // text already there stays.
    void typeEmail(SendCodePage *page, const QString &text)
    {
        page->emailField()->lineEdit()->setFocus();
        QTest::keyClicks(page->emailField()->lineEdit(), text);
        processEvents();
    }

    // Only starts the work. The answer of the demo service may come after this returns, so callers
    // go on with waitForDialog or waitForRegisterPage.
    void pressSubmit(SendCodePage *page)
    {
        QTest::mouseClick(page->submitButton(), Qt::LeftButton);
        processEvents();
    }

    // Counts the requests that ask for a code. The list of the demo service holds others too, such
    // as the one made when the username method loads its suggestions, so its plain size would
    // count too much.
    qsizetype codeRequests() const
    {
        qsizetype n = 0;
        // DemoCodes::of is called with a non-const service, while m_demo is const inside this
        // const method. The cast bridges that; the list is only read here.
        for (const QJsonObject &r :
             demo::DemoCodes::of(const_cast<demo::DemoService &>(m_demo)).requests())
            n += r.value(QStringLiteral("path"))
                     .toString()
                     .startsWith(QLatin1String("/api/v3/send_verification/"));
        return n;
    }
};

// Follows one address through three presses. The first asks for a code, the second goes straight
// on, and the third asks again after an edit, so the request count runs 1, 1, 2.
TEST_F(SendCodePageTest, ASentContactGoesOnWithoutARequestUntilItIsEdited)
{
    SendCodePage *page = openCode({{QStringLiteral("type"), QStringLiteral("register")}});
    ASSERT_TRUE(page);
    // With an empty configuration the e-mail method is the one selected.
    EXPECT_EQ(page->contactMethod(), QStringLiteral("email"));
    EXPECT_EQ(page->submitButton()->text(), translate(QStringLiteral("code_send")));
    const QString address = QStringLiteral("newbie@corvalen.example");
    typeEmail(page, address);
    pressSubmit(page);

    AlertDialogBox *sent = waitForDialog("code_sent_dialog");
    ASSERT_TRUE(sent);
    ASSERT_EQ(codeRequests(), 1);
    EXPECT_TRUE(sent->options().message.contains(address)) << sent->options().message.toStdString();
    // The contact counts as sent while the dialog is still open, not just once its button is
    // pressed. That is why the submit button already shows the next step here.
    EXPECT_TRUE(page->codeSent(address));
    EXPECT_FALSE(page->inputChanged());
    EXPECT_EQ(page->submitButton()->text(), translate(QStringLiteral("next_step")));
    QTest::mouseClick(sent->primaryButton(), Qt::LeftButton);

    auto args = waitForRegisterPage();
    ASSERT_TRUE(args);
    EXPECT_EQ(args->value(QStringLiteral("type")), QVariant(QStringLiteral("register")));
    EXPECT_EQ(args->value(QStringLiteral("name")), QVariant(address));
    EXPECT_EQ(args->value(QStringLiteral("accType")), QVariant(QStringLiteral("email")));
    EXPECT_EQ(args->value(QStringLiteral("prev")), QVariant(QStringLiteral("code")));
    // An e-mail contact travels in "name" alone. The phone method does the reverse, with an empty
    // "name" and a filled "phone".
    EXPECT_FALSE(args->value(QStringLiteral("phone")).isValid());

    // Closing the register page must bring back the same page object, since the remembered contact
    // is read from it.
    closeTop();
    ASSERT_EQ(ui->topPage(), page);
    pressSubmit(page);
    ASSERT_TRUE(waitForRegisterPage());
    EXPECT_EQ(codeRequests(), 1) << "the same unchanged contact sends nothing";

    closeTop();
    page->emailField()->lineEdit()->setFocus();
    // Typing x and deleting it leaves the text as it was but still makes two edits. The page must
    // go by the edit and not by comparing texts, so inputChanged is true although the address
    // equals the one already sent.
    QTest::keyClick(page->emailField()->lineEdit(), Qt::Key_X);
    QTest::keyClick(page->emailField()->lineEdit(), Qt::Key_Backspace);
    processEvents();
    ASSERT_EQ(page->emailField()->text(), address);
    EXPECT_TRUE(page->inputChanged());
    pressSubmit(page);
    ASSERT_TRUE(waitForDialog("code_sent_dialog"));
    EXPECT_EQ(codeRequests(), 2) << "an edit, even back to the same text, asks again";
}

// This one refusal doesn't keep the user on the page: the register page opens as it does after a
// sent code, but with no dialog in between.
TEST_F(SendCodePageTest, OverLimitOpensTheRegisterPageWithoutADialog)
{
    SendCodePage *page = openCode({{QStringLiteral("type"), QStringLiteral("register")}});
    ASSERT_TRUE(page);
    const QString address = QStringLiteral("busy@corvalen.example");
    typeEmail(page, address);
    // The refusal is set up for this address before the press, as the request leaves with the
    // press. The text matters: "over limit" leads on to the register page, while other refusals
    // end in the failed dialog.
    codes().refuseNext(address, QStringLiteral("over limit"));
    pressSubmit(page);
    auto args = waitForRegisterPage();
    ASSERT_TRUE(args);
    EXPECT_EQ(args->value(QStringLiteral("name")), QVariant(address));
    // Going on doesn't mean the code was sent, so the address is not remembered as sent.
    EXPECT_FALSE(page->codeSent(address));
    EXPECT_FALSE(page->busy());
}

// No refusal is set up here. The address belongs to an account the demo service already has, so
// the service itself turns down a registration with it.
TEST_F(SendCodePageTest, ARefusalShowsTheFailedDialogAndStays)
{
    SendCodePage *page = openCode({{QStringLiteral("type"), QStringLiteral("register")}});
    ASSERT_TRUE(page);
    typeEmail(page, QStringLiteral("alice@example.com"));
    pressSubmit(page);
    AlertDialogBox *failed = waitForDialog("code_send_failed_dialog");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->options().message,
              translateFirst({QStringLiteral("register_account_exist"),
                              QStringLiteral("email_exist"), QStringLiteral("account_exist")}));
    // The title depends on both the type of the request and the contact method, so the expected
    // one is built from the same pair.
    EXPECT_EQ(failed->options().title,
              codeSendFailedTitle(QStringLiteral("register"), QStringLiteral("email")));
    EXPECT_FALSE(page->codeSent(QStringLiteral("alice@example.com")));
    EXPECT_FALSE(page->busy());
    closeTop();
    // The dialog was a route above the page; closing it returns to the same page object, ready for
    // another try.
    EXPECT_EQ(ui->topPage(), page);
}

// The configuration switches phone and username on, yet for pass_set the page offers neither as a
// method. The single e-mail field takes every kind of account, and the page works out from the
// text what was entered.
TEST_F(SendCodePageTest, PassSetShowsOnlyTheEmailFieldAndSendsATypedPhoneAsAPhone)
{
    SendCodePage *page =
        openCode({{QStringLiteral("type"), QStringLiteral("pass_set")},
                  {QStringLiteral("name"), QStringLiteral("13800138000")},
                  {QStringLiteral("prev"), QStringLiteral("login")}},
                 Json{{"phone_register_status", "on"}, {"username_register_status", "on"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->contactMethod(), QStringLiteral("email"));
    EXPECT_TRUE(page->emailField()->isVisible());
    EXPECT_FALSE(page->phoneField()->isVisible());
    EXPECT_FALSE(page->orLine()->isVisible());
    // A method that isn't offered has no button at all, so the lookup gives null and not a hidden
    // widget.
    EXPECT_EQ(page->methodButton(QStringLiteral("phone")), nullptr);
    EXPECT_EQ(page->emailField()->text(), QStringLiteral("13800138000"));
    pressSubmit(page);
    ASSERT_TRUE(waitForDialog("code_sent_dialog"));
    // Exactly one request in the whole list, so opening the page for pass_set asks the service for
    // nothing, not even username suggestions.
    ASSERT_EQ(codes().requests().size(), 1);
    const QJsonObject sent = codes().requests().first();
    // The typed 13800138000 is recognised as a phone number and gets the country code 86 in front,
    // giving 8613800138000. What the user typed still goes along unchanged in original_username.
    EXPECT_EQ(sent.value(QStringLiteral("name")).toString(), QStringLiteral("8613800138000"));
    EXPECT_EQ(sent.value(QStringLiteral("type")).toString(), QStringLiteral("phone"));
    EXPECT_EQ(sent.value(QStringLiteral("original_username")).toString(),
              QStringLiteral("13800138000"));
    // The code is filed under the full number with its country code, not under the text that was
    // typed.
    EXPECT_FALSE(codes().lastCode(QStringLiteral("8613800138000")).isEmpty());
}

// One language with the two texts expected in it. The texts are UTF-8, so they are read with
// fromUtf8, while the language code is plain Latin-1.
struct PassSetLabelRow {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    const char *language;
    const char *subtitle;    // the field's label: a user name is taken too
    const char *placeholder; // its hint
};

// GoogleTest picks this up by argument lookup when it prints a parameter. Without it, a failing
// row would be shown as the raw bytes of its pointers.
void PrintTo(const PassSetLabelRow &row, std::ostream *out)
{
    *out << row.name;
}

class SendCodePassSetLabel : public SendCodePageTest,
                             public ::testing::WithParamInterface<PassSetLabelRow> {};

// Repeats the steps of openCode by hand, because the language has to be set after the app opens
// and before the page builds its labels.
TEST_P(SendCodePassSetLabel, NamesEveryKindOfAccount)
{
    const PassSetLabelRow &row = GetParam();
    openApp();
    // The texts of the language are loaded before it is made current.
    TranslationStore::shared().loadAssetTranslations(QString::fromLatin1(row.language));
    TranslationStore::shared().setLanguage(QString::fromLatin1(row.language));
    useConfig(Json::object());
    goToRoute(navigatorKey().currentContext(), QStringLiteral("code"),
              {{QStringLiteral("type"), QStringLiteral("pass_set")},
               {QStringLiteral("prev"), QStringLiteral("login")}});
    SendCodePage *page = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        page = qobject_cast<SendCodePage *>(ui->topPage());
        return page && page->registrationConfigApplied();
    }));
    processEvents();
    EXPECT_EQ(page->subtitleLabel()->text(), QString::fromUtf8(row.subtitle));
    EXPECT_EQ(page->emailField()->lineEdit()->placeholderText(),
              QString::fromUtf8(row.placeholder));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SendCodePassSetLabel,
    ::testing::Values(PassSetLabelRow{"English", "en", "Username, e-mail or phone",
                                      "Username, e-mail or phone number"},
                      PassSetLabelRow{"Chinese", "zh_hans", "用户名、邮箱或手机号",
                                      "用户名、邮箱或手机号"}),
    [](const auto &info) { return std::string(info.param.name); });

// The default method from the configuration decides what is shown first, so the page opens on the
// phone without a click. The test then follows one number from the digits typed to the arguments
// of the register page.
TEST_F(SendCodePageTest, ThePhoneMethodSendsTheFullNumberAndHandsTheValueOn)
{
    SendCodePage *page = openCode({{QStringLiteral("type"), QStringLiteral("register")}},
                                  Json{{"phone_register_status", "on"},
                                       {"default_register_method", "phone"},
                                       {"phone_countries", "cn|us"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->contactMethod(), QStringLiteral("phone"));
    EXPECT_TRUE(page->phoneField()->isVisible());
    // The countries are given in lower case as "cn|us". The first one is selected, and its code
    // comes out in upper case.
    EXPECT_EQ(page->phoneValue().isoCode, QStringLiteral("CN"));
    // Buttons lead to the other methods on offer: e-mail has one, while username, not switched on
    // in this configuration, has none.
    ASSERT_NE(page->methodButton(QStringLiteral("email")), nullptr);
    EXPECT_EQ(page->methodButton(QStringLiteral("username")), nullptr);
    EXPECT_TRUE(page->orLine()->isVisible());

    QTest::keyClicks(page->phoneField()->digitsEdit(), QStringLiteral("13900139000"));
    processEvents();
    // The contact is the country code followed by the digits, 86 and 13900139000, with no plus
    // sign.
    EXPECT_EQ(page->currentContact(), std::optional<QString>(QStringLiteral("8613900139000")));
    pressSubmit(page);
    AlertDialogBox *sent = waitForDialog("code_sent_dialog");
    ASSERT_TRUE(sent);
    EXPECT_EQ(codes().requests().first().value(QStringLiteral("type")).toString(),
              QStringLiteral("phone"));
    QTest::mouseClick(sent->primaryButton(), Qt::LeftButton);
    auto args = waitForRegisterPage();
    ASSERT_TRUE(args);
    // The name stays empty for a phone; the number travels as a PhoneValue map under "phone", this
    // time with the plus sign, as +8613900139000.
    EXPECT_EQ(args->value(QStringLiteral("name")), QVariant(QString()));
    EXPECT_EQ(args->value(QStringLiteral("accType")), QVariant(QStringLiteral("phone")));
    const auto phone = PhoneValue::fromVariant(args->value(QStringLiteral("phone")));
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->number, std::optional<QString>(QStringLiteral("+8613900139000")));
    EXPECT_EQ(phone->isoCode, QStringLiteral("CN"));
}

// The page is handed a German number while the configuration offers "US|CN". DE is not in that
// list, so the first entry, US, is selected and the number is dropped as well, since its digits
// belong to another country code.
TEST_F(SendCodePageTest, APhoneOfACountryNotOfferedFallsBackToTheFirstOne)
{
    const PhoneValue given{QStringLiteral("+4915112345678"), QStringLiteral("+49"),
                           QStringLiteral("DE")};
    SendCodePage *page =
        openCode({{QStringLiteral("type"), QStringLiteral("register")},
                  {QStringLiteral("phone"), given.toVariantMap()}},
                 Json{{"phone_register_status", "on"}, {"phone_countries", "US|CN"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->phoneValue().isoCode, QStringLiteral("US"));
    EXPECT_FALSE(page->phoneValue().number);
    EXPECT_TRUE(page->phoneField()->digitsEdit()->text().isEmpty());
}

// The page starts on the phone method so that the change to username, which brings in the
// suggestions, happens under the test's control.
TEST_F(SendCodePageTest, SuggestionsChooseTheFirstAndHideTheFieldUntilTheOwnOption)
{
    SendCodePage *page = openCode({{QStringLiteral("type"), QStringLiteral("register")}},
                                  Json{{"phone_register_status", "on"},
                                       {"username_register_status", "on"},
                                       {"username_suggestion_status", "on"},
                                       {"default_register_method", "phone"}});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->contactMethod(), QStringLiteral("phone"));
    SubmitButton *username = page->methodButton(QStringLiteral("username"));
    ASSERT_NE(username, nullptr);
    QTest::mouseClick(username, Qt::LeftButton);
    // The method doesn't change within the click itself, so the test waits for it before reading
    // the suggestions.
    ASSERT_TRUE(waitUntil([&]() { return page->contactMethod() == QLatin1String("username"); }));
    processEvents();
    EXPECT_FALSE(page->phoneSelected());
    EXPECT_EQ(page->usernameSuggestions(), codes().suggestions());
    // The first suggestion is chosen without a click, so the page has a usable name at once and
    // keeps the text field hidden.
    EXPECT_EQ(page->chosenSuggestion(), std::optional<QString>(codes().suggestions().first()));
    EXPECT_FALSE(page->usernameField()->isVisible());
    // One option more than there are suggestions: the last one lets the user enter a name of their
    // own.
    ASSERT_EQ(page->usernameOptions().size(), codes().suggestions().size() + 1);
    EXPECT_TRUE(page->usernameOptions().first()->isChecked());
    EXPECT_EQ(page->submitButton()->text(), translate(QStringLiteral("next_step")));

    QTest::mouseClick(page->usernameOptions().last(), Qt::LeftButton);
    processEvents();
    // Choosing the own option clears the suggestion; from here the contact comes from the text
    // field.
    EXPECT_FALSE(page->chosenSuggestion());
    EXPECT_TRUE(page->usernameField()->isVisible());
    EXPECT_TRUE(page->inputChanged());
    QTest::keyClicks(page->usernameField(), QStringLiteral("MyName_1"));
    processEvents();
    // Capitals are turned into small letters as they are typed, so MyName_1 becomes myname_1; the
    // underscore and the digit stay.
    EXPECT_EQ(page->usernameField()->text(), QStringLiteral("myname_1"));
    EXPECT_EQ(page->currentContact(), std::optional<QString>(QStringLiteral("myname_1")));
}

TEST_F(SendCodePageTest, NoSuggestionsShowTheUsernameFieldAtOnce)
{
    // Set before the page opens, so the empty list is what the page receives whenever it asks.
    codes().setSuggestions({});
    SendCodePage *page =
        openCode({{QStringLiteral("type"), QStringLiteral("register")}},
                 Json{{"username_register_status", "on"}, {"username_suggestion_status", "on"}});
    ASSERT_TRUE(page);
    // Taken before the click, so requests made while opening don't count. The one added afterwards
    // is the page asking for suggestions.
    const qsizetype before = codes().requests().size();
    QTest::mouseClick(page->methodButton(QStringLiteral("username")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return page->contactMethod() == QLatin1String("username"); }));
    processEvents();
    EXPECT_EQ(codes().requests().size(), before + 1);
    EXPECT_FALSE(page->chosenSuggestion());
    // An empty answer leaves out the option for an own name too, since there is nothing to choose
    // between.
    EXPECT_TRUE(page->usernameOptions().isEmpty());
    EXPECT_TRUE(page->usernameField()->isVisible());
}

TEST_F(SendCodePageTest, ACodeSendGoesToNeitherTheLogNorTheAnalyticsFile)
{
    // Declared first so that it outlives the recorder and the loggers' use of it; the directory is
    // deleted when the test ends.
    QTemporaryDir logDir;
    ASSERT_TRUE(logDir.isValid());
    // The loggers are dropped, the directory changed and new loggers made, in this order, so that
    // the new log file lands in the temporary directory.
    resetAppLoggersForTesting();
    setAppSupportDir(logDir.path());
    createAppLoggers(true);
    // The test keeps its own pointer to the recorder because it needs the path of the file after
    // the app is gone.
    auto recorder = std::make_shared<corvalen::platform::FileAnalyticsRecorder>(logDir.path());
    corvalen::toolkit::ServiceLocator::instance().registerSingleton<AnalyticsService>(
        std::make_shared<AnalyticsService>(recorder));

    SendCodePage *page = openCode({{QStringLiteral("type"), QStringLiteral("register")}},
                                  Json{{"username_register_status", "on"}});
    ASSERT_TRUE(page);
    QTest::mouseClick(page->methodButton(QStringLiteral("username")), Qt::LeftButton);
    // Suggestions are not switched on here, so the username field shows without a wait for the
    // service.
    processEvents();
    ASSERT_TRUE(page->usernameField()->isVisible());
    QTest::keyClicks(page->usernameField(), QStringLiteral("quiet_user"));
    pressSubmit(page);
    AlertDialogBox *sent = waitForDialog("code_sent_dialog");
    ASSERT_TRUE(sent);
    const QString code = codes().lastCode(QStringLiteral("quiet_user"));
    ASSERT_EQ(code.size(), 6);
    // A username has no mailbox or phone to receive a code, so an image is kept under the name
    // instead.
    EXPECT_FALSE(captchaImages().value(QStringLiteral("quiet_user")).isEmpty());
    QTest::mouseClick(sent->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForRegisterPage());

    // The app is taken down before the files are read, so what its pages record while closing is
    // included.
    ui.reset();
    processEvents();
    const QByteArray logged =
        sendCodeFileText(appLogFile()) + sendCodeFileText(recorder->filePath());
    // Guards the check below: a code missing from a file that was never written would prove
    // nothing.
    EXPECT_FALSE(sendCodeFileText(recorder->filePath()).isEmpty()) << "the screens were recorded";
    EXPECT_FALSE(logged.contains(code.toLatin1()));
    // Loggers and directory are process-wide, so both are put back. The loggers go first, as they
    // were made for the directory that is about to be deleted.
    resetAppLoggersForTesting();
    setAppSupportDir(std::nullopt);
}

// One picture to take: a brand, a method and, if wanted, a dialog over the page. The name is used
// for the test and for the image file, so two equal names would overwrite each other's picture.
struct SendCodeShot {
    const char *name;
    const char *appKey;
    const char *method; // the method to show; "picker" opens the phone picker
    const char *dialog; // nullptr, "sent" or "failed"
};

class SendCodePageLook : public SendCodePageTest,
                         public ::testing::WithParamInterface<SendCodeShot> {};

// Brings the page into the state the row asks for, checks that the layout fits and the texts are
// translated, then opens the dialog or picker and saves a picture. The layout checks come first,
// while nothing covers the page.
TEST_P(SendCodePageLook, DrawsTheMethodInsideTheWindow)
{
    const SendCodeShot &c = GetParam();
    SendCodePage *page = openCode({{QStringLiteral("type"), QStringLiteral("register")}},
                                  Json{{"phone_register_status", "on"},
                                       {"username_register_status", "on"},
                                       {"username_suggestion_status", "on"},
                                       {"phone_countries", "CN|US|GB"}},
                                  QString::fromLatin1(c.appKey));
    ASSERT_TRUE(page);
    const QString method = QString::fromLatin1(c.method);
    if (method == QLatin1String("phone") || method == QLatin1String("picker")) {
        QTest::mouseClick(page->methodButton(QStringLiteral("phone")), Qt::LeftButton);
        processEvents();
        QTest::keyClicks(page->phoneField()->digitsEdit(), QStringLiteral("13900139000"));
    } else if (method == QLatin1String("username")) {
        QTest::mouseClick(page->methodButton(QStringLiteral("username")), Qt::LeftButton);
        // The options appear only once the suggestions have arrived.
        ASSERT_TRUE(waitUntil([&]() { return !page->usernameOptions().isEmpty(); }));
    } else {
        typeEmail(page, QStringLiteral("newbie@corvalen.example"));
    }
    processEvents();
    // "picker" is no method of the page; it is the phone method with its country list opened
    // later.
    ASSERT_EQ(page->contactMethod(),
              method == QLatin1String("picker") ? QStringLiteral("phone") : method);
    const QRect window(QPoint(0, 0), ui->window.size());
    // The cast gives both entries of the braced list one type, which the loop needs to deduce it.
    for (QWidget *w : {static_cast<QWidget *>(page->submitButton()), page->loginLink()}) {
        // Each widget's position is relative to its parent, so it is mapped to the window before
        // the two rectangles are compared.
        const QRect inWindow(w->mapTo(&ui->window, QPoint(0, 0)), w->size());
        EXPECT_TRUE(window.contains(inWindow)) << w->objectName().toStdString();
    }
    // An underscore suggests a raw key such as code_send shown in place of its translation.
    EXPECT_FALSE(page->titleLabel()->text().contains(QLatin1Char('_')))
        << page->titleLabel()->text().toStdString();
    EXPECT_FALSE(page->subtitleLabel()->text().contains(QLatin1Char('_')));
    if (!c.dialog && method != QLatin1String("picker")) {
        processEvents();
        // The "or" divider draws a rule on each side of its word.
        ASSERT_TRUE(page->orLine()->isVisible());
        auto *word = page->orLine()->findChild<QLabel *>();
        ASSERT_NE(word, nullptr);
        const QImage shot = ui->window.grab().toImage();
        const QRect line = areaIn(&ui->window, page->orLine());
        const QRect text = areaIn(&ui->window, word);
        // The corner pixel of the divider's area serves as the background, which assumes that
        // nothing is drawn there.
        const QRgb ground = shot.pixel(line.left(), line.top());
        // Counts the columns from "from" up to but not including "to" that hold at least one pixel
        // more than 24 grey levels away from the background. If 80 columns lie left of the word
        // and the rule covers 60 of them, the result is 60, which passes the minimum of 40.
        const auto ruled = [&](int from, int to) {
            int columns = 0;
            for (int x = from; x < to; ++x) {
                bool ink = false;
                for (int y = line.top(); y <= line.bottom() && !ink; ++y)
                    ink = qAbs(qGray(shot.pixel(x, y)) - qGray(ground)) > 24;
                columns += ink ? 1 : 0;
            }
            return columns;
        };
        EXPECT_GE(ruled(line.left(), text.left()), 40) << "no rule left of the word";
        // QRect::right() is the last column inside, so one is added at both ends: the count starts
        // just after the word and still includes the divider's last column.
        EXPECT_GE(ruled(text.right() + 1, line.right() + 1), 40) << "no rule right of the word";
    }

    if (method == QLatin1String("picker")) {
        QTest::mouseClick(page->phoneField()->dialCodeButton(), Qt::LeftButton);
        // The picker is recognised simply as something other than the page being on top.
        ASSERT_TRUE(waitUntil([&]() { return ui->topPage() != page; }));
    } else if (c.dialog && QLatin1String(c.dialog) == QLatin1String("sent")) {
        pressSubmit(page);
        ASSERT_TRUE(waitForDialog("code_sent_dialog"));
    } else if (c.dialog) {
        // The address would be accepted otherwise, as the "sent" rows show, so a refusal is set up
        // first. Its text differs from "over limit", which would open the register page and no
        // dialog.
        codes().refuseNext(QString(), QStringLiteral("already exsited"));
        pressSubmit(page);
        ASSERT_TRUE(waitForDialog("code_send_failed_dialog"));
    }
    processEvents();
    saveScreenshot(&ui->window, QStringLiteral("send_code_") + QLatin1String(c.name));
}

// Six states, each drawn for both brands. A new state needs a row per brand to keep the pictures
// in pairs.
INSTANTIATE_TEST_SUITE_P(
    Brands, SendCodePageLook,
    ::testing::Values(SendCodeShot{"email_product", "corvalen", "email", nullptr},
                      SendCodeShot{"email_second_brand", "ruvo", "email", nullptr},
                      SendCodeShot{"phone_product", "corvalen", "phone", nullptr},
                      SendCodeShot{"phone_second_brand", "ruvo", "phone", nullptr},
                      SendCodeShot{"username_product", "corvalen", "username", nullptr},
                      SendCodeShot{"username_second_brand", "ruvo", "username", nullptr},
                      SendCodeShot{"picker_product", "corvalen", "picker", nullptr},
                      SendCodeShot{"picker_second_brand", "ruvo", "picker", nullptr},
                      SendCodeShot{"sent_product", "corvalen", "email", "sent"},
                      SendCodeShot{"sent_second_brand", "ruvo", "email", "sent"},
                      SendCodeShot{"failed_product", "corvalen", "email", "failed"},
                      SendCodeShot{"failed_second_brand", "ruvo", "email", "failed"}),
    [](const auto &info) { return std::string(info.param.name); });
