/*
 * Runs the sign-in page from the filled-in credentials to the closing of the sign-in pages.
 * submitLogin starts a chain of coroutines: the device limit check, then either the "unbind" page
 * or the sign-in itself, then the loads that follow a sign-in. m_loginBusy is set at the start of
 * the chain and cleared where it ends or hands over, so one attempt runs at a time. The page can
 * be destroyed during a wait, so the coroutines hold it in a QPointer and test it before touching
 * members again.
 */
#include "app/account/loginpage.h"

#include <memory>

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/emailautocompletefield.h"
#include "app/account/passwordfield.h"
#include "app/account/state/signin.h"
#include "app/account/state/usermodel.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/plans/state/accessmodel.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/busyscope.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/gotoroute.h"
#include "app/ui/largescreen.h"
#include "app/ui/loadingpopup.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/routenames.h"
#include "app/ui/submitbutton.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/animationcontroller.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

// One holder for the whole process, made on first use and shared by all login pages. It starts
// empty, so callers must test it before the call.
std::function<void()> &otherAccountSignInReset()
{
    static std::function<void()> reset;
    return reset;
}

constexpr int kLoginLogoHeight = 145;
constexpr QRgb kLoginErrorRed = 0xFFF44336;

// What a finished callback-style step left behind.
struct LoginStepOutcome {
    // The step runner reports only true or false, so the data travels here: tokens from the limit
    // check, the record from the sign-in, the error from either. A null error after a failed step
    // means that no error handler was called.
    QVariantList tokens;
    std::optional<UserRecord> record;
    std::exception_ptr error;
};

QLabel *loginLabel(const QString &text, int pixelSize, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(appFont(pixelSize, bold));
    label->setWordWrap(true);
    return label;
}

toolkit::StyledButton *loginLink(const QString &text, const QString &name, bool underline,
                                 QWidget *parent)
{
    auto *link = new toolkit::StyledButton(text, parent);
    link->setObjectName(name);
    link->setButtonStyle(textButtonStyle(*brandTheme(), accentText(*brandTheme())));
    link->setLabelFont(15, QFont::Medium);
    if (underline) {
        QFont f = link->font();
        f.setUnderline(true);
        link->setFont(f);
    }
    link->setCursor(Qt::PointingHandCursor);
    return link;
}

QString loginAccountPlaceholder()
{
    TranslateOptions none;
    none.defaultText = QString();
    return translateFirst(
        {QStringLiteral("placeholder_user_account"), QStringLiteral("placeholder_username"),
         QStringLiteral("placeholder_email_or_phone"), QStringLiteral("placeholder_email")},
        none);
}

// A task that is already finished, for places that must return or await one when there is nothing
// to do.
QCoro::Task<void> loginNothing()
{
    co_return;
}

// Adapts the result callbacks of checkDeviceLimit to the plain done and error signals of
// runAlwaysCompleting. The parameters are taken by value because a coroutine must own what it uses
// after a suspension.
QCoro::Task<void> loginDeviceLimitStep(QPointer<UserModel> users, QString password, QString account,
                                       std::shared_ptr<LoginStepOutcome> outcome,
                                       std::function<void()> onDone, std::function<void()> onError)
{
    // With the model gone neither callback runs, and the outcome keeps its null error.
    if (!users)
        co_return;
    UserModelErrorHandler failed = [outcome, onError](std::exception_ptr error) {
        // The outcome is written before the signal, since whoever waits may go on and read it
        // inside that call.
        outcome->error = error;
        onError();
    };
    std::function<void(const QVariantList &)> checked = [outcome,
                                                         onDone](const QVariantList &tokens) {
        outcome->tokens = tokens;
        onDone();
    };
    co_await checkDeviceLimit(*users, failed, password, checked, account);
}

// The sign-in counterpart of loginDeviceLimitStep. A present tid comes from the "unbind" page;
// nullopt means a direct sign-in.
QCoro::Task<void> loginSignInStep(QPointer<UserModel> users, QString password, QString account,
                                  std::optional<QString> tid,
                                  std::shared_ptr<LoginStepOutcome> outcome,
                                  std::function<void()> onDone, std::function<void()> onError)
{
    if (!users)
        co_return;
    UserModelErrorHandler failed = [outcome, onError](std::exception_ptr error) {
        outcome->error = error;
        onError();
    };
    std::function<void(const UserRecord &)> signedIn = [outcome, onDone](const UserRecord &record) {
        outcome->record = record;
        onDone();
    };
    co_await signIn(*users, failed, password, signedIn, tid, account);
}

} // namespace

// Replaces the earlier action; an empty function switches it off.
void setOtherAccountSignInReset(std::function<void()> reset)
{
    otherAccountSignInReset() = std::move(reset);
}

LoginPage::LoginPage(QVariantMap args, QWidget *parent)
    : toolkit::Page(parent)
    , m_args(std::move(args))
    , m_busyAnimation(new toolkit::AnimationController(kLoginBusyAnimation, this))
{
    setObjectName(QStringLiteral("login_page"));
    // The route that the sign-in pages are closed back to. closeSignInPages and openRegister
    // depend on it, so it must not stay empty.
    m_prev = m_args.value(QStringLiteral("prev")).toString();
    if (m_prev.isEmpty())
        m_prev = QStringLiteral("login");

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    // The submit button is 400 wide: the window's 420 leave 10 on either side.
    column->setContentsMargins(10, 12, 10, 24);
    column->setSpacing(10);

    m_logo = new QLabel(content);
    m_logo->setObjectName(QStringLiteral("login_logo"));
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setFixedHeight(kLoginLogoHeight);
    m_logo->hide();
    column->addWidget(m_logo);

    auto *title = loginLabel(translateFirst({QStringLiteral("login_title")}), 24, true, content);
    title->setObjectName(QStringLiteral("login_title"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(8);

    auto *accountRow = new QHBoxLayout;
    auto *accountLabel =
        loginLabel(translateFirst({QStringLiteral("user_account"), QStringLiteral("username"),
                                   QStringLiteral("email_or_phone"), QStringLiteral("email")}),
                   16, true, content);
    accountRow->addWidget(accountLabel, 1);
    m_recoveryLink = loginLink(
        translateFirst({QStringLiteral("user_account_recovery"), QStringLiteral("user_recovery")}),
        QStringLiteral("recover_username_button"), false, content);
    accountRow->addWidget(m_recoveryLink);
    column->addLayout(accountRow);

    m_account = new EmailAutocompleteField(content);
    m_account->setPlaceholder(loginAccountPlaceholder());
    // The fields are named by the labels above them.
    m_account->lineEdit()->setAccessibleName(accountLabel->text());
    column->addWidget(m_account);

    auto *passwordRow = new QHBoxLayout;
    auto *passwordLabel = loginLabel(translate(QStringLiteral("password")), 16, true, content);
    passwordRow->addWidget(passwordLabel, 1);
    m_forgotLink = loginLink(translate(QStringLiteral("pass_recovery")),
                             QStringLiteral("forgot_password_button"), false, content);
    passwordRow->addWidget(m_forgotLink);
    column->addLayout(passwordRow);

    m_password = new PasswordField(content);
    m_password->lineEdit()->setAccessibleName(passwordLabel->text());
    column->addWidget(m_password);
    column->addSpacing(12);

    // The callbacks below are stored as plain functions that no disconnect ends, so they check
    // that the page is still alive.
    QPointer<LoginPage> self(this);
    m_loginButton = new SubmitButton(
        translate(QStringLiteral("login_button")),
        [self]() {
            if (self)
                self->submitLogin();
        },
        m_busyAnimation, content);
    m_loginButton->setObjectName(QStringLiteral("login_button"));
    m_loginButton->setFocusPolicy(Qt::StrongFocus);
    // With stored credentials the focus starts here: it must still read as the main action.
    m_loginButton->setFilledWhenFocused(true);
    m_loginButton->installEventFilter(this);
    column->addWidget(m_loginButton, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    auto *registerRow = new QHBoxLayout;
    registerRow->addStretch(1);
    registerRow->addWidget(
        loginLabel(translate(QStringLiteral("have_no_account")), 15, false, content));
    m_registerLink = loginLink(translate(QStringLiteral("login_register")),
                               QStringLiteral("register_button"), true, content);
    registerRow->addWidget(m_registerLink);
    registerRow->addStretch(1);
    column->addLayout(registerRow);
    column->addStretch(1);

    m_account->setNextFieldAction([self]() {
        if (self)
            self->m_password->lineEdit()->setFocus(Qt::TabFocusReason);
    });
    m_password->setSubmitAction([self]() {
        if (self)
            self->submitLogin();
    });
    m_password->setToggleAction([self]() {
        if (self)
            self->togglePasswordVisible();
    });
    connect(m_recoveryLink, &QAbstractButton::clicked, this, &LoginPage::openRecovery);
    connect(m_forgotLink, &QAbstractButton::clicked, this, &LoginPage::openPasswordReset);
    connect(m_registerLink, &QAbstractButton::clicked, this, &LoginPage::openRegister);
    // textChanged also fires for setText, which is why code that sets the password has to mind the
    // order of texts and flags.
    connect(m_password->lineEdit(), &QLineEdit::textChanged, this, &LoginPage::onPasswordEdited);
    m_password->lineEdit()->installEventFilter(this);

    PageScaffoldOptions o;
    // Under region masking allowPop refuses to leave the page, so no leading control is added
    // automatically.
    o.automaticLeading = !RemoteConfig::shared().regionMaskingOn();
    PageScaffold::fill(this, scrollingPageBody(content), o);
}

LoginPage::~LoginPage() = default;

// The three tasks run independently of each other; none holds up the page, and a slow logo does
// not delay the credentials.
void LoginPage::setUp()
{
    toolkit::spawn(prefillStoredCredentials());
    RefreshConfigOptions config;
    config.maxAge = std::chrono::seconds(60);
    toolkit::spawn(refreshRemoteConfig(config));
    toolkit::spawn(loadLogo());
}

void LoginPage::removed()
{
    m_busyAnimation->stop();
}

QCoro::Task<void> LoginPage::loadLogo()
{
    QPointer<LoginPage> self(this);
    const QString logoPath = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
    const QString path = co_await resolveAssetOrIcon(logoPath);
    if (!self)
        co_return;
    // A picture that cannot be loaded leaves the label hidden, so the layout keeps no gap for it.
    const QPixmap pixmap = loadAssetPixmap(path);
    if (pixmap.isNull())
        co_return;
    const qreal ratio = devicePixelRatioF();
    // Scaled in device pixels and then marked with the ratio: at ratio 2 the box is 720 x 290 and
    // the logo shows at no more than 360 x 145, still sharp.
    QPixmap scaled = pixmap.scaled(QSize(360, kLoginLogoHeight) * ratio, Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    m_logo->setPixmap(scaled);
    m_logo->show();
}

bool LoginPage::allowPop()
{
    if (!RemoteConfig::shared().regionMaskingOn())
        return true;
    // Under region masking the login page is the start page of users without an account.
    const UserModel *users = read<UserModel>();
    if (users && isSignedIn(*users) && navigator() && navigator()->canPop()) {
        QPointer<LoginPage> self(this);
        // The pop being asked about is refused in any case. A signed-in user's page is closed one
        // turn later instead, after this request has ended, and the checks are repeated because
        // the page may be gone by then.
        QTimer::singleShot(0, this, [self]() {
            if (self && self->mounted())
                self->closeRoute();
        });
    }
    return false;
}

bool LoginPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_loginButton) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // The key also goes on to the button. Should that trigger its action too, the second
            // submitLogin stops at m_loginBusy.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select)
                submitLogin();
        }
        return false;
    }
    if (watched == m_password->lineEdit()) {
        // A filled-in password is selected as a whole, since it can only be replaced, not edited
        // in part.
        if (event->type() == QEvent::FocusIn && m_storedPasswordFilled) {
            // Deferred: the line edit places the cursor itself after it gained the focus.
            QPointer<QLineEdit> edit = m_password->lineEdit();
            QTimer::singleShot(0, this, [edit]() {
                if (edit)
                    edit->selectAll();
            });
        }
        if (event->type() == QEvent::KeyPress && m_firstKeyArmed) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const QString text = key->text();
            const int code = key->key();
            // Enter and Tab have to keep their usual work of submitting and moving the focus.
            // Backspace gives no printable text, so it reaches the line edit, and onPasswordEdited
            // then empties the field.
            const bool excluded = code == Qt::Key_Return || code == Qt::Key_Enter ||
                                  code == Qt::Key_Tab || code == Qt::Key_Backtab;
            if (!excluded && !text.isEmpty() && text.at(0).isPrint()) {
                // Both flags must fall before setText: textChanged runs onPasswordEdited at once,
                // and with the filled flag still set it would wipe the character just typed.
                m_firstKeyArmed = false;
                m_storedPasswordFilled = false;
                // The character takes the place of the whole filled-in password; the line
                // edit would otherwise insert it a second time.
                m_password->setText(text);
                m_password->lineEdit()->setCursorPosition(int(text.size()));
                // prefillStoredCredentials took this action away while the stored password was in
                // the field.
                m_password->setToggleAction([self = QPointer<LoginPage>(this)]() {
                    if (self)
                        self->togglePasswordVisible();
                });
                return true;
            }
        }
    }
    return toolkit::Page::eventFilter(watched, event);
}

// Any change to a filled-in password discards all of it: with "abcd" stored, deleting one
// character leaves "abc", which differs, and the field is emptied. Nobody can uncover the stored
// text piece by piece.
void LoginPage::onPasswordEdited(const QString &text)
{
    if (!m_storedPasswordFilled || text == m_storedPassword)
        return;
    // Cleared first because setText below calls this slot again; that second call then returns at
    // the test above.
    m_storedPasswordFilled = false;
    m_firstKeyArmed = false;
    m_password->setText(QString());
    QPointer<LoginPage> self(this);
    m_password->setToggleAction([self]() {
        if (self)
            self->togglePasswordVisible();
    });
}

void LoginPage::togglePasswordVisible()
{
    // The stored password must not be made readable, even if a toggle action still reaches this
    // point.
    if (m_storedPasswordFilled)
        return;
    m_passwordVisible = !m_passwordVisible;
    m_password->setTextVisible(m_passwordVisible);
}

// Fills both fields and sets the focus. An argument comes first, then the route's own value, then
// the secure store, then an empty text.
QCoro::Task<void> LoginPage::prefillStoredCredentials(std::optional<QString> username,
                                                      std::optional<QString> password)
{
    QPointer<LoginPage> self(this);
    std::optional<QString> storedName;
    std::optional<QString> storedPass;
    try {
        // QCoro tasks start when they are called, so both reads are under way before the first
        // wait.
        QCoro::Task<std::optional<QString>> nameRead = readSecure(QStringLiteral("username"));
        QCoro::Task<std::optional<QString>> passRead = readSecure(QStringLiteral("password"));
        storedName = co_await std::move(nameRead);
        storedPass = co_await std::move(passRead);
    } catch (...) {
        // After a failed read the fields stay as they are, but the attempt still counts as done.
        if (self)
            ++self->m_prefillsDone;
        co_return;
    }
    if (!self || !self->mounted())
        co_return;
    ++m_prefillsDone;
    const auto routeText = [this](const char *key) -> std::optional<QString> {
        const QVariant v = m_args.value(QLatin1String(key));
        if (!v.isValid() || v.isNull())
            return std::nullopt;
        return v.toString();
    };
    m_storedPassword = routeText("password").value_or(storedPass.value_or(QString()));
    const QString account =
        username ? *username : routeText("name").value_or(storedName.value_or(QString()));
    const QString pass = password ? *password : m_storedPassword;
    // The filled-in flags are set after the texts so that the change rule leaves them be.
    m_storedPasswordFilled = false;
    m_firstKeyArmed = false;
    m_account->setText(account);
    m_password->setText(pass);
    if (!m_storedPassword.isEmpty()) {
        m_storedPasswordFilled = true;
        m_passwordVisible = false;
        m_firstKeyArmed = true;
        m_password->setTextVisible(false);
        // The empty action leaves the show control without effect as long as the stored password
        // is in place.
        m_password->setToggleAction({});
    }
    // The focus goes to the first thing still missing: the account, else the password. With both
    // present it goes to the button, so Enter signs in.
    if (m_account->text().isEmpty())
        m_account->lineEdit()->setFocus(Qt::OtherFocusReason);
    else if (!m_password->text().isEmpty())
        m_loginButton->setFocus(Qt::OtherFocusReason);
    else
        m_password->lineEdit()->setFocus(Qt::OtherFocusReason);
}

void LoginPage::markLoginBusy()
{
    // Off the page neither the flag nor the animation changes, so the two stay in step.
    if (!mounted())
        return;
    m_loginBusy = true;
    m_busyAnimation->forward();
}

void LoginPage::clearLoginBusy()
{
    if (!mounted())
        return;
    m_loginBusy = false;
    m_busyAnimation->reverse();
}

void LoginPage::submitLogin()
{
    // The button, Enter on it and Enter in the password field all end here, so this test is what
    // keeps a second attempt from starting.
    if (m_loginBusy)
        return;
    markLoginBusy();
    // The account is trimmed, the password is sent exactly as typed, since spaces may belong to
    // it.
    const QString account = m_account->text().trimmed();
    const QString password = m_password->text();
    toolkit::spawn(runLimitCheck(account, password));
}

// First step of the chain: asks whether the account has reached its device limit. On success the
// page stays busy and the next step takes over.
QCoro::Task<void> LoginPage::runLimitCheck(QString account, QString password)
{
    QPointer<LoginPage> self(this);
    QPointer<UserModel> users = read<UserModel>();
    // Shared with the handlers, so it stays valid whichever side finishes first.
    auto outcome = std::make_shared<LoginStepOutcome>();
    CallbackOperation step = [users, password, account, outcome](std::function<void()> onDone,
                                                                 std::function<void()> onError) {
        return loginDeviceLimitStep(users, password, account, outcome, std::move(onDone),
                                    std::move(onError));
    };
    const bool checked = co_await runAlwaysCompleting(std::move(step));
    if (!self)
        co_return;
    if (checked) {
        co_await continueAfterLimitCheck(outcome->tokens, account, password);
        co_return;
    }
    // showLoginFailedDialog ends the busy state itself; without an error there is nothing to show
    // and it is ended here.
    if (outcome->error)
        showLoginFailedDialog(outcome->error);
    else
        clearLoginBusy();
}

QCoro::Task<void> LoginPage::continueAfterLimitCheck(QVariantList tokens, QString account,
                                                     QString password)
{
    QPointer<LoginPage> self(this);
    std::optional<QString> storedName;
    try {
        const QString key = QStringLiteral("username");
        // A failed read leaves storedName absent, which the comparison below treats as an empty
        // name.
        storedName = co_await readSecure(key);
    } catch (...) {
    }
    if (!self || !self->mounted())
        co_return;
    // Compared in the form the name is stored in. This must happen before storeSignInCredentials
    // overwrites the old name, or a change of account would go unnoticed.
    if (storedName.value_or(QString()) != storedAccountName(account)) {
        if (otherAccountSignInReset())
            otherAccountSignInReset()();
        // The count belongs to the previous account, so it starts at 0 again; without a store this
        // is skipped.
        if (auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>())
            toolkit::spawn(store->setInt(QStringLiteral("homeNoticePopupCount"), 0));
    }
    toolkit::spawn(storeSignInCredentials(account, password));
    // Tokens mean that the limit check has something to unbind first. The attempt pauses here: the
    // "unbind" page gets the tokens and a callback with which it resumes the sign-in.
    if (!tokens.isEmpty()) {
        clearLoginBusy();
        QVariantMap params;
        params.insert(QStringLiteral("tokens"), tokens);
        // The callback can outlive this page, and then answers with a finished task.
        DeviceLoginCallback login = [self](std::optional<QString> tid) -> QCoro::Task<void> {
            if (!self)
                return loginNothing();
            return self->signInFromLoginPage(std::move(tid));
        };
        params.insert(QStringLiteral("login"), QVariant::fromValue(login));
        goToRoute(this, QStringLiteral("unbind"), params);
        co_return;
    }
    const std::optional<QString> noDevice;
    co_await signInFromLoginPage(noDevice);
}

// Reached directly when there is nothing to unbind, or later through the callback given to
// "unbind".
QCoro::Task<void> LoginPage::signInFromLoginPage(std::optional<QString> tid)
{
    QPointer<LoginPage> self(this);
    // The popup is a child of the page and is destroyed with it, hence the QPointer. It is shown
    // only with a tid, when the other page may cover this one's busy button.
    QPointer<LoadingPopup> popup = new LoadingPopup(this);
    if (tid)
        toolkit::spawn(showLoadingPopup(*popup, this));
    QPointer<UserModel> users = read<UserModel>();
    // Read from the fields again, because the callback brings only the tid.
    const QString password = m_password->text();
    const QString account = m_account->text().trimmed();
    auto outcome = std::make_shared<LoginStepOutcome>();
    CallbackOperation step = [users, password, account, tid, outcome](
                                 std::function<void()> onDone, std::function<void()> onError) {
        return loginSignInStep(users, password, account, tid, outcome, std::move(onDone),
                               std::move(onError));
    };
    const bool signedIn = co_await runAlwaysCompleting(std::move(step));
    if (!self)
        co_return;
    if (signedIn && outcome->record) {
        // The page may be gone when this returns, so only the guarded popup is touched afterwards.
        co_await onSignedIn(*outcome->record, popup);
    } else {
        if (popup)
            dismissLoadingPopup(*popup);
        // Tested again in case dismissing the popup led to the page's removal.
        if (!self)
            co_return;
        // Without an error the model was busy with another account operation: nothing ran.
        if (outcome->error && mounted())
            showLoginFailedDialog(outcome->error);
        else
            clearLoginBusy();
    }
    if (popup)
        popup->deleteLater();
}

// Last step after a successful sign-in: waits for the configuration and the accesses, then ends
// the busy state and closes the pages.
QCoro::Task<void> LoginPage::onSignedIn(UserRecord record, QPointer<LoadingPopup> popup)
{
    QPointer<LoginPage> self(this);
    QPointer<UserModel> users = read<UserModel>();
    RefreshConfigOptions config;
    config.maxAge = std::chrono::seconds(60);
    // Both loads start before either is awaited, so the wait lasts about as long as the slower
    // one, not the sum.
    QCoro::Task<std::optional<QString>> configured = refreshRemoteConfig(config);
    AccessModel *access = users ? read<AccessModel>() : nullptr;
    // Without an access model a finished task takes its place, which keeps the awaits below the
    // same.
    QCoro::Task<void> accesses = access ? access->loadAccesses(record.token) : loginNothing();
    const QVariantMap loginParams{
        {QStringLiteral("method"), loginMethodOf(record.name.value_or(QString()))}};
    logEvent(QStringLiteral("login"), loginParams);
    co_await std::move(configured);
    co_await std::move(accesses);
    if (!self)
        co_return;
    // Ended only now, so the button stays busy during both loads as well.
    clearLoginBusy();
    if (popup)
        dismissLoadingPopup(*popup);
    showActionContent(QStringLiteral("login"));
    // Showing the content may have taken the page off the tree, and the steps below need its
    // models and navigator.
    if (!mounted())
        co_return;
    // Not awaited: the pages close while the node list is still loading.
    if (NodeModel *nodes = read<NodeModel>())
        toolkit::spawn(nodes->loadNodeList());
    closeSignInPages();
}

void LoginPage::closeSignInPages()
{
    toolkit::Navigator *nav = navigator();
    if (!nav)
        return;
    // Copied because popUntil may destroy this page together with m_prev; nav is held in a local
    // for the same reason.
    const QString prev = m_prev;
    // Goes back to the page named by prev and then asks that one to close too. With the default
    // "login", popUntil stops at the login page and maybePop requests its closing.
    nav->popUntil(prev);
    nav->maybePop();
}

void LoginPage::showLoginFailedDialog(std::exception_ptr error)
{
    if (!mounted())
        return;
    // The button is usable again before the dialog opens, so the user can retry once it is closed.
    clearLoginBusy();
    AlertDialogOptions o;
    o.title = translate(QStringLiteral("login_failed"));
    // An error without a message gives a dialog with the title alone.
    o.message = userModelErrorMessage(error).value_or(QString());
    o.titleColor = QColor::fromRgba(kLoginErrorRed);
    o.header = themedErrorImage();
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    toolkit::spawn(toolkit::showDialog(this, new AlertDialogBox(std::move(o)), d));
}

void LoginPage::openRecovery()
{
    QPointer<LoginPage> self(this);
    // The recovered name comes back as an argument of prefillStoredCredentials and so takes
    // precedence over the stored one.
    RecoveredCredentialCallback recovered = [self](QString username) {
        if (self)
            toolkit::spawn(self->prefillStoredCredentials(username, QString()));
    };
    goToRoute(this, QStringLiteral("recoverUsername"),
              {{QStringLiteral("setRecoveredCred"), QVariant::fromValue(recovered)}});
}

// Passes on the account typed so far, so the user need not enter it again.
void LoginPage::openPasswordReset()
{
    goToRoute(this, QStringLiteral("code"),
              {{QStringLiteral("type"), QStringLiteral("pass_set")},
               {QStringLiteral("name"), m_account->text().trimmed()},
               {QStringLiteral("prev"), QStringLiteral("login")}});
}

void LoginPage::openRegister()
{
    // Opened from the "code" page, this page only closes and uncovers it. Opening it anew would
    // stack code, login, code, and grow with each switch.
    if (m_prev == QLatin1String("code")) {
        closeRoute();
        return;
    }
    goToRoute(this, QStringLiteral("code"),
              {{QStringLiteral("type"), QStringLiteral("register")},
               {QStringLiteral("prev"), QStringLiteral("login")}});
}

} // namespace corvalen::app
