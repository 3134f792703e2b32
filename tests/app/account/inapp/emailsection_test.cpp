// The e-mail card of the account-management page in the app against the demo service:
// the whole change (send, code row, confirm, refreshed user and remembered name), the
// failed sends and what they do to the countdown, cancelling while a send runs, a confirm
// while another account operation holds the model, the keyboard path, no secret in the
// log or analytics files, and screenshots of both brands.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/account/accountmanagepage.h"
#include "app/account/editsection.h"
#include "app/account/emailautocompletefield.h"
#include "app/account/emailsection.h"
#include "app/account/passwordfield.h"
#include "app/account/state/contactchange.h"
#include "app/foundation/applog.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagetour.h"
#include "app/ui/submitbutton.h"
#include "app/ui/touroverlay.h"
#include "platform/analytics/fileanalyticsrecorder.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/animationcontroller.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"
#include "tools/demo-service/codes.h"
#include "tools/demo-service/contactchange.h"
#include "tools/demo-service/credentials.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace emailsection_test {

// Works the e-mail card with real key presses and clicks, then compares what it shows with the
// requests the demo service received and the user the model holds. SetUp creates erin's account in
// the service; openCard stores a matching signed-in record, starts the app and opens the page, so
// it must run before users or page is touched. From there a test goes through fill, the send
// button, the code field and the confirm button, with sendCode covering the first half where that
// isn't the subject. The countdown tick and the animation duration are shared settings, changed in
// SetUp or by a test and put back in TearDown.
const QString kErinEmail = QStringLiteral("erin@example.com");
const QString kErinPassword = QStringLiteral("erin-pass-1");
const QString kNewEmail = QStringLiteral("erin.new@example.com");

// Candidate titles for a failed send, from the most specific wording to the most general;
// translateFirst is given the list in this order.
const QStringList kSendFailedKeys{
    QStringLiteral("edit_email_code_send_failed"), QStringLiteral("edit_code_send_failed"),
    QStringLiteral("email_code_send_failed"), QStringLiteral("code_send_failed")};

// A file that can't be opened reads as empty, and an empty text contains no secret. Callers that
// check for absence must therefore also prove that the file was there.
QByteArray emailFileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void saveEmailShot(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("account"));
    // QPixmap::save doesn't create folders, so the directory has to exist first.
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Holds what the tests share: issued carries the uid and token of the new account from SetUp,
// while users and page stay null until openCard fills them.
class EmailCard : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // Long enough that nothing ticks unless a test shortens it.
        setCodeCountdownTick(std::chrono::hours(1));
        // At one millisecond the section's opening and closing end almost at once, so waits for a
        // settled card stay short.
        setSectionAnimationDuration(std::chrono::milliseconds(1));
        demo::DemoAccountSpec spec;
        spec.email = kErinEmail;
        spec.password = kErinPassword;
        // The returned uid and token go into the record openCard stores, so the app signs in with
        // a token this service issued.
        issued = demo::DemoCredentials::of(m_demo).addAccount(spec);
    }
    // The shared settings go back to their defaults after the base class has finished, so tests
    // that run later in the same process don't inherit them.
    void TearDown() override
    {
        AccountFixture::TearDown();
        setCodeCountdownTick(kCodeCountdownTick);
        setSectionAnimationDuration(kSectionAnimationDuration);
    }

    demo::DemoContactChanges &changes() { return demo::DemoContactChanges::of(m_demo); }

    // The app signed in as erin, on the account-management page.
    EmailEditSection *openCard(const QString &appKey = QStringLiteral("corvalen"))
    {
        UserRecord erin = userRecord(issued.uid, kErinEmail, issued.token, {{"status", "ok"}});
        erin.email = kErinEmail;
        erin.endTime = QDateTime::currentDateTime().addDays(30);
        // The record must be in secure storage before openApp, since the app takes its signed-in
        // user from there when it starts.
        EXPECT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                        QString::fromStdString(userToJson(erin).dump())))
                        .value_or(false));
        users = openApp(appKey);
        EXPECT_TRUE(users->user());
        goToRoute(navigatorKey().currentContext(), QStringLiteral("accountManage"));
        EXPECT_TRUE(waitUntil([&]() {
            return (page = qobject_cast<AccountManagePage *>(ui->topPage())) != nullptr;
        }));
        // The EXPECT above doesn't stop the test, so a page that never came is handed on as null
        // and callers ASSERT on it.
        if (!page)
            return nullptr;
        // The tour is looked for only after the page's first frame; looking earlier could find no
        // overlay yet and leave one to cover the card later.
        EXPECT_TRUE(waitUntil([&]() { return page->firstFrameDone(); }));
        skipTour();
        return page->emailSection();
    }

    // Removes the guided tour if one is showing and does nothing otherwise, so that clicks reach
    // the card.
    void skipTour()
    {
        if (TourOverlay *tour = currentTourOverlay()) {
            tour->skip();
            waitUntil([]() { return currentTourOverlay() == nullptr; });
            // processEvents alone doesn't carry out deleteLater, so the overlay's deferred
            // deletion is delivered explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            processEvents();
        }
    }

    // Types into the three fields as a user would. The keys are added to whatever the fields
    // already hold, so a second attempt must clear a field before typing into it.
    void fill(EmailEditSection *card, const QString &address, const QString &confirmation,
              const QString &password)
    {
        // The same button opens edit mode and cancels it; clicking it while the card is already
        // editing would empty the fields.
        if (!card->editing())
            QTest::mouseClick(card->editToggle(), Qt::LeftButton);
        ASSERT_TRUE(card->editing());
        QTest::keyClicks(card->newEmailField()->lineEdit(), address);
        QTest::keyClicks(card->confirmEmailField()->lineEdit(), confirmation);
        QTest::keyClicks(card->passwordField()->lineEdit(), password);
    }

    // The dialog on top of the root navigator, once there is one named `name`.
    AlertDialogBox *waitDialog(const char *name)
    {
        // Polls the top route until its page is an alert with the wanted name. The outcome of the
        // wait itself isn't used, because the name is compared again before returning.
        AlertDialogBox *dialog = nullptr;
        waitUntil([&]() {
            auto *route = ui->root->rootNavigator()->currentRoute();
            dialog = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
            return dialog && dialog->objectName() == QLatin1String(name);
        });
        // After a timeout dialog may point to an alert with another name; that counts as not found
        // and gives null.
        return dialog && dialog->objectName() == QLatin1String(name) ? dialog : nullptr;
    }

    // Closes the alert through its primary button's enclosing dialog and waits until it is really
    // gone, so a later waitDialog can't pick up the old one.
    void closeDialog(AlertDialogBox *dialog)
    {
        // The dialog may be deleted while the loop waits; QPointer then turns null instead of
        // dangling.
        QPointer<AlertDialogBox> guard(dialog);
        closeEnclosingDialog(dialog->primaryButton(), true);
        waitUntil([&]() { return !guard || !guard->mounted(); });
    }

    // Leaves the card with the code row showing and no request running. A failed ASSERT in here
    // ends only this helper, not the calling test.
    void sendCode(EmailEditSection *card)
    {
        fill(card, kNewEmail, kNewEmail, kErinPassword);
        QTest::mouseClick(card->sendCodeButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&]() { return card->codeSent() && !card->busy(); }));
    }

    // The contact-change and user/get requests in the order the service lists them. Other traffic
    // is dropped so that a test can compare an exact sequence.
    QStringList changePaths() const
    {
        QStringList paths;
        for (const QJsonObject &r :
             demo::DemoAccounts::of(const_cast<demo::DemoService &>(m_demo)).requests()) {
            const QString path = r.value(QStringLiteral("path")).toString();
            if (path.startsWith(QLatin1String("/api/v3/users/contact/verify/")) ||
                path == QLatin1String("/api/v3/user/get"))
                paths << path;
        }
        return paths;
    }

    demo::DemoIssued issued;
    UserModel *users = nullptr;
    AccountManagePage *page = nullptr;
};

TEST_F(EmailCard, UpdateSendAndConfirmChangeTheAddressAndTheRememberedName)
{
    EmailEditSection *card = openCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->valueLabel()->text(), kErinEmail);
    EXPECT_EQ(card->editToggle()->text(), translate(QStringLiteral("update")));
    EXPECT_FALSE(card->editArea()->isVisible());
    // Opening the page may already have fetched the user; skipping that many entries later leaves
    // only the requests the change itself caused.
    const int usersBefore = int(changePaths().size());

    sendCode(card);
    EXPECT_EQ(card->editToggle()->text(), translate(QStringLiteral("cancel")));
    EXPECT_TRUE(card->codeRow()->isVisible());
    EXPECT_FALSE(card->sendCodeButton()->isVisible());
    EXPECT_TRUE(card->confirmButton()->isVisible());
    // The tick is an hour here, so the countdown still stands at its starting 60 however slowly
    // the test runs.
    EXPECT_EQ(card->resendButton()->text(),
              QStringLiteral("60") + translate(QStringLiteral("second_unit")));
    EXPECT_FALSE(card->resendButton()->isEnabled());
    EXPECT_TRUE(card->countdownRunning());

    const QString code = demo::DemoCodes::of(m_demo).lastCode(kNewEmail);
    ASSERT_FALSE(code.isEmpty());
    QTest::keyClicks(card->codeField(), code);
    QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
    AlertDialogBox *done = waitDialog("edit_success_dialog");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->options().title, translate(QStringLiteral("update_success_title")));

    // The order matters: the user is fetched after the confirm, which is how the card comes to
    // show the new address.
    EXPECT_EQ(changePaths().mid(usersBefore),
              (QStringList{QStringLiteral("/api/v3/users/contact/verify/send"),
                           QStringLiteral("/api/v3/users/contact/verify/confirm"),
                           QStringLiteral("/api/v3/user/get")}));
    // A successful change closes edit mode, stops the countdown and empties the fields, so neither
    // the address nor the password stays in the form.
    EXPECT_FALSE(card->editing());
    EXPECT_FALSE(card->busy());
    EXPECT_FALSE(card->countdownRunning());
    EXPECT_TRUE(card->newEmailField()->text().isEmpty());
    EXPECT_TRUE(card->passwordField()->text().isEmpty());
    ASSERT_TRUE(waitUntil([&]() { return card->valueLabel()->text() == kNewEmail; }));
    // An e-mail account's name is its address: the refreshed name is the new one.
    std::optional<QString> remembered;
    // The remembered name is polled because it may be written after the dialog appears. value_or
    // turns a failed read into "no name", so the loop simply tries again.
    ASSERT_TRUE(waitUntil([&]() {
        remembered = runTask(readSecure(QStringLiteral("username"))).value_or(std::nullopt);
        return remembered == kNewEmail;
    })) << remembered.value_or(QStringLiteral("<none>")).toStdString();
    EXPECT_FALSE(users->busy());
}

// One way a send can fail. The refusal is the text the service is told to answer with, messageKey
// the translation the dialog must show, and countdownKept whether the countdown goes on after the
// failure.
struct SendFailureRow {
    const char *name;
    const char *address;
    const char *refusal; // nullptr: none set
    const char *messageKey;
    bool countdownKept;
};

class EmailCardSendFailure : public EmailCard,
                             public ::testing::WithParamInterface<SendFailureRow> {};

TEST_P(EmailCardSendFailure, ShowsTheDialogAndSetsTheCountdown)
{
    const SendFailureRow &row = GetParam();
    EmailEditSection *card = openCard();
    ASSERT_TRUE(card);
    // Without a prepared refusal the failure has to come from the typed address itself.
    if (row.refusal)
        changes().refuseNext(QString::fromLatin1(row.refusal));
    const QString address = QString::fromLatin1(row.address);
    fill(card, address, address, kErinPassword);
    int highest = 0;
    // By the time the dialog shows, a failed send may have set the countdown back to 0, so its
    // highest value is collected at each rebuild. The connection has to be made before the tap or
    // the start would be missed.
    const QMetaObject::Connection seen =
        QObject::connect(card, &AccountEditSection::sectionRebuilt, card,
                         [&highest, card]() { highest = std::max(highest, card->countdown()); });
    QTest::mouseClick(card->sendCodeButton(), Qt::LeftButton);

    AlertDialogBox *dialog = waitDialog("edit_failure_dialog");
    // The slot writes to a local variable, so it is cut off as soon as the value is no longer
    // needed.
    QObject::disconnect(seen);
    EXPECT_EQ(highest, kCodeCountdownSeconds) << "the countdown starts with the tap";
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->options().title, translateFirst(kSendFailedKeys));
    EXPECT_EQ(dialog->options().message, translate(QLatin1String(row.messageKey)));
    EXPECT_EQ(dialog->options().titleColor, std::optional<QColor>(QColor(0xF4, 0x43, 0x36)));
    EXPECT_NE(dialog->options().header, nullptr);
    EXPECT_FALSE(card->busy());
    EXPECT_FALSE(card->codeSent());
    EXPECT_TRUE(card->editing()) << "fields kept for another try";
    EXPECT_EQ(card->newEmailField()->text(), address);
    // Only the over-limit row keeps counting; an invalid address or a wrong password takes the
    // countdown back to 0.
    EXPECT_EQ(card->countdownRunning(), row.countdownKept);
    if (row.countdownKept)
        EXPECT_GT(card->countdown(), 0);
    else
        EXPECT_EQ(card->countdown(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, EmailCardSendFailure,
                         ::testing::Values(SendFailureRow{"InvalidAddress", "not-an-address",
                                                          nullptr, "email_invalid", false},
                                           SendFailureRow{"OverLimit", "erin.new@example.com",
                                                          "over limit", "code_over_limit", true},
                                           SendFailureRow{"WrongPassword", "erin.new@example.com",
                                                          "invalid password", "password_invalid",
                                                          false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EmailCard, TheInlineMessagesFollowTheTypedTexts)
{
    EmailEditSection *card = openCard();
    ASSERT_TRUE(card);
    QTest::mouseClick(card->editToggle(), Qt::LeftButton);
    EXPECT_FALSE(card->newEmailError()->isVisible()) << "nothing before the first edit";
    QTest::keyClicks(card->newEmailField()->lineEdit(), QStringLiteral("erin.new"));
    // The first edit switches validation on, and from then on each change decides whether the
    // message shows.
    EXPECT_TRUE(card->validateNew());
    EXPECT_TRUE(card->newEmailError()->isVisible());
    EXPECT_EQ(card->newEmailError()->text(), translate(QStringLiteral("email_invalid")));
    QTest::keyClicks(card->newEmailField()->lineEdit(), QStringLiteral("@example.com"));
    EXPECT_FALSE(card->newEmailError()->isVisible());
    // Differs from the new address only in its capital E, which is enough for a mismatch.
    QTest::keyClicks(card->confirmEmailField()->lineEdit(), QStringLiteral("Erin.new@example.com"));
    EXPECT_TRUE(card->confirmEmailError()->isVisible()) << "the comparison minds the letter case";
    EXPECT_EQ(card->confirmEmailError()->text(), translate(QStringLiteral("email_mismatch")));
    // The toggle now acts as cancel. It also resets both validation flags, so the next edit starts
    // without messages.
    QTest::mouseClick(card->editToggle(), Qt::LeftButton);
    EXPECT_FALSE(card->validateNew());
    EXPECT_FALSE(card->validateConfirm());
    EXPECT_TRUE(card->confirmEmailField()->text().isEmpty());
}

TEST_F(EmailCard, SixtyTicksAfterTheTapTheCodeCanBeAskedForAgain)
{
    // Set before the send, so the countdown begins at this pace: 60 ticks of 2 ms take about 120
    // ms, far below the ten-second limit of the wait.
    setCodeCountdownTick(std::chrono::milliseconds(2));
    EmailEditSection *card = openCard();
    ASSERT_TRUE(card);
    sendCode(card);
    ASSERT_TRUE(waitUntil([&]() { return !card->countdownRunning(); }, std::chrono::seconds(10)));
    EXPECT_EQ(card->countdown(), 0);
    EXPECT_EQ(card->resendButton()->text(), translate(QStringLiteral("code_resend")));
    EXPECT_TRUE(card->resendButton()->isEnabled());

    // The resend asks again and counts down anew.
    setCodeCountdownTick(std::chrono::hours(1));
    QTest::mouseClick(card->resendButton(), Qt::LeftButton);
    // The tick was put back to an hour before the click, so the restarted countdown can't drop
    // below its first value before this check.
    EXPECT_EQ(card->countdown(), kCodeCountdownSeconds);
    // Two requests in all: the first send and the resend.
    ASSERT_TRUE(waitUntil([&]() { return changes().requests().size() == 2 && !card->busy(); }));
    EXPECT_TRUE(card->codeSent());
    EXPECT_FALSE(card->resendButton()->isEnabled());
}

TEST_F(EmailCard, CancellingWhileASendRunsEmptiesTheFieldsAndTheLateFailureStillShows)
{
    EmailEditSection *card = openCard();
    ASSERT_TRUE(card);
    // The refusal must be in place before the tap, because it applies to the next request.
    changes().refuseNext(QStringLiteral("invalid password"));
    fill(card, kNewEmail, kNewEmail, kErinPassword);
    QTest::mouseClick(card->sendCodeButton(), Qt::LeftButton);
    ASSERT_TRUE(card->busy());
    // Cancelling doesn't wait for the running send: the card stops being busy and its fields are
    // emptied at once.
    QTest::mouseClick(card->editToggle(), Qt::LeftButton);
    EXPECT_FALSE(card->editing());
    EXPECT_FALSE(card->busy());
    EXPECT_TRUE(card->newEmailField()->text().isEmpty());
    EXPECT_TRUE(card->confirmEmailField()->text().isEmpty());
    EXPECT_TRUE(card->passwordField()->text().isEmpty());
    // Nothing since the tap has waited for the service, so the request hasn't been recorded there
    // yet; the cancel really came first.
    EXPECT_TRUE(changes().requests().isEmpty()) << "the reply is still to come";

    // The reply arrives after edit mode has closed, and its failure is still reported.
    AlertDialogBox *dialog = waitDialog("edit_failure_dialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->options().message, translate(QStringLiteral("password_invalid")));
}

TEST_F(EmailCard, AConfirmWhileTheModelIsBusyStaysBusyUntilCancelled)
{
    EmailEditSection *card = openCard();
    ASSERT_TRUE(card);
    sendCode(card);
    // Stands in for another account operation. It is set only after the code was sent, so that
    // just the confirm meets a busy model.
    users->setBusy(true);
    QTest::keyClicks(card->codeField(), demo::DemoCodes::of(m_demo).lastCode(kNewEmail));
    QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
    // A request of its own through the same service: by its answer a confirm that went out
    // would have arrived too.
    ASSERT_TRUE(runTask(requestContactChangeCode(
        *ApiClient::shared(), QStringLiteral("email"), QStringLiteral("probe@example.com"),
        QStringLiteral("probe@example.com"), kErinEmail, kErinPassword, issued.token)));
    EXPECT_TRUE(card->busy());
    // The button's change is animated, so the spinner is checked only once the animation has
    // reached its end value of 1.0.
    ASSERT_TRUE(waitUntil([&]() { return card->confirmAnimation()->value() == 1.0; }));
    EXPECT_TRUE(card->confirmButton()->showsSpinner());
    for (const auto &r : changes().requests())
        EXPECT_NE(r.path, QStringLiteral("/api/v3/users/contact/verify/confirm"));
    // The top route's page isn't an alert, so neither the success nor the failure dialog was
    // opened.
    EXPECT_FALSE(qobject_cast<AlertDialogBox *>(ui->root->rootNavigator()->currentRoute()->page()))
        << "no callback ran";

    // Cancelling frees the card even though the model is still busy.
    QTest::mouseClick(card->editToggle(), Qt::LeftButton);
    EXPECT_FALSE(card->busy());
    EXPECT_FALSE(card->editing());
    users->setBusy(false);
}

TEST_F(EmailCard, EnterTakesTheSuggestionFirstThenMovesOn)
{
    EmailEditSection *card = openCard();
    ASSERT_TRUE(card);
    // A widget only reports focus while its window is active, so the focus checks below depend on
    // this.
    ui->window.activateWindow();
    QTest::mouseClick(card->editToggle(), Qt::LeftButton);
    QLineEdit *address = card->newEmailField()->lineEdit();
    ASSERT_TRUE(waitUntil([&]() { return address->hasFocus(); }))
        << "edit mode focuses the new address";
    QTest::keyClicks(address, QStringLiteral("erin.new@gm"));
    ASSERT_TRUE(card->newEmailField()->suggestionsShown());
    // The suggestions hold the part from the @ on, so the expected address is the typed name
    // followed by the first of them.
    const QString completed =
        QStringLiteral("erin.new") + card->newEmailField()->suggestions().first();
    // The first Enter only takes the suggestion and keeps the focus; the second, with the list
    // closed, moves on to the confirmation field.
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(address->text(), completed);
    EXPECT_TRUE(address->hasFocus());
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_TRUE(card->confirmEmailField()->lineEdit()->hasFocus());
    QTest::keyClicks(card->confirmEmailField()->lineEdit(), completed);
    QTest::keyClick(card->confirmEmailField()->lineEdit(), Qt::Key_Return);
    // Even a completely typed address may still have its suggestion open. Enter then takes that
    // first, and one more is needed to reach the password field.
    if (card->confirmEmailField()->suggestionsShown())
        QTest::keyClick(card->confirmEmailField()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(card->passwordField()->lineEdit()->hasFocus());

    // Enter in the password field sends; Enter on the focused confirm button confirms.
    QTest::keyClicks(card->passwordField()->lineEdit(), kErinPassword);
    QTest::keyClick(card->passwordField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&]() { return card->codeSent() && !card->busy(); }));
    ASSERT_TRUE(waitUntil([&]() { return card->codeField()->hasFocus(); }));
    // The code was sent to the completed address, so it is looked up under that one and not under
    // kNewEmail.
    QTest::keyClicks(card->codeField(), demo::DemoCodes::of(m_demo).lastCode(completed));
    card->confirmButton()->setFocus();
    // Key_Enter with the keypad modifier is the numeric keypad's key, which Qt keeps apart from
    // the Key_Return used above.
    QTest::keyClick(card->confirmButton(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(waitDialog("edit_success_dialog"));
    EXPECT_EQ(users->user()->email, std::optional<QString>(completed));
}

// ---- secrets ---------------------------------------------------------------------------

class EmailCardSecrets : public EmailCard {
protected:
    // Sends the log and the analytics of one test into a temporary folder. The folder is set
    // before the loggers are created, so that their file lands there, and all of it happens before
    // openCard starts the app.
    void SetUp() override
    {
        EmailCard::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        setAppSupportDir(m_folder.path());
        // Loggers left from earlier would keep their old target, so they are dropped before new
        // ones are made.
        resetAppLoggersForTesting();
        createAppLoggers(true);
        auto recorder =
            std::make_shared<corvalen::platform::FileAnalyticsRecorder>(m_folder.path());
        corvalen::toolkit::ServiceLocator::instance().registerSingleton<AnalyticsService>(
            std::make_shared<AnalyticsService>(recorder));
    }
    // The app goes down first, while its loggers still exist; only then are the loggers dropped
    // and the folder setting cleared.
    void TearDown() override
    {
        EmailCard::TearDown();
        resetAppLoggersForTesting();
        setAppSupportDir(std::nullopt);
    }

    // QTemporaryDir deletes the folder with the fixture, so the files can still be read at the end
    // of the test body.
    QTemporaryDir m_folder;
};

TEST_F(EmailCardSecrets, NoPasswordCodeOrTokenIsRecorded)
{
    EmailEditSection *card = openCard();
    ASSERT_TRUE(card);
    // A refused send, then the whole change.
    const QString wrong = QStringLiteral("Wr0ng-Card-Pass");
    // No refusal is prepared here: the service turns the send down because the password really is
    // wrong, which sends that password through the failure path too.
    fill(card, kNewEmail, kNewEmail, wrong);
    QTest::mouseClick(card->sendCodeButton(), Qt::LeftButton);
    AlertDialogBox *refused = waitDialog("edit_failure_dialog");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->options().message, translate(QStringLiteral("password_invalid")));
    closeDialog(refused);
    // A failed send keeps the fields, so only the password is replaced; without the clear the
    // right one would be added to the wrong one.
    card->passwordField()->lineEdit()->clear();
    QTest::keyClicks(card->passwordField()->lineEdit(), kErinPassword);
    QTest::mouseClick(card->sendCodeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return card->codeSent() && !card->busy(); }));
    const QString code = demo::DemoCodes::of(m_demo).lastCode(kNewEmail);
    QTest::keyClicks(card->codeField(), code);
    QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitDialog("edit_success_dialog"));

    const QStringList secrets{wrong, kErinPassword, code, issued.token};
    // The app's window is taken down before the files are read, so whatever it records while
    // closing is searched as well.
    ui.reset();
    processEvents();
    // The path is asked for while the loggers still exist, since the next step drops them.
    const QString logFile = appLogFile();
    resetAppLoggersForTesting();
    const QByteArray logged = emailFileText(logFile);
    const QByteArray analytics =
        emailFileText(m_folder.filePath(QStringLiteral("analytics.jsonl")));
    // A missing file would read as empty and pass each search below, so the log must exist and the
    // analytics must hold a known entry.
    EXPECT_TRUE(QFile::exists(logFile)) << logFile.toStdString();
    EXPECT_TRUE(analytics.contains("\"accountManage\"")) << "the page view was recorded";
    // Reports passed to the outside log service are joined as JSON text, so values nested inside
    // them are searched too.
    QByteArray reported;
    for (const QVariantMap &report : m_outsideLog->reports)
        reported += QJsonDocument::fromVariant(report).toJson();
    for (const QString &secret : secrets) {
        // An empty text is found in any other, so an empty secret would make the searches below
        // fail misleadingly.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(logged.contains(secret.toUtf8())) << "logs.txt: " << secret.toStdString();
        EXPECT_FALSE(analytics.contains(secret.toUtf8()))
            << "analytics.jsonl: " << secret.toStdString();
        EXPECT_FALSE(reported.contains(secret.toUtf8())) << "log service: " << secret.toStdString();
    }
}

// ---- screenshots -----------------------------------------------------------------------

class EmailCardShots : public EmailCard, public ::testing::WithParamInterface<const char *> {};

// Walks one card through its states in a single run: closed, editing, code sent, failed and
// succeeded. Each picture's name ends with the brand, so the two runs don't overwrite each other.
TEST_P(EmailCardShots, PageEditingCodeSentAndOutcomes)
{
    const QString brand = QString::fromLatin1(GetParam());
    EmailEditSection *card = openCard(brand);
    ASSERT_TRUE(card);
    processEvents();
    saveEmailShot(&ui->window, QStringLiteral("account_manage_") + brand);
    fill(card, kNewEmail, kNewEmail, kErinPassword);
    processEvents();
    saveEmailShot(&ui->window, QStringLiteral("account_manage_editing_") + brand);
    QTest::mouseClick(card->sendCodeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return card->codeSent() && !card->busy(); }));
    // Fills the code row for the picture and also serves as the wrong code that brings up the
    // failure dialog next.
    QTest::keyClicks(card->codeField(), QStringLiteral("000000"));
    processEvents();
    saveEmailShot(&ui->window, QStringLiteral("account_manage_code_sent_") + brand);

    QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
    AlertDialogBox *failed = waitDialog("edit_failure_dialog");
    ASSERT_TRUE(failed);
    processEvents();
    saveEmailShot(&ui->window, QStringLiteral("account_manage_failed_") + brand);
    // The failure dialog has to be gone before the second try, because it lies over the card and
    // its fields.
    closeDialog(failed);

    // The wrong digits are still in the field after the failure and would otherwise precede the
    // right code.
    card->codeField()->clear();
    // One failed attempt doesn't use up the code: the one sent earlier is still accepted, with no
    // resend in between.
    QTest::keyClicks(card->codeField(), demo::DemoCodes::of(m_demo).lastCode(kNewEmail));
    QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
    AlertDialogBox *done = waitDialog("edit_success_dialog");
    ASSERT_TRUE(done);
    processEvents();
    saveEmailShot(&ui->window, QStringLiteral("account_manage_success_") + brand);
}

// Each value is the app key openCard starts with, the ending of the picture names and the name of
// the test instance.
INSTANTIATE_TEST_SUITE_P(Brands, EmailCardShots, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace emailsection_test
