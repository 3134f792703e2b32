// Account deletion in the app against the demo service: the confirmation word, the request
// with uid and token, the tunnel stopped through the scripted host, the local clean-up that
// leaves nothing to sign in with after a restart, the refusals that keep everything, the
// pseudo-route with the switch off, and no secret in logs.txt or analytics.jsonl.
#include <algorithm>
#include <cstdlib>

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "app/account/accountdeletion.h"
#include "app/account/emailautocompletefield.h"
#include "app/account/loginpage.h"
#include "app/account/passwordfield.h"
#include "app/connection/state/nodemodel.h"
#include "app/foundation/applog.h"
#include "app/plans/plancards.h"
#include "app/shell/homepage.h"
#include "app/shell/myaccountpage.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/gotoroute.h"
#include "app/ui/loadingpopup.h"
#include "platform/analytics/fileanalyticsrecorder.h"
#include "tests/app/account/accountfixture.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/theme.h"

using namespace corvalen::app;
using namespace corvalen::testing;
namespace demo = corvalen::demo;

namespace accountdeletion_test {

// The demo service keeps the requests it received by path, so the tests count entries under this
// one: one entry means a deletion reached the service, none means that it was never sent or never
// arrived.
const QString kDeletePath = QStringLiteral("/api/v3/user/delete");
const QString kRememberedPassword = QStringLiteral("Remembered-Pass-77");
// What a deletion has to clear and a refusal has to keep. openSignedIn stores these four keys
// before the app opens, so one missing after a refusal was lost, not absent from the start. The
// fifth key, `node`, is checked by itself.
const char *const kStoredKeys[] = {"user", "username", "password", "lastOid"};

// The switch's value is a string that itself holds JSON, not a nested object, hence the raw
// strings inside the Json literal. It is stored for English only, so a test in another language
// would not be covered by it.
void setDeletionSwitch(bool on)
{
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config",
              {{"acc_deletion_status",
                on ? R"({"status":"on","macos":"all"})" : R"({"status":"off"})"}}}},
        QStringLiteral("en"));
}

// A file that cannot be opened reads as empty, and an empty text contains no secret. A check that
// something is absent therefore needs a check beside it that something expected is present.
QByteArray deletionFileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The confirm button's red and grey (material red and grey 500), in the shade that reads
// on the white dialog (4.5:1) and no darker than that needs.
constexpr QRgb kRed = 0xFFF44336;
constexpr QRgb kGrey = 0xFF9E9E9E;

// Hue and saturation must match the named colour within 2 and 3 steps, while lightness is free.
// The ratio sets the lightness: by the WCAG formula the plain red has about 3.7:1 on white and the
// plain grey about 2.7:1, so both must be drawn darker, but not as far as 5:1. A grey has no hue;
// Qt reports -1 for both sides, so the hue test still holds.
bool isReadableShadeOf(const QColor &drawn, QRgb named)
{
    const QColor n = QColor::fromRgba(named);
    const qreal ratio = corvalen::toolkit::contrastRatio(drawn, Qt::white);
    return std::abs(drawn.hslHue() - n.hslHue()) <= 2 &&
           std::abs(drawn.hslSaturation() - n.hslSaturation()) <= 3 && ratio >= 4.5 && ratio < 5.0;
}

} // namespace accountdeletion_test

using namespace accountdeletion_test;

// Drives the deletion through the real widgets with clicks and keys. The helpers that return a
// pointer cannot use ASSERT, which needs a void function, so they report with EXPECT and may
// return null; callers assert on the result before they use it.
class AccountDeletion : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The check-in status request a new user starts notifies the user's listeners
        // once more; the tunnel counts here leave out what that sets off.
        m_client->setFetchInProgress(QStringLiteral("checkin_stat"), true);
        // On for the tests unless they say otherwise, and set before the app opens, so that the
        // account page is built with it.
        setDeletionSwitch(true);
    }

    // A signed-in user with remembered credentials, a seen order and a chosen node.
    UserModel *openSignedIn(const char *token = demo::kDemoUserToken,
                            const char *uid = demo::kDemoUserUid,
                            const QString &appKey = QStringLiteral("corvalen"))
    {
        // The stored values are written before openApp, since the user model restores the user
        // from secure storage as the app starts. Written later, they would leave the app signed
        // out.
        storeDemoUser(token, uid);
        for (const auto &[key, value] :
             {std::pair{"username", QStringLiteral("demo")},
              std::pair{"password", kRememberedPassword},
              std::pair{"lastOid", QString::fromLatin1(demo::kDemoPlanOid)},
              std::pair{"node", QStringLiteral(R"({"type":"vip","region":"jp"})")}})
            EXPECT_TRUE(runTask(writeSecure(QLatin1String(key), value)).value_or(false)) << key;
        UserModel *users = openApp(appKey);
        NodeRecord node;
        node.type = QStringLiteral("vip");
        node.name = QStringLiteral("Tokyo 1");
        // Set in the model as well as in the store: the tests look at the live selection and at
        // the stored `node`, and the two must go or stay together.
        ui->root->models()->lookup<NodeModel>()->setNodeSelection(
            NodeSelection{QStringLiteral("vip"), QStringLiteral("jp"), node});
        return users;
    }

    MyAccountPage *openAccountPage()
    {
        goToRoute(navigatorKey().currentContext(), QStringLiteral("account"));
        MyAccountPage *page = nullptr;
        // The condition assigns `page` on each poll, so the value from the last poll is what gets
        // returned: the account page, or null if another page was still on top when the wait
        // ended.
        EXPECT_TRUE(waitUntil(
            [&]() { return (page = qobject_cast<MyAccountPage *>(ui->topPage())) != nullptr; }));
        return page;
    }

    // Looks at the topmost route of the root navigator alone. A dialog covered by another route,
    // or one of another type, gives null, which is how the tests also tell that a dialog has
    // closed.
    template <typename T> T *topDialog() const
    {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return route ? qobject_cast<T *>(route->page()) : nullptr;
    }

    ConfirmDialog *waitForDeletionDialog()
    {
        ConfirmDialog *dialog = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            // A ConfirmDialog on top is not enough: the app may ask other things with that class.
            // The form inside it marks the deletion dialog, and it must be visible before clicks
            // can reach it.
            dialog = topDialog<ConfirmDialog>();
            return dialog && AccountDeletionForm::of(dialog) && dialog->isVisible();
        }));
        return dialog;
    }

    ConfirmDialog *openDeletionDialog(MyAccountPage *page)
    {
        EXPECT_NE(page->deleteButton(), nullptr);
        // EXPECT_NE lets the test go on, so the null button, which is what the page has with the
        // switch off, must be caught here before the click.
        if (!page->deleteButton())
            return nullptr;
        QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
        return waitForDeletionDialog();
    }

    // Clears the field first, so a second call replaces the word instead of adding to it: "remove"
    // and then "DELETE" leaves "DELETE". Real key clicks make the form judge the text as it does
    // for a person.
    void typeWord(ConfirmDialog *dialog, const QString &word)
    {
        QLineEdit *field = AccountDeletionForm::of(dialog)->field();
        field->clear();
        QTest::keyClicks(field, word);
        processEvents();
    }

    AlertDialogBox *waitForAlertTitled(const char *titleKey)
    {
        AlertDialogBox *dialog = nullptr;
        EXPECT_TRUE(waitUntil([&]() {
            dialog = topDialog<AlertDialogBox>();
            // The loading popup can be on top while the request runs, and it is passed over so
            // that the wait goes on to the outcome. The title is compared in its translated form,
            // so the key works in whatever language the app runs.
            return dialog && !qobject_cast<LoadingPopupView *>(dialog) &&
                   dialog->options().title == translate(QLatin1String(titleKey));
        })) << titleKey;
        return dialog;
    }

    bool loadingPopupShown() const
    {
        // Goes through the whole stack, not just the top: a popup left behind under an outcome
        // dialog would be missed by topDialog.
        for (auto *route : ui->root->rootNavigator()->routes())
            if (qobject_cast<LoadingPopupView *>(route->page()))
                return true;
        return false;
    }

    // A key that is not stored and a read that gave no result both come back as nullopt, so the
    // caller cannot tell them apart.
    std::optional<QString> stored(const char *key)
    {
        return runTask(readSecure(QLatin1String(key))).value_or(std::nullopt);
    }
};

TEST_F(AccountDeletion, ConfirmedDeletionSignsOutStopsTheTunnelAndForgetsTheCredentials)
{
    UserModel *users = openSignedIn();
    bringTunnelUp();
    // Forgets the calls made while the tunnel came up, so that an `off` counted below comes after
    // this point.
    host->calls.clear();
    MyAccountPage *page = openAccountPage();
    ASSERT_TRUE(page);
    ConfirmDialog *dialog = openDeletionDialog(page);
    ASSERT_TRUE(dialog);
    AccountDeletionForm *form = AccountDeletionForm::of(dialog);
    EXPECT_TRUE(isReadableShadeOf(form->confirmColor(), kGrey))
        << form->confirmColor().name().toStdString();
    // Capitals with a blank on either side must still count as the word, and turn the button from
    // grey to red without an error.
    typeWord(dialog, QStringLiteral(" DELETE "));
    ASSERT_TRUE(form->deletionConfirmed());
    EXPECT_TRUE(isReadableShadeOf(form->confirmColor(), kRed))
        << form->confirmColor().name().toStdString();
    EXPECT_FALSE(form->errorLabel()->isVisible());

    // The time is taken in two parts, from the confirming click to the outcome dialog and from its
    // dismissal to the home page. The checks in between fall outside both.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    AlertDialogBox *success = waitForAlertTitled("acc_deletion_success_title");
    ASSERT_TRUE(success);
    const qint64 toOutcome = clock.elapsed();
    EXPECT_TRUE(page->state().accountDeleted);

    // The outcome dialog is up, so the request has been answered and the count is final. Two
    // entries would mean that one click sent the deletion twice.
    const auto sent = accounts().requestsTo(kDeletePath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(QStringLiteral("uid")).toString(), QLatin1String(demo::kDemoUserUid));
    EXPECT_EQ(sent[0].value(QStringLiteral("token")).toString(),
              QLatin1String(demo::kDemoUserToken));
    ASSERT_EQ(eventsNamed(QStringLiteral("delete_acc")).size(), 1u);
    EXPECT_EQ(
        eventsNamed(QStringLiteral("delete_acc"))[0].parameters.value(QStringLiteral("value")),
        QVariant(true));

    clock.restart();
    QTest::mouseClick(success->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return qobject_cast<HomePage *>(ui->topPage()) != nullptr; }));
    const qint64 toHome = clock.elapsed();
    // The stop runs on after the home page is shown, so it is awaited. Both halves matter: the
    // host was told to stop, and the service has seen the tunnel go down.
    ASSERT_TRUE(waitUntil([&]() {
        return host->count(QStringLiteral("off")) >= 1 && !vpn->isTunnelUp();
    })) << host->methods().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(isSignedIn(*users));
    EXPECT_FALSE(users->user());
    EXPECT_FALSE(loadingPopupShown());
    EXPECT_FALSE(ui->root->models()->lookup<NodeModel>()->nodeSelection());
    // The store is cleared asynchronously too. The condition holds once the four keys and `node`
    // are gone in the same poll; a single read here could come too early.
    ASSERT_TRUE(waitUntil([&]() {
        for (const char *key : kStoredKeys)
            if (stored(key))
                return false;
        return !stored("node");
    }));
    // No account prompt for the sign-out the deletion caused.
    for (QWidget *widget : QApplication::allWidgets())
        EXPECT_FALSE(widget->objectName() == QLatin1String("account_required_dialog") &&
                     widget->isVisible());
    std::cout << "[ figures ] confirm to outcome dialog " << toOutcome << " ms, dismiss to home "
              << toHome << " ms" << std::endl;
    // The confirm-to-home path without the person reading the dialog.
    EXPECT_LT(toOutcome + toHome, 1500);

    // A restart finds nothing to sign in with.
    ui.reset();
    processEvents();
    // openApp and not openSignedIn, which would store the user and the password again. The new app
    // root has just what the deletion left behind.
    UserModel *again = openApp();
    EXPECT_FALSE(isSignedIn(*again));
    goToRoute(navigatorKey().currentContext(), QStringLiteral("login"));
    LoginPage *login = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        login = qobject_cast<LoginPage *>(ui->topPage());
        // The fields are empty before the prefill has run as well, so checking them earlier would
        // pass even with the credentials still stored.
        return login && login->prefillsDone() > 0;
    }));
    EXPECT_TRUE(login->accountField()->text().isEmpty());
    EXPECT_TRUE(login->passwordField()->lineEdit()->text().isEmpty());
}

TEST_F(AccountDeletion, CancelRecordsFalseAndSendsNothing)
{
    UserModel *users = openSignedIn();
    MyAccountPage *page = openAccountPage();
    ASSERT_TRUE(page);
    ConfirmDialog *dialog = openDeletionDialog(page);
    ASSERT_TRUE(dialog);
    // The right word is typed, so the cancel button alone is what keeps the deletion from being
    // sent.
    typeWord(dialog, QStringLiteral("delete"));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    // The recorded answer marks the end of the dialog; the events processed after it give a
    // wrongly sent request the chance to show up in the counts below.
    ASSERT_TRUE(waitUntil([&]() { return eventsNamed(QStringLiteral("delete_acc")).size() == 1; }));
    processEvents();
    EXPECT_EQ(
        eventsNamed(QStringLiteral("delete_acc"))[0].parameters.value(QStringLiteral("value")),
        QVariant(false));
    EXPECT_TRUE(accounts().requestsTo(kDeletePath).isEmpty());
    EXPECT_FALSE(page->state().accountDeleted);
    EXPECT_TRUE(isSignedIn(*users));
    EXPECT_EQ(ui->topPage(), page);
}

// `confirmed` and `errorShown` are separate because an empty field is neither: it does not
// confirm, yet it shows no error.
struct WordRow {
    const char *name;
    const char *typed;
    bool confirmed;
    bool errorShown;
};

class DeletionWord : public AccountDeletion, public ::testing::WithParamInterface<WordRow> {};

TEST_P(DeletionWord, OnlyTheWordInAnyCaseConfirms)
{
    const WordRow &row = GetParam();
    openSignedIn();
    MyAccountPage *page = openAccountPage();
    ASSERT_TRUE(page);
    ConfirmDialog *dialog = openDeletionDialog(page);
    ASSERT_TRUE(dialog);
    AccountDeletionForm *form = AccountDeletionForm::of(dialog);
    typeWord(dialog, QString::fromUtf8(row.typed));
    EXPECT_EQ(form->deletionConfirmed(), row.confirmed);
    EXPECT_EQ(form->errorLabel()->isVisible(), row.errorShown);
    EXPECT_TRUE(isReadableShadeOf(form->confirmColor(), row.confirmed ? kRed : kGrey))
        << form->confirmColor().name().toStdString();
    // Clicked for the wrong words too: the button has to refuse them itself, whatever its colour
    // says.
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    processEvents();
    if (row.confirmed) {
        ASSERT_TRUE(waitUntil([&]() { return accounts().requestsTo(kDeletePath).size() == 1; }));
    } else {
        EXPECT_EQ(topDialog<ConfirmDialog>(), dialog) << "a wrong word keeps the dialog open";
        EXPECT_TRUE(eventsNamed(QStringLiteral("delete_acc")).empty());
        // Closed here, so that its answer is not heard after the test.
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(
            waitUntil([&]() { return eventsNamed(QStringLiteral("delete_acc")).size() == 1; }));
        EXPECT_TRUE(accounts().requestsTo(kDeletePath).isEmpty());
    }
}

// "  DELETE " and "delete" show that outer blanks and case do not count. "delet" and "deleted",
// one letter short and one too long, show that the whole word is compared and not a prefix. The
// names become part of the test names, so they may hold letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Words, DeletionWord,
                         ::testing::Values(WordRow{"Empty", "", false, false},
                                           WordRow{"Capitals", "  DELETE ", true, false},
                                           WordRow{"LowerCase", "delete", true, false},
                                           WordRow{"Short", "delet", false, true},
                                           WordRow{"Longer", "deleted", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// `token` and `uid` must belong to the same demo user, as both go into the stored record that the
// app signs in with.
struct DeletionRefusalRow {
    const char *name;
    const char *token;
    const char *uid;
    bool brokenHost; // the service cannot be reached: an error map
};

class DeletionRefused : public AccountDeletion,
                        public ::testing::WithParamInterface<DeletionRefusalRow> {};

// Two ways to fail, one visible result: the same error dialog, with the user, the stored keys, the
// node and the page left as they were.
TEST_P(DeletionRefused, ShowsTheErrorAndKeepsEverything)
{
    const DeletionRefusalRow &row = GetParam();
    UserModel *users = openSignedIn(row.token, row.uid);
    // The home page's plan card stops the tunnel of a user without plan time (the
    // administrator of the second row) at every change of the user, whenever the refresh
    // the start began comes back; what this test counts is what the deletion stops.
    ASSERT_TRUE(waitUntil([&]() {
        const auto cards = ui->window.findChildren<PlanStatusCard *>();
        // std::all_of is true for an empty list, so without the first test the wait would end
        // before any card exists, and the loop below would detach none.
        return !cards.isEmpty() &&
               std::all_of(cards.begin(), cards.end(), [](QWidget *c) { return c->isVisible(); });
    }));
    for (PlanStatusCard *card : ui->window.findChildren<PlanStatusCard *>())
        card->setUserModel(nullptr);
    bringTunnelUp();
    host->calls.clear();
    MyAccountPage *page = openAccountPage();
    ASSERT_TRUE(page);
    ConfirmDialog *dialog = openDeletionDialog(page);
    ASSERT_TRUE(dialog);
    typeWord(dialog, QStringLiteral("DELETE"));
    // The host is changed this late so that the app, the page and the dialog open normally and the
    // deletion is what meets the dead address. Nothing is expected to listen on port 1.
    if (row.brokenHost)
        m_client->setCurrentHost(QStringLiteral("http://127.0.0.1:1"));
    const int offBefore = host->count(QStringLiteral("off"));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    AlertDialogBox *error = waitForAlertTitled("acc_deletion_error_title");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->paragraphTexts(),
              QStringList{translate(QStringLiteral("acc_deletion_error_msg"))});
    EXPECT_FALSE(loadingPopupShown());
    // Zero for the dead host, as the request never reached the service; one for the refusal, which
    // shows that the error came from the service's answer and not from a check in the app.
    EXPECT_EQ(accounts().requestsTo(kDeletePath).size(), row.brokenHost ? 0 : 1);
    processEvents();

    EXPECT_TRUE(isSignedIn(*users));
    // A user model left busy after the failure would look signed in while still held by the
    // deletion.
    EXPECT_FALSE(users->busy());
    for (const char *key : kStoredKeys)
        EXPECT_TRUE(stored(key)) << key;
    EXPECT_TRUE(stored("node"));
    EXPECT_TRUE(ui->root->models()->lookup<NodeModel>()->nodeSelection());
    // An unreachable host has the service layer look for another, which may stop the
    // tunnel on its own account; a refusal the service sent stops nothing.
    if (!row.brokenHost) {
        EXPECT_EQ(host->count(QStringLiteral("off")), offBefore);
    }
    // Closing the error must lead back to the very same page object, not to a new account page or
    // to home.
    QTest::mouseClick(error->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return ui->topPage() == page && !topDialog<AlertDialogBox>(); }));
}

// The first row uses the ordinary user, whose deletion the service would accept, so the failure
// can come from the host alone. The second uses the administrator, whom the service refuses.
INSTANTIATE_TEST_SUITE_P(Replies, DeletionRefused,
                         ::testing::Values(DeletionRefusalRow{"ErrorMap", demo::kDemoUserToken,
                                                              demo::kDemoUserUid, true},
                                           DeletionRefusalRow{"FailReply", demo::kDemoAdminToken,
                                                              demo::kDemoAdminUid, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AccountDeletion, WithTheSwitchOffThePseudoRouteStillAsks)
{
    // Turned off before the app opens, undoing what SetUp set, so that the page is built without
    // its button.
    setDeletionSwitch(false);
    openSignedIn();
    MyAccountPage *page = openAccountPage();
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->state().deletionEnabled);
    EXPECT_EQ(page->deleteButton(), nullptr);
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("delete_account_button")), nullptr);

    // The route leads to the same dialog without the button, so a hidden button does not close
    // this way in.
    goToRoute(page, QStringLiteral("deleteAccount"));
    ConfirmDialog *dialog = waitForDeletionDialog();
    ASSERT_TRUE(dialog);
    // Cancelled and awaited, so that the dialog's answer arrives while the fixture still stands.
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return eventsNamed(QStringLiteral("delete_acc")).size() == 1; }));
}

struct DialogShot {
    const char *name;
    const char *appKey;
};

// Runs once per brand and saves five pictures: the empty field, a wrong word, the confirmed word,
// the error and the success. `name` goes into the file names, `appKey` picks the brand.
class DeletionLook : public AccountDeletion, public ::testing::WithParamInterface<DialogShot> {};

TEST_P(DeletionLook, DialogAndOutcomes)
{
    const DialogShot &c = GetParam();
    const QString brand = QLatin1String(c.name);
    openSignedIn(demo::kDemoAdminToken, demo::kDemoAdminUid, QString::fromLatin1(c.appKey));
    MyAccountPage *page = openAccountPage();
    ASSERT_TRUE(page);
    ConfirmDialog *dialog = openDeletionDialog(page);
    ASSERT_TRUE(dialog);
    const QRect window(QPoint(0, 0), ui->window.size());
    // Maps the widget's whole rectangle into window coordinates, so a button that is only partly
    // cut off at an edge fails as well.
    auto inWindow = [&](QWidget *w) {
        return window.contains(QRect(w->mapTo(&ui->window, QPoint(0, 0)), w->size()));
    };
    EXPECT_TRUE(inWindow(dialog->confirmButton()));
    EXPECT_TRUE(inWindow(dialog->cancelButton()));
    saveScreenshot(&ui->window, QStringLiteral("account_deletion_empty_") + brand);
    typeWord(dialog, QStringLiteral("remove"));
    EXPECT_TRUE(inWindow(AccountDeletionForm::of(dialog)->errorLabel()));
    saveScreenshot(&ui->window, QStringLiteral("account_deletion_wrong_") + brand);
    typeWord(dialog, QStringLiteral("DELETE"));
    saveScreenshot(&ui->window, QStringLiteral("account_deletion_confirmed_") + brand);

    // The administrator's account is refused: the error outcome.
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    AlertDialogBox *error = waitForAlertTitled("acc_deletion_error_title");
    ASSERT_TRUE(error);
    processEvents();
    saveScreenshot(&ui->window, QStringLiteral("account_deletion_error_") + brand);
    QTest::mouseClick(error->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return !topDialog<AlertDialogBox>(); }));

    // The success outcome, for a user the service lets go.
    ui.reset();
    processEvents();
    // The second start stores the ordinary user over the administrator. `page` and `dialog` still
    // point into the closed app, so both are fetched again before use.
    openSignedIn(demo::kDemoUserToken, demo::kDemoUserUid, QString::fromLatin1(c.appKey));
    page = openAccountPage();
    ASSERT_TRUE(page);
    dialog = openDeletionDialog(page);
    ASSERT_TRUE(dialog);
    typeWord(dialog, QStringLiteral("DELETE"));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    AlertDialogBox *success = waitForAlertTitled("acc_deletion_success_title");
    ASSERT_TRUE(success);
    processEvents();
    saveScreenshot(&ui->window, QStringLiteral("account_deletion_success_") + brand);
}

INSTANTIATE_TEST_SUITE_P(Brands, DeletionLook,
                         ::testing::Values(DialogShot{"product", "corvalen"},
                                           DialogShot{"second_brand", "ruvo"}),
                         [](const auto &info) { return std::string(info.param.name); });

class AccountDeletionSecrets : public AccountDeletion {
protected:
    void SetUp() override
    {
        AccountDeletion::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        setAppSupportDir(m_folder.path());
        // The folder is set first, then earlier loggers are dropped and new ones made. Loggers
        // created before the folder was set would write elsewhere, and the test would read a file
        // without the deletion in it.
        resetAppLoggersForTesting();
        createAppLoggers(true);
        auto recorder =
            std::make_shared<corvalen::platform::FileAnalyticsRecorder>(m_folder.path());
        // Registered after the base SetUp, so that the app opened later finds the service that
        // writes to the temporary folder.
        corvalen::toolkit::ServiceLocator::instance().registerSingleton<AnalyticsService>(
            std::make_shared<AnalyticsService>(recorder));
    }
    void TearDown() override
    {
        // The base goes first because it closes the app, which may still log as it ends; the
        // loggers and the folder setting are needed until then.
        AccountDeletion::TearDown();
        resetAppLoggersForTesting();
        setAppSupportDir(std::nullopt);
    }

    // A failed ASSERT leaves this helper but not the calling test; the caller's wait for the
    // outcome dialog then fails in its turn.
    void deleteWith(const char *word)
    {
        MyAccountPage *page = openAccountPage();
        ASSERT_TRUE(page);
        ConfirmDialog *dialog = openDeletionDialog(page);
        ASSERT_TRUE(dialog);
        typeWord(dialog, QLatin1String(word));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    }

    // Removed with its files when the fixture is destroyed, which is after TearDown has let go of
    // the loggers.
    QTemporaryDir m_folder;
};

TEST_F(AccountDeletionSecrets, NoTokenOrPasswordIsRecorded)
{
    // A refused deletion, then one the service accepts.
    openSignedIn(demo::kDemoAdminToken, demo::kDemoAdminUid);
    // The right word, sent for the administrator: the refusal path, with its own log lines, is
    // searched for secrets along with the success path.
    deleteWith("DELETE");
    AlertDialogBox *error = waitForAlertTitled("acc_deletion_error_title");
    ASSERT_TRUE(error);
    QTest::mouseClick(error->primaryButton(), Qt::LeftButton);
    ui.reset();
    processEvents();

    UserModel *users = openSignedIn();
    deleteWith("DELETE");
    AlertDialogBox *success = waitForAlertTitled("acc_deletion_success_title");
    ASSERT_TRUE(success);
    QTest::mouseClick(success->primaryButton(), Qt::LeftButton);
    // Waits for the sign-out as well as the home page, so that what the clean-up logs is part of
    // the text searched below.
    ASSERT_TRUE(waitUntil(
        [&]() { return !isSignedIn(*users) && qobject_cast<HomePage *>(ui->topPage()); }));
    ui.reset();
    processEvents();
    // The path is asked for while the loggers still exist, and the file is read after they are
    // reset, when nothing writes to it any more.
    const QString logFile = appLogFile();
    resetAppLoggersForTesting();

    const QByteArray logged = deletionFileText(logFile);
    const QByteArray analytics =
        deletionFileText(m_folder.filePath(QStringLiteral("analytics.jsonl")));
    // Shows that the analytics file was found and holds the deletion; without this, a missing file
    // would pass the searches below.
    EXPECT_TRUE(analytics.contains("\"delete_acc\"")) << "the deletion was recorded";
    // Both users' tokens, since each signed in here, and the stored password, which a login form
    // or a dump of the store could carry into a record.
    for (const QString &secret :
         {QString::fromLatin1(demo::kDemoUserToken), QString::fromLatin1(demo::kDemoAdminToken),
          kRememberedPassword}) {
        EXPECT_FALSE(logged.contains(secret.toUtf8())) << "logs.txt: " << secret.toStdString();
        EXPECT_FALSE(analytics.contains(secret.toUtf8()))
            << "analytics.jsonl: " << secret.toStdString();
    }
}
