// The login page's own behaviour: a filled-in password that cannot be revealed or edited
// piecemeal, the e-mail domain suggestions, the register link back to the send-code page,
// the route's password argument and screenshots of both brands.
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "app/account/emailautocompletefield.h"
#include "app/account/loginpage.h"
#include "app/account/passwordfield.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "app/ui/pagetour.h"
#include "app/ui/submitbutton.h"
#include "app/ui/touroverlay.h"
#include "tests/app/account/accountfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace loginpage_test {

// Any tour is skipped before the picture is taken, so a call can change what is on screen and not
// only record it. The picture is named after the caller's text, and a later one of the same name
// replaces it.
void saveAccountShot(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("account"));
    QDir().mkpath(dir);
    // The demo's page tour would lie over the page.
    if (TourOverlay *tour = currentTourOverlay()) {
        // Skipping need not remove the overlay at once, so the helper waits until it is no longer
        // current. Objects given to deleteLater can survive ordinary event processing, so their
        // deletion is delivered explicitly before the page is drawn again.
        tour->skip();
        waitUntil([]() { return currentTourOverlay() == nullptr; });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        processEvents();
    }
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace loginpage_test

using namespace loginpage_test;

// A test opens the app with openActiveApp, then a login page with openLogin or openPrefilled, and
// works on it with simulated keys and clicks. Stored credentials have to be written before the
// page opens, because it reads them while it fills itself in.
class LoginPageTest : public AccountFixture {
protected:
    // Qt gives keyboard focus only to widgets in the active window, so the focus checks and the
    // selection on focus would fail without this wait.
    void openActiveApp(const QString &appKey = QStringLiteral("corvalen"))
    {
        openApp(appKey);
        ui->window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&ui->window));
    }

    // Without a starting widget the route opens from the navigator's current context. The method
    // reports with EXPECT because gtest's ASSERT cannot be used in a function that returns a
    // value; callers check the pointer instead.
    LoginPage *openLogin(QVariantMap args = {}, const QWidget *from = nullptr)
    {
        goToRoute(from ? from : navigatorKey().currentContext(), QStringLiteral("login"),
                  std::move(args));
        LoginPage *page = nullptr;
        // The top page is looked up anew on each poll, since another page may stay there for a
        // while. Waiting for a finished prefill keeps a late one from overwriting what a test
        // types.
        EXPECT_TRUE(waitUntil([&]() {
            page = qobject_cast<LoginPage *>(ui->topPage());
            return page && page->prefillsDone() > 0;
        }));
        processEvents();
        return page;
    }

    // Each write is run to its end, so both values are stored when the method returns.
    void storeCredentials(const QString &name, const QString &password)
    {
        ASSERT_TRUE(runTask(writeSecure(QStringLiteral("username"), name)));
        ASSERT_TRUE(runTask(writeSecure(QStringLiteral("password"), password)));
    }

    // A finished prefill alone does not show that a password was found, so this also waits for the
    // page to report it as filled in.
    LoginPage *openPrefilled()
    {
        storeCredentials(QStringLiteral("alice"), QStringLiteral("kept-secret-1"));
        LoginPage *page = openLogin();
        EXPECT_TRUE(page && waitUntil([&]() { return page->storedPasswordFilled(); }));
        return page;
    }
};

TEST_F(LoginPageTest, AFilledInPasswordCannotBeRevealedAndOneLetterReplacesIt)
{
    openActiveApp();
    LoginPage *page = openPrefilled();
    ASSERT_TRUE(page);
    PasswordField *field = page->passwordField();
    EXPECT_FALSE(field->toggleButton()->isEnabled());
    // The click on the disabled button must change nothing: the field stays hidden and its echo
    // mode stays Password.
    QTest::mouseClick(field->toggleButton(), Qt::LeftButton);
    EXPECT_FALSE(field->textVisible());
    EXPECT_EQ(field->lineEdit()->echoMode(), QLineEdit::Password);

    // Focus selects the whole password, though not necessarily at once, hence the wait. The key
    // press below relies on this selection.
    field->lineEdit()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil(
        [&]() { return field->lineEdit()->selectedText() == QLatin1String("kept-secret-1"); }));

    // The letter replaces the selected text, leaving just "q". From then on the password is the
    // user's own typing, so it may be revealed.
    QTest::keyClick(field->lineEdit(), Qt::Key_Q);
    EXPECT_EQ(field->text(), QStringLiteral("q"));
    EXPECT_FALSE(page->storedPasswordFilled());
    ASSERT_TRUE(field->toggleButton()->isEnabled());
    QTest::mouseClick(field->toggleButton(), Qt::LeftButton);
    EXPECT_TRUE(field->textVisible());
    EXPECT_EQ(field->lineEdit()->echoMode(), QLineEdit::Normal);
}

TEST_F(LoginPageTest, BackspaceEmptiesAFilledInPassword)
{
    openActiveApp();
    LoginPage *page = openPrefilled();
    ASSERT_TRUE(page);
    QLineEdit *edit = page->passwordField()->lineEdit();
    edit->setFocus(Qt::TabFocusReason);
    // Placing the cursor clears the selection that focus made. A plain line edit would now lose
    // one character on Backspace, so an empty field shows the special handling of a filled-in
    // password.
    edit->setCursorPosition(int(edit->text().size()));
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QString());
    EXPECT_FALSE(page->storedPasswordFilled());
    // Four keys have to give four characters; if the field still treated its text as filled in,
    // each key would replace the one before.
    QTest::keyClicks(edit, QStringLiteral("new1"));
    EXPECT_EQ(edit->text(), QStringLiteral("new1")) << "typing after the deletion is plain typing";
}

// Return has two meanings here: while suggestions are shown it completes the address, and once
// they are gone it moves the focus to the password.
TEST_F(LoginPageTest, DomainSuggestionsCompleteOnEnterThenEnterMovesOn)
{
    openActiveApp();
    LoginPage *page = openLogin();
    ASSERT_TRUE(page);
    EmailAutocompleteField *account = page->accountField();
    QLineEdit *edit = account->lineEdit();
    edit->setFocus(Qt::TabFocusReason);
    // "bob" has no @ and so brings up no list; adding "@gm" leaves one match.
    QTest::keyClicks(edit, QStringLiteral("bob"));
    EXPECT_FALSE(account->suggestionsShown());
    QTest::keyClicks(edit, QStringLiteral("@gm"));
    ASSERT_TRUE(account->suggestionsShown());
    EXPECT_EQ(account->suggestions(), QStringList{QStringLiteral("@gmail.com")});
    EXPECT_TRUE(account->suggestionList()->isVisible());

    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(account->text(), QStringLiteral("bob@gmail.com"));
    EXPECT_EQ(edit->cursorPosition(), int(account->text().size()));
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_FALSE(account->suggestionsShown()) << "a whole known domain is not offered again";

    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(page->passwordField()->lineEdit()->hasFocus());
}

TEST_F(LoginPageTest, ArrowKeysChooseTheSuggestion)
{
    openActiveApp();
    LoginPage *page = openLogin();
    ASSERT_TRUE(page);
    QLineEdit *edit = page->accountField()->lineEdit();
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(edit, QStringLiteral("Ann@"));
    // The bare @ has to offer at least two domains, or Down would have no second row to move to.
    ASSERT_GE(page->accountField()->suggestions().size(), 2);
    EXPECT_EQ(page->accountField()->highlightedRow(), 0);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(page->accountField()->highlightedRow(), 1);
    const QString second = page->accountField()->suggestions().at(1);
    QTest::keyClick(edit, Qt::Key_Return);
    // Only the domain is added; the capital in the typed part stays as it was.
    EXPECT_EQ(page->accountField()->text(), QStringLiteral("Ann") + second);
}

TEST_F(LoginPageTest, ClickingASuggestionCompletesTheAddress)
{
    openActiveApp();
    LoginPage *page = openLogin();
    ASSERT_TRUE(page);
    EmailAutocompleteField *account = page->accountField();
    account->lineEdit()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(account->lineEdit(), QStringLiteral("zoe@"));
    ASSERT_GE(account->suggestions().size(), 2);
    const QString second = account->suggestions().at(1);
    QListWidget *list = account->suggestionList();
    // visualItemRect is in the viewport's coordinates, so the click goes to the viewport and not
    // to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    // Waits for the text, as the completion need not happen during the click. The focus must end
    // up in the line edit again, so the user can type on.
    ASSERT_TRUE(waitUntil([&]() { return account->text() == QStringLiteral("zoe") + second; }));
    EXPECT_FALSE(account->suggestionsShown());
    EXPECT_TRUE(account->lineEdit()->hasFocus());
}

// Tests the matching alone, without a page. The typed domain is compared without regard to case,
// so "x@GM" finds "@gmail.com", while a complete domain finds nothing. In "a@b@o" the domain is
// "@b@o", which matches nothing; counting from the last @ would search for "@o" instead.
TEST(EmailDomainMatch, FollowsTheTypedDomain)
{
    EXPECT_TRUE(matchingEmailDomains(QStringLiteral("bob")).isEmpty());
    EXPECT_EQ(matchingEmailDomains(QStringLiteral("x@GM")),
              QStringList{QStringLiteral("@gmail.com")});
    EXPECT_TRUE(matchingEmailDomains(QStringLiteral("x@Gmail.com")).isEmpty());
    EXPECT_EQ(matchingEmailDomains(QStringLiteral("a@b@o")).size(), 0)
        << "the domain runs from the first @";
}

TEST_F(LoginPageTest, TheRegisterLinkReturnsToTheSendCodePage)
{
    openActiveApp();
    goToRoute(navigatorKey().currentContext(), QStringLiteral("code"),
              {{QStringLiteral("type"), QStringLiteral("register")}});
    corvalen::toolkit::Page *codePage = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        codePage = ui->topPage();
        return codePage && codePage->route() && codePage->route()->name() == QLatin1String("code");
    }));
    // Taken with the send-code page on top. The same depth and the same page object after the link
    // show that the login page was removed and no second send-code page was put above it.
    const int depth = ui->root->router()->shellNavigator()->depth();
    LoginPage *page = openLogin({{QStringLiteral("prev"), QStringLiteral("code")}}, codePage);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->prev(), QStringLiteral("code"));
    QTest::mouseClick(page->registerLink(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return ui->topPage() == codePage; }));
    EXPECT_EQ(ui->root->router()->shellNavigator()->depth(), depth);

    // Opened on its own, the page's link opens a new send-code page.
    LoginPage *alone = openLogin();
    ASSERT_TRUE(alone);
    QTest::mouseClick(alone->registerLink(), Qt::LeftButton);
    corvalen::toolkit::Page *opened = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        opened = ui->topPage();
        return opened && opened != alone && opened->route() &&
               opened->route()->name() == QLatin1String("code");
    }));
    EXPECT_NE(opened, codePage);
}

// The same two arguments arrive in two ways: from a link only the name is taken, while a route
// opened inside the app may also hand over the password.
TEST_F(LoginPageTest, ALinkCannotFillInThePassword)
{
    openActiveApp();
    // The push is started without being waited for; the test polls for the page instead.
    corvalen::toolkit::spawn(
        ui->router().push(QStringLiteral("/login?name=mallory&password=hunter22")));
    LoginPage *page = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        page = qobject_cast<LoginPage *>(ui->topPage());
        return page && page->prefillsDone() > 0;
    }));
    // Once the name from the link has arrived, its arguments have been handled, so the empty
    // password below is not just a check made too early.
    ASSERT_TRUE(
        waitUntil([&]() { return page->accountField()->text() == QLatin1String("mallory"); }));
    EXPECT_EQ(page->passwordField()->text(), QString());
    EXPECT_FALSE(page->storedPasswordFilled());

    LoginPage *inApp = openLogin({{QStringLiteral("name"), QStringLiteral("sam")},
                                  {QStringLiteral("password"), QStringLiteral("handed-over")}});
    ASSERT_TRUE(inApp);
    // The flag also covers a password from the route's arguments, so despite its name it does not
    // prove that the text came from the secure store.
    ASSERT_TRUE(waitUntil([&]() { return inApp->storedPasswordFilled(); }));
    EXPECT_EQ(inApp->passwordField()->text(), QStringLiteral("handed-over"));
}

class LoginPageShots : public LoginPageTest, public ::testing::WithParamInterface<const char *> {};

// One page is taken through four states in turn, so the order matters: each picture builds on the
// page as the step before left it.
TEST_P(LoginPageShots, EmptyPrefilledSuggestionsAndFailure)
{
    const QString brand = QString::fromLatin1(GetParam());
    openActiveApp(brand);
    LoginPage *page = openLogin();
    ASSERT_TRUE(page);
    // A tour on screen is in the picture; no other comes here.
    tourAwayFromHome();
    EXPECT_FALSE(page->loginButton()->text().isEmpty());
    saveAccountShot(&ui->window, QStringLiteral("login_empty_") + brand);

    QTest::keyClicks(page->accountField()->lineEdit(), QStringLiteral("bob@"));
    ASSERT_TRUE(page->accountField()->suggestionsShown());
    processEvents();
    saveAccountShot(&ui->window, QStringLiteral("login_suggestions_") + brand);

    // The account is set to a name without @, which brings up no suggestions to lie over the
    // dialog.
    page->passwordField()->setText(QStringLiteral("wrong-pass-1"));
    page->accountField()->setText(QStringLiteral("alice"));
    QTest::mouseClick(page->loginButton(), Qt::LeftButton);
    AlertDialogBox *dialog = nullptr;
    // The condition stores the dialog as it polls, so the pointer is set when the wait succeeds.
    ASSERT_TRUE(waitUntil([&]() {
        auto *route = ui->root->rootNavigator()->currentRoute();
        return (dialog = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr) !=
               nullptr;
    }));
    // The dialog is on the navigator before it has been drawn, so the picture waits for its first
    // frame.
    ASSERT_TRUE(waitUntil([&]() { return dialog->firstFrameDone(); }));
    processEvents();
    saveAccountShot(&ui->window, QStringLiteral("login_failed_dialog_") + brand);
    closeEnclosingDialog(dialog->primaryButton(), true);

    // The page had already done its own prefill when nothing was stored, so the prefill is run
    // again by hand after the credentials are written.
    storeCredentials(QStringLiteral("alice@example.com"), QStringLiteral("kept-secret-1"));
    ASSERT_TRUE(runTask(page->prefillStoredCredentials()));
    processEvents();
    EXPECT_TRUE(page->storedPasswordFilled());
    saveAccountShot(&ui->window, QStringLiteral("login_prefilled_") + brand);
}

INSTANTIATE_TEST_SUITE_P(Brands, LoginPageShots, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

struct FocusedButtonRow {
    const char *name;
    const char *brand;
    QRgb accent; // the brand's primary fill
};

// gtest finds this through the argument's type, so it has to be in the same namespace as the
// struct. Without it a failing row would be printed as raw bytes, pointers included.
void PrintTo(const FocusedButtonRow &row, std::ostream *out)
{
    *out << row.name;
}

class LoginButtonLook : public LoginPageTest,
                        public ::testing::WithParamInterface<FocusedButtonRow> {};

// With stored credentials the focus starts on "Sign in": it is still drawn as the page's
// main action, filled with the brand's accent, not white like a secondary button.
TEST_P(LoginButtonLook, TheFocusedSignInButtonStaysFilled)
{
    const FocusedButtonRow &row = GetParam();
    openActiveApp(QString::fromLatin1(row.brand));
    LoginPage *page = openPrefilled();
    ASSERT_TRUE(page);
    // The focus may come only after the prefill has finished, and a picture taken earlier would
    // show the unfocused button.
    ASSERT_TRUE(waitUntil([&]() { return page->loginButton()->hasFocus(); }));
    processEvents();
    const QImage shot = page->loginButton()->grab().toImage();
    saveAccountShot(page->loginButton(),
                    QStringLiteral("login_button_focused_") + QString::fromLatin1(row.brand));
    // Inside the fill, left of the label, away from the rounded ends.
    const QColor fill = shot.pixelColor(shot.width() / 6, shot.height() / 2);
    const QColor accent = QColor::fromRgb(row.accent);
    // Adds up the differences of the three channels and allows 12 in all, for small shifts in
    // drawing: 4 in each channel still passes, 13 in one does not. White is far outside: against
    // 0xFF0EBA6C, which is 14, 186, 108, it differs by 241 + 69 + 147 = 457.
    EXPECT_LE(std::abs(fill.red() - accent.red()) + std::abs(fill.green() - accent.green()) +
                  std::abs(fill.blue() - accent.blue()),
              12)
        << fill.name().toStdString() << " where the accent " << accent.name().toStdString()
        << " was expected";
}

INSTANTIATE_TEST_SUITE_P(Brands, LoginButtonLook,
                         ::testing::Values(FocusedButtonRow{"Product", "corvalen", 0xFF0EBA6C},
                                           FocusedButtonRow{"SecondBrand", "ruvo", 0xFFF8B500}),
                         [](const auto &info) { return std::string(info.param.name); });
