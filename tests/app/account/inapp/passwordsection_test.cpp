// The password card of the account-management page in the app against the demo service:
// the texts sent as typed, the remembered password and the way back to read-only, the
// refusals that keep the fields, the keyboard path, and what reaches the log and
// analytics files.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include "app/account/accountmanagepage.h"
#include "app/account/passwordfield.h"
#include "app/account/passwordsection.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/localization.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagetour.h"
#include "app/ui/submitbutton.h"
#include "app/ui/touroverlay.h"
#include "platform/analytics/fileanalyticsrecorder.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "tests/support/scopedconnection.h"
#include "toolkit/ui/styledbutton.h"
#include "tools/demo-service/contactchange.h"
#include "tools/demo-service/credentials.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;
using namespace std::chrono_literals;

namespace passwordsection_test {

// The account's password ends in a space: a trimmed text would be refused.
const QString kPasswordTestCurrent = QStringLiteral("old-card-pass ");
// Fifteen characters and different from the current password, so neither the length refusal nor
// the same-password refusal in the table below can apply to it.
const QString kPasswordTestNew = QStringLiteral("new-card-pass-2");

// Saves what the widget draws as a PNG named after `name`, creating the folder first when it does
// not exist yet.
void savePasswordShot(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("account"));
    QDir().mkpath(dir);
    // The demo's page tour would lie over the page.
    if (TourOverlay *tour = currentTourOverlay()) {
        tour->skip();
        waitUntil([]() { return currentTourOverlay() == nullptr; });
        // The skipped overlay may still wait for its deferred deletion. Delivering those events
        // here, for all receivers, takes it out of the widget tree before the grab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        processEvents();
    }
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A file that cannot be opened reads as empty, the same as an empty one. A caller that looks for
// the absence of a text has to check separately that the file exists.
QByteArray passwordTestFileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace passwordsection_test

using namespace passwordsection_test;

// Runs the card with logs and analytics going to a temporary folder of its own, so a test can read
// back all that was written. openCard comes first, then startEditing, then typeAndSubmit, which
// needs the focus that startEditing waits for.
class PasswordSectionTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        // The folder is switched before the loggers are dropped and created again, so that the new
        // ones start out with it.
        setAppSupportDir(m_folder.path());
        resetAppLoggersForTesting();
        createAppLoggers(true);
        auto recorder =
            std::make_shared<corvalen::platform::FileAnalyticsRecorder>(m_folder.path());
        corvalen::toolkit::ServiceLocator::instance().registerSingleton<AnalyticsService>(
            std::make_shared<AnalyticsService>(recorder));
        // The duration is set outside the fixture object and would carry over into later tests, so
        // TearDown puts the usual one back.
        setSectionAnimationDuration(20ms);
    }
    void TearDown() override
    {
        // The app side goes down first, while loggers and folder are still in place. The loggers
        // are dropped next, before m_folder deletes its directory when the fixture object is
        // destroyed.
        AccountFixture::TearDown();
        resetAppLoggersForTesting();
        setAppSupportDir(std::nullopt);
        setSectionAnimationDuration(kSectionAnimationDuration);
    }

    // Adds an account with the known password to the demo service, signs the app in as that
    // account and opens its management page. Returns null when the page did not appear; a function
    // with a return value cannot use ASSERT, so callers check the pointer themselves.
    PasswordEditSection *openCard(const QString &appKey = QStringLiteral("corvalen"))
    {
        demo::DemoAccountSpec spec;
        spec.name = QStringLiteral("passcard");
        spec.email = QStringLiteral("passcard@corvalen.example");
        spec.password = kPasswordTestCurrent;
        // The account has to exist before the app starts with its token. The issued uid and token
        // are kept to look the account up later and to search the files for the token.
        m_issued = demo::DemoCredentials::of(m_demo).addAccount(spec);
        // Named arrays keep the bytes alive for the constData() pointers passed below.
        const QByteArray token = m_issued.token.toLatin1();
        const QByteArray uid = m_issued.uid.toLatin1();
        storeDemoUser(token.constData(), uid.constData());
        openApp(appKey);
        goToRoute(navigatorKey().currentContext(), QStringLiteral("accountManage"));
        EXPECT_TRUE(waitUntil([&]() {
            return (m_page = qobject_cast<AccountManagePage *>(ui->topPage())) != nullptr;
        }));
        processEvents();
        return m_page ? m_page->section<PasswordEditSection>() : nullptr;
    }

    // Returns only once the field can take keystrokes; typing earlier could miss it.
    void startEditing(PasswordEditSection *card)
    {
        QTest::mouseClick(card->editToggle(), Qt::LeftButton);
        ASSERT_TRUE(card->editing());
        // The current password field has the focus after the next frame.
        ASSERT_TRUE(waitUntil([&]() { return card->currentField()->lineEdit()->hasFocus(); }));
    }

    // Types both texts and submits with Enter, as a user at the keyboard would.
    void typeAndSubmit(PasswordEditSection *card, const QString &current, const QString &next)
    {
        QTest::keyClicks(card->currentField()->lineEdit(), current);
        QTest::keyClick(card->currentField()->lineEdit(), Qt::Key_Return);
        // Checked without waiting: Enter in the first field has to move the focus at once, and
        // only Enter in the second one submits.
        ASSERT_TRUE(card->newField()->lineEdit()->hasFocus());
        QTest::keyClicks(card->newField()->lineEdit(), next);
        QTest::keyClick(card->newField()->lineEdit(), Qt::Key_Return);
    }

    // Waits for a dialog that is on top, carries the given name and is the one this card opened
    // last. The name tells success from failure, and the comparison with lastDialog() rules out a
    // dialog opened by something else.
    AlertDialogBox *waitForDialog(PasswordEditSection *card, const char *objectName)
    {
        AlertDialogBox *dialog = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            dialog = qobject_cast<AlertDialogBox *>(ui->topPage());
            return dialog && dialog->objectName() == QLatin1String(objectName) &&
                   dialog == card->lastDialog();
        })) << objectName;
        return dialog;
    }

    // A read that yields no value and a password that was never stored both come back as nullopt.
    std::optional<QString> storedPassword()
    {
        return runTask(readSecure(QStringLiteral("password"))).value_or(std::nullopt);
    }

    QTemporaryDir m_folder;
    demo::DemoIssued m_issued;
    AccountManagePage *m_page = nullptr;
};

TEST_F(PasswordSectionTest, TheTextsGoAsTypedAndTheCardClosesOnceTheNewPasswordIsStored)
{
    PasswordEditSection *card = openCard();
    ASSERT_TRUE(card);
    // The same row of stars is expected for the old password of 14 characters and the new one of
    // 15, so the label does not give the length away.
    const QString mask = QStringLiteral("***********");
    EXPECT_EQ(card->valueLabel()->text(), mask);
    startEditing(card);
    EXPECT_EQ(card->valueLabel()->text(), mask);

    // What the card shows when the dialog opens and when the write has ended.
    std::optional<bool> editingAtDialog;
    // Left empty until the signal arrives. An empty optional equals neither true nor false, so a
    // signal that never came fails the comparisons below.
    std::optional<bool> dialogAtStore;
    std::optional<bool> editingAtStore;
    std::optional<bool> written;
    const ScopedConnection watchDialog(
        QObject::connect(card, &AccountEditSection::dialogOpened, card,
                         [&](AlertDialogBox *) { editingAtDialog = card->editing(); }));
    // The slot runs directly inside the emit, so it records the state at that very moment and not
    // what the card has become by the time the wait ends.
    const ScopedConnection watchStore(
        QObject::connect(card, &PasswordEditSection::passwordStored, card, [&](bool ok) {
            written = ok;
            editingAtStore = card->editing();
            dialogAtStore = card->lastDialog() != nullptr && ui->topPage() == card->lastDialog();
        }));
    typeAndSubmit(card, kPasswordTestCurrent, kPasswordTestNew);
    EXPECT_TRUE(card->busy());
    ASSERT_TRUE(waitUntil([&]() { return written.has_value(); }));
    EXPECT_TRUE(*written);
    EXPECT_EQ(editingAtDialog, true) << "the success dialog does not wait for the write";
    EXPECT_EQ(editingAtStore, false) << "the card closes once the write is done";
    EXPECT_EQ(dialogAtStore, true);
    AlertDialogBox *done = waitForDialog(card, "edit_success_dialog");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->options().title,
              translateFirst({QStringLiteral("password_update_success_title"),
                              QStringLiteral("update_success_title")}));
    EXPECT_FALSE(card->editing());
    EXPECT_FALSE(card->busy());
    EXPECT_TRUE(card->currentField()->text().isEmpty());
    EXPECT_TRUE(card->newField()->text().isEmpty());
    EXPECT_EQ(card->valueLabel()->text(), mask);
    EXPECT_EQ(storedPassword(), kPasswordTestNew);
    // The new password has to arrive in both places: the app's secure storage above and the demo
    // service's account here.
    EXPECT_EQ(demo::DemoCredentials::of(m_demo).accountByUid(m_issued.uid)->spec.password,
              kPasswordTestNew);
    const auto &sent = demo::DemoContactChanges::of(m_demo).requests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).path, QStringLiteral("/api/v3/users/password/reset"));
    // Only the beginning is compared, up to the comma after the new password; the fields that
    // follow are left open.
    EXPECT_TRUE(sent.at(0).body.startsWith(
        R"({"password":"old-card-pass ","new_password":"new-card-pass-2",)"))
        << "the texts as typed, the trailing space kept: " << sent.at(0).body.toStdString();
    closeEnclosingDialog(done->primaryButton(), true);

    // The old password is searched without its trailing space, which finds it with or without the
    // space.
    const QStringList secrets{kPasswordTestCurrent.trimmed(), kPasswordTestNew, m_issued.token};
    // The window goes first, so that whatever is logged while it closes is searched too. From here
    // on `card` and `done` must not be used. The log path is asked for before the loggers are
    // dropped, and the file is read after.
    ui.reset();
    processEvents();
    const QString logFile = appLogFile();
    resetAppLoggersForTesting();
    const QByteArray logged = passwordTestFileText(logFile);
    const QByteArray analytics =
        passwordTestFileText(m_folder.filePath(QStringLiteral("analytics.jsonl")));
    // Without this a missing log would read as empty and pass the search below.
    EXPECT_TRUE(QFile::exists(logFile)) << logFile.toStdString();
    for (const QString &secret : secrets) {
        EXPECT_FALSE(logged.contains(secret.toUtf8())) << "logs.txt: " << secret.toStdString();
        EXPECT_FALSE(analytics.contains(secret.toUtf8()))
            << "analytics.jsonl: " << secret.toStdString();
    }
}

// One refused change: the two texts typed and the translation key of the message the failure
// dialog has to show.
struct PasswordRefusalRow {
    const char *name;
    QString current;
    QString next;
    const char *messageKey;
};

class PasswordSectionRefusals : public PasswordSectionTest,
                                public ::testing::WithParamInterface<PasswordRefusalRow> {};

TEST_P(PasswordSectionRefusals, ShowTheFailureAndKeepTheFields)
{
    const PasswordRefusalRow &r = GetParam();
    PasswordEditSection *card = openCard();
    ASSERT_TRUE(card);
    startEditing(card);
    // Makes the current password readable before submitting, while the new one stays hidden. The
    // two fields then differ, and the echo modes checked below show that the refusal reset
    // neither.
    QTest::mouseClick(card->currentField()->toggleButton(), Qt::LeftButton);
    ASSERT_TRUE(card->currentVisible());
    typeAndSubmit(card, r.current, r.next);
    AlertDialogBox *failed = waitForDialog(card, "edit_failure_dialog");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->options().message, translate(QString::fromLatin1(r.messageKey)));
    EXPECT_EQ(failed->options().title,
              translateFirst({QStringLiteral("password_update_failed_title"),
                              QStringLiteral("update_failed_title")}));
    EXPECT_TRUE(card->editing());
    EXPECT_FALSE(card->busy());
    EXPECT_EQ(card->currentField()->text(), r.current);
    EXPECT_EQ(card->newField()->text(), r.next);
    EXPECT_TRUE(card->currentVisible()) << "a refusal changes nothing the user set";
    EXPECT_EQ(card->currentField()->lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(card->newField()->lineEdit()->echoMode(), QLineEdit::Password);
    // openCard stores no password, so any value found here would have been written by the refused
    // attempt.
    EXPECT_EQ(storedPassword(), std::nullopt);
    EXPECT_EQ(demo::DemoCredentials::of(m_demo).accountByUid(m_issued.uid)->spec.password,
              kPasswordTestCurrent);
}

// Each row is meant to meet one refusal only. Lengths 33 and 5 fail on either side of the allowed
// range. The repeated password has 14 characters, so its length passes and only the sameness is
// left. The last row has an acceptable new password, but its current one is 13 characters instead
// of 14.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordSectionRefusals,
    ::testing::Values(PasswordRefusalRow{"NewOf33Characters", kPasswordTestCurrent,
                                         QString(33, QLatin1Char('n')), "pass_invalid_length"},
                      PasswordRefusalRow{"NewOf5Characters", kPasswordTestCurrent,
                                         QStringLiteral("short"), "pass_invalid_length"},
                      PasswordRefusalRow{"NewSameAsCurrent", kPasswordTestCurrent,
                                         kPasswordTestCurrent, "pass_new_same_msg"},
                      PasswordRefusalRow{"CurrentWithoutItsSpace", kPasswordTestCurrent.trimmed(),
                                         kPasswordTestNew, "password_invalid"}),
    [](const auto &info) { return std::string(info.param.name); });

// The parameter is the app key the app is opened with, and it also ends the picture's file name.
class PasswordSectionShots : public PasswordSectionTest,
                             public ::testing::WithParamInterface<const char *> {};

TEST_P(PasswordSectionShots, FailureAndSuccess)
{
    const QString brand = QString::fromLatin1(GetParam());
    PasswordEditSection *card = openCard(brand);
    ASSERT_TRUE(card);
    startEditing(card);
    // The card may lie below the visible part of the page; it is scrolled into view so that the
    // pictures show it.
    m_page->findChild<QScrollArea *>()->ensureWidgetVisible(card);
    typeAndSubmit(card, kPasswordTestCurrent, QStringLiteral("short"));
    AlertDialogBox *failed = waitForDialog(card, "edit_failure_dialog");
    ASSERT_TRUE(failed);
    ASSERT_TRUE(waitUntil([&]() { return failed->firstFrameDone(); }));
    processEvents();
    savePasswordShot(&ui->window, QStringLiteral("accountmanage_password_failed_") + brand);
    closeEnclosingDialog(failed->primaryButton(), true);
    // The next click goes to the card's own button, so the dialog has to be gone from the top
    // first.
    ASSERT_TRUE(waitUntil([&]() { return !qobject_cast<AlertDialogBox *>(ui->topPage()); }));

    // Only the new text is replaced, since the refusal left the correct current password in its
    // field. setText overwrites "short", where typed keys would be added to it.
    card->newField()->setText(kPasswordTestNew);
    QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
    AlertDialogBox *done = waitForDialog(card, "edit_success_dialog");
    ASSERT_TRUE(done);
    // The success dialog opens before the password is written and the card closes only afterwards.
    // Waiting for both gives a picture with the card back in its read-only state.
    ASSERT_TRUE(waitUntil([&]() { return done->firstFrameDone() && !card->editing(); }));
    processEvents();
    savePasswordShot(&ui->window, QStringLiteral("accountmanage_password_success_") + brand);
}

INSTANTIATE_TEST_SUITE_P(Brands, PasswordSectionShots, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });
