/*
 * Asks for the contact (an e-mail, phone number or username) that a verification code goes to,
 * sends the code, then opens the "register" route with what was entered. The constructor builds
 * the widgets, fills them from the route arguments and picks a contact method; the refreshed
 * configuration may later change that method and the ones offered. User input and results change
 * the members, and rebuild() then derives texts, visibility and buttons from them. Submitting goes
 * through sendCode() to onCodeSent() or onCodeSendFailed(), which record the outcome per contact.
 * Coroutines that wait hold a QPointer to the page and check it before touching members again.
 */
#include "app/account/sendcodepage.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/account/emailautocompletefield.h"
#include "app/account/phoneinput.h"
#include "app/account/state/inputrules.h"
#include "app/account/state/usermodel.h"
#include "app/account/verificationcodes.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/gotoroute.h"
#include "app/ui/largescreen.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/pagetour.h"
#include "app/ui/submitbutton.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/animationcontroller.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::chrono::milliseconds kSendCodeAnimation{3000};
constexpr std::chrono::seconds kSendCodeConfigAge{60};
constexpr int kSendCodeLogoHeight = 153;
constexpr int kSendCodeWideWidth = 400;
// The {{source}} and {{lang}} marks are still unfilled here; resolveLogo() hands the pattern to
// resolveAssetOrIcon() and loads the path it gets back.
constexpr auto kSendCodeLogo = "assets/images/alias/{{source}}/logo{{lang}}.png";

// These words serve several uses at once: they are compared with the configured
// "default_register_method", become parts of translation keys and object names, and travel to the
// register page as "accType". Changing one changes all of these together.
const QString kSendCodeEmail = QStringLiteral("email");
const QString kSendCodePhone = QStringLiteral("phone");
const QString kSendCodeUsername = QStringLiteral("username");

QLabel *sendCodeLabel(const QString &objectName, int pixelSize, bool bold, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setFont(appFont(pixelSize, bold));
    label->setWordWrap(true);
    return label;
}

QString sendCodeConfig(const QString &key)
{
    return remoteConfig().value(key);
}

bool sendCodeSwitch(const char *key)
{
    return isSwitchOn(sendCodeConfig(QLatin1String(key)));
}

TranslateOptions sendCodeEmptyDefault()
{
    TranslateOptions o;
    o.defaultText = QStringLiteral("");
    return o;
}

// The region of the system locale as an upper-case ISO code; empty when it has none.
QString sendCodeLocaleRegion()
{
    const QLocale locale = QLocale::system();
    if (locale.territory() == QLocale::AnyTerritory)
        return {};
    return QLocale::territoryToCode(locale.territory()).toUpper();
}

// Gives a phone value with a country but no number, so currentContact() has no phone contact until
// digits are reported. The dial code stays unset when the table knows none for the country.
PhoneValue sendCodeCountryOnly(const QString &iso)
{
    PhoneValue value;
    value.isoCode = iso;
    const QString dial = dialCodeForCountry(iso);
    if (!dial.isEmpty())
        value.dialCode = dial;
    return value;
}

} // namespace

SendCodePage::SendCodePage(QVariantMap args, QWidget *parent)
    : toolkit::Page(parent)
    , m_mainAnimation(new toolkit::AnimationController(kSendCodeAnimation, this))
    , m_usernameAnimation(new toolkit::AnimationController(kSendCodeAnimation, this))
    , m_methodAnimation(new toolkit::AnimationController(kSendCodeAnimation, this))
{
    setObjectName(QStringLiteral("send_code_page"));
    const QString type = args.value(QStringLiteral("type")).toString();
    // A type other than the password flow's, a missing one included, is treated as sign-up.
    m_flow =
        type == QLatin1String(kCodeFlowPassSet) ? type : QString::fromLatin1(kCodeFlowRegister);
    m_name = args.value(QStringLiteral("name")).toString();
    m_prev = args.value(QStringLiteral("prev")).toString();
    if (m_prev.isEmpty())
        m_prev = QStringLiteral("code");
    const bool signUp = m_flow == QLatin1String(kCodeFlowRegister);

    const QString username = signUp && !isValidEmail(m_name) ? m_name : QString();
    const QString email = !signUp || isValidEmail(m_name) ? m_name : QString();
    m_phoneAllowed = signUp && sendCodeSwitch("phone_register_status");
    m_usernameAllowed = signUp && sendCodeSwitch("username_register_status");
    m_suggestionsEnabled = signUp && sendCodeSwitch("username_suggestion_status");
    m_phoneCountries = phoneCountries();

    const std::optional<PhoneValue> given =
        PhoneValue::fromVariant(args.value(QStringLiteral("phone")));
    // Without a phone argument the country comes from the configuration, or from the system locale
    // when that value is null. A given phone whose country is not in a non-empty allowed list is
    // dropped whole, number included, for the first allowed country. An empty list restricts
    // nothing.
    if (!given) {
        const QString configured = sendCodeConfig(QStringLiteral("default_iso_code"));
        m_phone = sendCodeCountryOnly(configured.isNull() ? sendCodeLocaleRegion()
                                                          : configured.toUpper());
    } else if (!m_phoneCountries.isEmpty() && !m_phoneCountries.contains(given->isoCode)) {
        m_phone = sendCodeCountryOnly(m_phoneCountries.first());
    } else {
        m_phone = *given;
    }

    // build() has to come after the country list is read, which PhoneInput takes in its
    // constructor, and before the fields are filled.
    build();
    m_email->setText(email);
    m_username->setText(username);
    m_phoneInput->setValue(m_phone);
    // The page starts on the phone only if phones are allowed and no e-mail or username was passed
    // in. Then either the configured default or an already known number is enough to select it.
    m_phoneSelected =
        m_phoneAllowed && email.isEmpty() && username.isEmpty() &&
        (sendCodeConfig(QStringLiteral("default_register_method")) == kSendCodePhone ||
         m_phone.number.has_value());
    // This reads the text of the e-mail and username fields, so it must follow filling them;
    // rebuild() in turn needs the method it settles.
    workOutContactMethod();
    rebuild();

    // Started last because the coroutine writes to m_logo, which build() creates.
    toolkit::spawn(resolveLogo());
}

void SendCodePage::setUp()
{
    // The constructor has already laid the page out from the configuration held so far; the
    // refreshed one is applied over it once it arrives.
    toolkit::spawn(loadRegistrationConfig());
}

SendCodePage::~SendCodePage() = default;

// Picks the method by precedence: a selected phone, then a filled username field, then a filled
// e-mail field, then the configured default. With usernames not allowed, anything but a selected
// phone means e-mail. With both fields filled and usernames allowed, the username wins.
void SendCodePage::workOutContactMethod()
{
    if (m_phoneSelected)
        m_contactMethod = kSendCodePhone;
    else if (!m_usernameAllowed)
        m_contactMethod = kSendCodeEmail;
    else if (!m_username->text().isEmpty())
        m_contactMethod = kSendCodeUsername;
    else if (!m_email->text().isEmpty())
        m_contactMethod = kSendCodeEmail;
    else if (sendCodeConfig(QStringLiteral("default_register_method")) == kSendCodeUsername)
        m_contactMethod = kSendCodeUsername;
    else
        m_contactMethod = kSendCodeEmail;
}

QCoro::Task<void> SendCodePage::loadRegistrationConfig()
{
    QPointer<SendCodePage> self(this);
    RefreshConfigOptions options;
    options.maxAge = kSendCodeConfigAge;
    co_await refreshRemoteConfig(options);
    // The page may have been destroyed or taken down during the wait, so the guard is tested
    // before any member is used.
    if (!self || !self->mounted())
        co_return;
    self->applyRegistrationConfig();
}

void SendCodePage::applyRegistrationConfig()
{
    const bool signUp = m_flow == QLatin1String(kCodeFlowRegister);
    m_phoneAllowed = signUp && sendCodeSwitch("phone_register_status");
    // Clearing the selection first matters: workOutContactMethod() puts a selected phone above
    // everything else and would keep a method that is no longer allowed.
    if (!m_phoneAllowed)
        m_phoneSelected = false;
    m_usernameAllowed = signUp && sendCodeSwitch("username_register_status");
    workOutContactMethod();
    // A username was filled in but usernames turn out not to be allowed: the text moves over to
    // the e-mail field, so the user does not lose it. Text already in the e-mail field is never
    // overwritten.
    if (!m_username->text().isEmpty() && m_contactMethod == kSendCodeEmail &&
        m_email->text().isEmpty())
        m_email->setText(m_username->text());
    // Setting a password has no phone method, so digits already entered are carried into the
    // e-mail field, which in that flow may hold a phone number as well.
    const QString digits = m_phoneInput->digitsEdit()->text();
    if (!signUp && m_email->text().isEmpty() && !digits.isEmpty())
        m_email->setText(digits);
    m_phoneCountries = phoneCountries();
    // The new list may exclude the current country. Digits typed for the old country are cleared
    // with it, since they would otherwise stand behind another dial code.
    if (!m_phoneCountries.isEmpty() && !m_phoneCountries.contains(m_phone.isoCode)) {
        m_phone = sendCodeCountryOnly(m_phoneCountries.first());
        m_phoneInput->setValue(m_phone);
        m_phoneInput->digitsEdit()->clear();
    }
    // E-mail is offered whatever the configuration says. The order of this list is also the order
    // in which rebuildMethodButtons() stacks the buttons.
    m_offeredMethods = {kSendCodeEmail};
    if (m_phoneAllowed)
        m_offeredMethods.append(kSendCodePhone);
    if (m_usernameAllowed)
        m_offeredMethods.append(kSendCodeUsername);
    m_configApplied = true;
    rebuild();
    // Emitted last, so that whoever listens finds the configuration applied and the widgets up to
    // date.
    Q_EMIT registrationConfigReady();
}

void SendCodePage::afterFirstFrame()
{
    showPageTour(this, QStringLiteral("contact"));
}

void SendCodePage::removed()
{
    for (auto *animation : {m_mainAnimation, m_usernameAnimation, m_methodAnimation})
        animation->stop();
}

// The contact for the chosen method, used both to send the code and as the key in m_codeSent. A
// phone loses one leading "+", so "+15550100" becomes "15550100"; without a number there is no
// contact. A chosen suggestion takes precedence over the typed username. E-mail and username may
// come back as empty text rather than none.
std::optional<QString> SendCodePage::currentContact() const
{
    if (m_contactMethod == kSendCodePhone) {
        if (!m_phone.number)
            return std::nullopt;
        QString number = *m_phone.number;
        if (number.startsWith(QLatin1Char('+')))
            number.remove(0, 1);
        return number;
    }
    if (m_contactMethod == kSendCodeUsername)
        return m_chosenSuggestion ? *m_chosenSuggestion : m_username->text().trimmed();
    return m_email->text().trimmed();
}

// If a code already went to this contact and nothing was edited since, the register page opens
// without sending another. Otherwise a code is sent, unless a request is still running. Editing
// the contact and then restoring it counts as a change, so the code is sent again.
void SendCodePage::submitContact()
{
    const std::optional<QString> contact = currentContact();
    if (contact && codeSent(*contact) && !m_inputChanged) {
        openRegisterPage();
        return;
    }
    if (!m_busy)
        toolkit::spawn(sendCode());
}

QCoro::Task<void> SendCodePage::sendCode()
{
    QPointer<SendCodePage> self(this);
    startBusy();
    // Taken once before the wait: the fields stay editable, and the outcome must be recorded for
    // the contact the code was sent to, not for what the field holds by then.
    const QString contact = currentContact().value_or(QString());
    UserModel *users = read<UserModel>();
    std::optional<Json> reply;
    std::exception_ptr failure;
    if (users) {
        // The contact method is passed on in sign-up; the password flow sends none.
        const std::optional<QString> type = m_flow == QLatin1String(kCodeFlowRegister)
                                                ? std::optional<QString>(m_contactMethod)
                                                : std::nullopt;
        // The handlers write into locals of this coroutine, which stay alive across the wait, and
        // not into the page, which may be gone when they run. The outcome is handled below, after
        // the page has been checked.
        const std::function<void(const Json &)> onDone = [&reply](const Json &r) { reply = r; };
        const UserModelErrorHandler onError = [&failure](std::exception_ptr e) { failure = e; };
        // A copy in the coroutine's own frame, so the text outlives the page if the page is
        // destroyed during the wait.
        const QString flow = m_flow;
        co_await sendVerificationCode(*users, contact, flow, type, onDone, onError);
    }
    if (!self || !self->mounted())
        co_return;
    if (reply) {
        co_await self->onCodeSent(contact, *reply);
    } else if (failure) {
        self->onCodeSendFailed(contact, failure);
    } else {
        // A revoked sign-in takes its own way; the page only stops waiting.
        self->endBusy();
    }
}

// The parameters are taken by value because this coroutine may wait for the dialog, and references
// could outlast what they refer to.
QCoro::Task<void> SendCodePage::onCodeSent(QString contact, Json reply)
{
    QPointer<SendCodePage> self(this);
    endBusy();
    // Recorded before the dialog opens, so the contact counts as sent even if the page goes away
    // meanwhile or the user comes back to it later.
    m_codeSent.insert(contact, true);
    m_inputChanged = false;
    rebuild();
    // codeSentDialog() may give no dialog for a reply; the register page then opens without a
    // wait.
    if (AlertDialogBox *dialog = codeSentDialog(reply, m_contactMethod, m_flow)) {
        toolkit::DialogOptions d;
        d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
        co_await toolkit::showDialog(this, dialog, d);
        if (!self || !self->mounted())
            co_return;
    }
    openRegisterPage();
}

void SendCodePage::onCodeSendFailed(QString contact, std::exception_ptr error)
{
    endBusy();
    const QString message = userModelErrorMessage(error).value_or(QString());
    if (message == QLatin1String(kCodeOverLimitReason)) {
        // The service still holds a code sent moments ago: the user can type it.
        openRegisterPage();
        return;
    }
    toolkit::DialogOptions d;
    d.maxWidth = isLargeScreen() ? kLargeScreenDialogWidth : 0;
    toolkit::openDialog(this, codeSendFailedDialog(message, m_flow, m_contactMethod), d);
    // Overwrites a success left by an earlier send to the same contact. The dialog above is opened
    // without waiting, so this and the rebuild happen while it is shown.
    m_codeSent.insert(contact, false);
    rebuild();
}

void SendCodePage::switchContactMethod(const QString &method)
{
    // The first switch to usernames loads suggestions, and the page keeps its present method until
    // they arrive; loadUsernameSuggestions() then makes the switch itself. Once names are held,
    // later switches take effect at once.
    if (method == kSendCodeUsername && m_usernameSuggestions.isEmpty() && m_suggestionsEnabled) {
        toolkit::spawn(loadUsernameSuggestions());
        return;
    }
    m_contactMethod = method;
    // Both members must change together: currentContact() goes by the method, while
    // openRegisterPage() goes by this flag.
    m_phoneSelected = method == kSendCodePhone;
    rebuild();
}

QCoro::Task<void> SendCodePage::loadUsernameSuggestions()
{
    QPointer<SendCodePage> self(this);
    // This also sets m_busy, so a submit that needs a new code is ignored while the names load.
    // The progress runs on the username button's animation, not on the main submit button's.
    startBusy(m_usernameAnimation);
    UserModel *users = read<UserModel>();
    std::optional<QStringList> names;
    if (users) {
        const std::function<void(const QStringList &)> onDone = [&names](const QStringList &n) {
            names = n;
        };
        // The error is dropped on purpose: without names the page still switches to the username
        // method and shows the field for typing one.
        const UserModelErrorHandler onError = [](std::exception_ptr) {};
        co_await fetchUsernameSuggestions(*users, onDone, onError);
    }
    if (!self || !self->mounted())
        co_return;
    self->endBusy(self->m_usernameAnimation);
    self->m_contactMethod = kSendCodeUsername;
    self->m_phoneSelected = false;
    if (names) {
        // The first name is chosen in advance, which hides the text field. An empty list chooses
        // nothing and leaves the field visible.
        self->m_usernameSuggestions = *names;
        self->m_chosenSuggestion =
            names->isEmpty() ? std::nullopt : std::optional<QString>(names->first());
    } else {
        self->m_chosenSuggestion.reset();
    }
    self->rebuild();
}

void SendCodePage::openRegisterPage()
{
    QString name;
    if (!m_phoneSelected) {
        // In this branch the e-mail field may hold a phone number, which is normalized before it
        // is passed on.
        name = m_email->text().trimmed();
        if (isValidPhone(name))
            name = normalizePhone(name);
    }
    // The e-mail and username fields are passed along whichever method is chosen; "accType" tells
    // which contact counts. The phone travels as a map holding the whole value, and as an empty
    // variant when the phone is not selected.
    QVariantMap args{
        {QStringLiteral("type"), m_flow},
        {QStringLiteral("name"), name},
        {QStringLiteral("username"),
         m_chosenSuggestion ? *m_chosenSuggestion : m_username->text().trimmed()},
        {QStringLiteral("prev"), m_prev},
        {QStringLiteral("phone"), m_phoneSelected ? QVariant(m_phone.toVariantMap()) : QVariant()},
        {QStringLiteral("accType"), m_contactMethod},
    };
    goToRoute(this, QStringLiteral("register"), std::move(args));
}

void SendCodePage::backToLogin()
{
    // Coming from the login page, closing this route returns to it instead of stacking a second
    // login page on top.
    if (m_prev == QLatin1String("login")) {
        closeRoute();
        return;
    }
    goToRoute(navigatorKey().currentContext(), QStringLiteral("login"),
              {{QStringLiteral("prev"), QStringLiteral("code")}});
}

// Marks the page busy and runs the given animation forward, the main one when none is given.
// endBusy() must get the same animation, or the one started here is not reversed.
void SendCodePage::startBusy(toolkit::AnimationController *animation)
{
    if (!mounted())
        return;
    m_busy = true;
    (animation ? animation : m_mainAnimation)->forward();
}

void SendCodePage::endBusy(toolkit::AnimationController *animation)
{
    if (!mounted())
        return;
    m_busy = false;
    (animation ? animation : m_mainAnimation)->reverse();
}

void SendCodePage::onPhoneReported(const PhoneValue &reported)
{
    // The settled value is kept rather than the reported one, so the contact and the route
    // arguments are built from the same phone.
    const PhoneValue value = settleReportedPhone(*m_phoneInput, reported);
    m_phone = value;
    m_inputChanged = true;
    rebuild();
}

void SendCodePage::onUsernameEdited(const QString &text)
{
    const QString lower = text.toLower();
    // Usernames are kept in lower case. setText() moves the cursor to the end, so its place is
    // restored: typing "B" into "ac" gives "aBc" with the cursor at 2, and "abc" keeps it at 2.
    // setText() does not emit textEdited, so this slot is not entered again.
    if (lower != text) {
        const int cursor = m_username->cursorPosition();
        m_username->setText(lower);
        m_username->setCursorPosition(cursor);
    }
    m_inputChanged = true;
    rebuild();
}

void SendCodePage::copyUsername()
{
    QApplication::clipboard()->setText(m_username->text());
    TranslateOptions o;
    // What was copied completes "Copied:", which alone reads as cut short.
    o.params = {{QStringLiteral("text"), m_username->text()}};
    toolkit::showSnackBar(this, translate(QStringLiteral("clipboard_copied"), o),
                          toolkit::kSnackBarDuration);
}

void SendCodePage::chooseOption(int index)
{
    // The option after the last name stands for typing one's own. With three names, indexes 0 to 2
    // choose a name and index 3 clears the choice, which brings the text field back.
    if (index >= 0 && index < m_usernameSuggestions.size())
        m_chosenSuggestion = m_usernameSuggestions[index];
    else
        m_chosenSuggestion.reset();
    m_inputChanged = true;
    rebuild();
}

QCoro::Task<void> SendCodePage::resolveLogo()
{
    QPointer<SendCodePage> self(this);
    const QString path = co_await resolveAssetOrIcon(QString::fromLatin1(kSendCodeLogo));
    if (!self)
        co_return;
    const QPixmap pixmap = loadAssetPixmap(path);
    // Without a picture the label stays hidden, as build() left it, and takes up no room.
    if (pixmap.isNull())
        co_return;
    const qreal ratio = self->devicePixelRatioF();
    // Scaled in device pixels and then marked with the ratio to stay sharp: at a ratio of 2 the
    // picture is 306 pixels high and is drawn at 153.
    QPixmap scaled =
        pixmap.scaledToHeight(int(kSendCodeLogoHeight * ratio), Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    self->m_logo->setPixmap(scaled);
    self->m_logo->show();
}

// Null for the method in use and for one not offered, since neither has a button.
SubmitButton *SendCodePage::methodButton(const QString &method) const
{
    return m_methodButtons.value(method, nullptr);
}

// Lets the Enter keys submit while the submit button has the focus. Key events that carry no text
// are not taken as a submit.
bool SendCodePage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_submit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->text().isEmpty())
            submitContact();
    }
    // Passed on in every case.
    return toolkit::Page::eventFilter(watched, event);
}

// Creates the widgets and connects them, leaving most texts and the choice of what is visible to
// rebuild(). It runs once, before anything reads or fills the fields.
void SendCodePage::build()
{
    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(10, 16, 10, 24);
    m_column->setSpacing(12);

    m_logo = new QLabel(content);
    m_logo->setObjectName(QStringLiteral("send_code_logo"));
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setFixedHeight(kSendCodeLogoHeight);
    m_logo->hide();
    m_column->addWidget(m_logo);

    m_title = sendCodeLabel(QStringLiteral("send_code_title"), 26, true, content);
    m_title->setAlignment(Qt::AlignCenter);
    m_column->addWidget(m_title);
    m_subtitle = sendCodeLabel(QStringLiteral("send_code_subtitle"), 16, false, content);
    m_column->addWidget(m_subtitle);

    m_phoneInput = new PhoneInput(m_phoneCountries, content);
    m_phoneInput->setSubmitAction([this]() { submitContact(); });
    connect(m_phoneInput, &PhoneInput::valueReported, this, &SendCodePage::onPhoneReported);
    m_column->addWidget(m_phoneInput);

    m_email = new EmailAutocompleteField(content);
    m_email->lineEdit()->setProperty("autofillHint", QStringLiteral("email"));
    m_email->setNextFieldAction([this]() { submitContact(); });
    m_email->setChangeAction([this](const QString &) {
        m_inputChanged = true;
        rebuild();
    });
    m_column->addWidget(m_email);

    m_optionsBox = new QWidget(content);
    m_optionsBox->setObjectName(QStringLiteral("username_options"));
    m_optionsColumn = new QVBoxLayout(m_optionsBox);
    m_optionsColumn->setContentsMargins(0, 0, 0, 0);
    m_optionsColumn->setSpacing(4);
    m_column->addWidget(m_optionsBox);

    m_usernameBox = new QWidget(content);
    auto *usernameColumn = new QVBoxLayout(m_usernameBox);
    usernameColumn->setContentsMargins(0, 0, 0, 0);
    usernameColumn->setSpacing(4);
    auto *usernameRow = new QHBoxLayout;
    usernameRow->setSpacing(6);
    m_username = new QLineEdit(m_usernameBox);
    m_username->setObjectName(QStringLiteral("username_field"));
    m_username->setProperty("autofillHint", QStringLiteral("username"));
    m_username->setFont(appFont(16));
    m_username->setMinimumHeight(40);
    // textEdited fires for the user's typing and not for setText(), so filling the field from the
    // arguments does not mark the input as changed.
    connect(m_username, &QLineEdit::textEdited, this, &SendCodePage::onUsernameEdited);
    connect(m_username, &QLineEdit::returnPressed, this, [this]() { submitContact(); });
    usernameRow->addWidget(m_username, 1);
    m_copy = new QToolButton(m_usernameBox);
    m_copy->setObjectName(QStringLiteral("username_copy_button"));
    m_copy->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    m_copy->setText(QStringLiteral("⧉"));
    m_copy->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_copy->setMinimumSize(40, 40);
    connect(m_copy, &QToolButton::clicked, this, &SendCodePage::copyUsername);
    usernameRow->addWidget(m_copy);
    usernameColumn->addLayout(usernameRow);
    m_usernameRule = sendCodeLabel(QStringLiteral("username_rule"), 12, true, m_usernameBox);
    usernameColumn->addWidget(m_usernameRule);
    m_column->addWidget(m_usernameBox);

    m_submit = new SubmitButton(
        QString(), [this]() { submitContact(); }, m_mainAnimation, content);
    m_submit->setObjectName(QStringLiteral("verification_submit_button"));
    m_submit->installEventFilter(this);
    m_column->addWidget(m_submit, 0, Qt::AlignHCenter);

    m_orLine = new QWidget(content);
    m_orLine->setObjectName(QStringLiteral("connect_or_line"));
    auto *orRow = new QHBoxLayout(m_orLine);
    orRow->setContentsMargins(0, 8, 0, 8);
    // The first pass adds a line and the label, the second the other line. Both lines stretch
    // equally, which keeps the label in the middle.
    for (int side = 0; side < 2; ++side) {
        auto *rule = new QFrame(m_orLine);
        rule->setFrameShape(QFrame::HLine);
        rule->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
        orRow->addWidget(rule, 1);
        if (side == 0) {
            m_orLabel = sendCodeLabel(QStringLiteral("connect_or_label"), 14, false, m_orLine);
            m_orLabel->setWordWrap(false);
            orRow->addWidget(m_orLabel);
        }
    }
    m_column->addWidget(m_orLine, 0, Qt::AlignHCenter);

    m_methodBox = new QWidget(content);
    m_methodColumn = new QVBoxLayout(m_methodBox);
    m_methodColumn->setContentsMargins(0, 0, 0, 0);
    m_methodColumn->setSpacing(10);
    m_column->addWidget(m_methodBox, 0, Qt::AlignHCenter);

    auto *loginRow = new QHBoxLayout;
    loginRow->setSpacing(6);
    loginRow->addStretch(1);
    m_hasAccount = sendCodeLabel(QStringLiteral("has_account"), 14, false, content);
    m_hasAccount->setWordWrap(false);
    loginRow->addWidget(m_hasAccount);
    auto *link = new QToolButton(content);
    link->setObjectName(QStringLiteral("login_link"));
    link->setAutoRaise(true);
    link->setCursor(Qt::PointingHandCursor);
    QFont linkFont = appFont(14, true);
    linkFont.setUnderline(true);
    link->setFont(linkFont);
    connect(link, &QToolButton::clicked, this, [this]() { backToLogin(); });
    m_loginLink = link;
    loginRow->addWidget(link);
    loginRow->addStretch(1);
    m_column->addLayout(loginRow);
    m_column->addStretch(1);

    PageScaffoldOptions o;
    o.title = QString();
    m_scaffold = PageScaffold::fill(this, scrollingPageBody(content), o);
}

// Shows the suggested names as radio buttons plus a last one for typing a name. The buttons are
// made anew only when the list differs from the one shown; otherwise just the checked one is
// updated, so a click does not replace the button being clicked.
void SendCodePage::rebuildOptions()
{
    const bool show = m_contactMethod == kSendCodeUsername && !m_usernameSuggestions.isEmpty();
    m_optionsBox->setVisible(show);
    if (m_optionsShown != m_usernameSuggestions) {
        for (QRadioButton *option : std::as_const(m_options)) {
            // Hidden at once but deleted later, so the old buttons leave the layout's view without
            // being destroyed in the middle of a signal.
            option->hide();
            option->deleteLater();
        }
        m_options.clear();
        m_optionsShown = m_usernameSuggestions;
        QStringList labels = m_usernameSuggestions;
        if (!labels.isEmpty())
            labels.append(translate(QStringLiteral("create_username_option")));
        for (qsizetype i = 0; i < labels.size(); ++i) {
            auto *option = new QRadioButton(labels[i], m_optionsBox);
            option->setObjectName(QStringLiteral("username_option_%1").arg(i));
            option->setFont(appFont(16));
            option->setAutoExclusive(true);
            const int index = int(i);
            connect(option, &QRadioButton::clicked, this, [this, index]() { chooseOption(index); });
            m_optionsColumn->addWidget(option);
            m_options.append(option);
        }
    }
    const qsizetype chosen =
        m_chosenSuggestion ? m_usernameSuggestions.indexOf(*m_chosenSuggestion) : -1;
    // Without a chosen name the last option is checked: three names make four buttons, so index 3.
    // With no buttons the result is -1 and the range check below skips it. setChecked() does not
    // emit clicked, so chooseOption() is not called back.
    const qsizetype selected = chosen >= 0 ? chosen : m_options.size() - 1;
    if (selected >= 0 && selected < m_options.size())
        m_options[selected]->setChecked(true);
}

void SendCodePage::rebuildMethodButtons()
{
    // One button for each offered method except the one in use. If that set is unchanged the
    // buttons are left alone, which matters because rebuild() runs on each edit.
    QStringList wanted;
    for (const QString &m : std::as_const(m_offeredMethods))
        if (m != m_contactMethod)
            wanted.append(m);
    if (wanted == m_methodsShown)
        return;
    // The pressed button may be among them: they go once its signal has returned.
    for (SubmitButton *button : std::as_const(m_methodButtons)) {
        button->hide();
        button->deleteLater();
    }
    m_methodButtons.clear();
    m_methodsShown = wanted;
    const auto brand = brandTheme();
    const QColor accent = QColor::fromRgba(brand->accent());
    // The label is looked up from the more specific key to the plainer one: for a phone in
    // sign-up, "code_phone_register_button" and then "phone_register_button".
    for (const QString &m : wanted) {
        const QString label =
            translateFirst({QStringLiteral("code_") + m + u'_' + m_flow + QStringLiteral("_button"),
                            m + u'_' + m_flow + QStringLiteral("_button")});
        // The username button gets its own animation, the one loadUsernameSuggestions() runs, so
        // loading shows on that button and not on the others.
        auto *button = new SubmitButton(
            label, [this, m]() { switchContactMethod(m); },
            m == kSendCodeUsername ? m_usernameAnimation : m_methodAnimation, m_methodBox);
        button->setObjectName(m + QStringLiteral("_register_button"));
        button->setFontSize(16);
        button->setDecoration(
            SubmitDecoration{Qt::transparent, accent, 1.5, brand->isSecondBrand() ? 8.0 : 25.0});
        button->setTextColor(accent);
        m_methodColumn->addWidget(button, 0, Qt::AlignHCenter);
        m_methodButtons.insert(m, button);
    }
}

// Brings the widgets in line with the members and is called after each change to them. It must not
// alter the contact or the method itself, since handlers that call it rely on both staying as they
// set them.
void SendCodePage::rebuild()
{
    const QString &m = m_contactMethod;
    const QString &f = m_flow;
    const bool passSet = f == QLatin1String(kCodeFlowPassSet);
    // Keys run from the most specific to the most general: for an e-mail in sign-up,
    // "code_email_register_title", "code_register_title", "email_register_title",
    // "register_title".
    m_title->setText(
        translateFirst({QStringLiteral("code_") + m + u'_' + f + QStringLiteral("_title"),
                        QStringLiteral("code_") + f + QStringLiteral("_title"),
                        m + u'_' + f + QStringLiteral("_title"), f + QStringLiteral("_title")}));
    QStringList subtitleKeys{QStringLiteral("code_user_account_") + f,
                             QStringLiteral("user_account_") + f};
    if (passSet)
        subtitleKeys.append(m + QStringLiteral("_or_phone"));
    if (m == kSendCodeUsername)
        subtitleKeys.append(m_usernameSuggestions.isEmpty()
                                ? QStringLiteral("create_username_option")
                                : QStringLiteral("username_title"));
    if (m_phoneSelected)
        subtitleKeys.append(QStringLiteral("phone_number"));
    subtitleKeys.append(m);
    m_subtitle->setText(translateFirst(subtitleKeys));

    const bool phone = m == kSendCodePhone;
    const bool username = m == kSendCodeUsername;
    // Read before the visibility changes, so the focus below moves to the digits only when the
    // phone field newly appears, not on each keystroke. isVisibleTo() also answers properly while
    // the page itself is not on screen yet.
    const bool wasPhone = m_phoneInput->isVisibleTo(this);
    m_phoneInput->setVisible(phone);
    m_email->setVisible(m == kSendCodeEmail);
    const QString suffix = passSet ? QStringLiteral("_or_phone") : QString();
    m_email->setPlaceholder(translateFirst(
        {QStringLiteral("placeholder_user_account_") + f, QStringLiteral("placeholder_email_") + f,
         QStringLiteral("placeholder_email") + suffix + u'_' + f,
         QStringLiteral("placeholder_email") + suffix, QStringLiteral("placeholder_email")},
        sendCodeEmptyDefault()));
    m_phoneInput->digitsEdit()->setPlaceholderText(translateFirst(
        {QStringLiteral("placeholder_phone_") + f, QStringLiteral("placeholder_phone")},
        sendCodeEmptyDefault()));
    rebuildOptions();
    // The field for typing a username gives way while a suggested name is chosen.
    m_usernameBox->setVisible(username && !m_chosenSuggestion);
    m_username->setPlaceholderText(translateFirst(
        {QStringLiteral("placeholder_username_") + f, QStringLiteral("placeholder_username")},
        sendCodeEmptyDefault()));
    m_usernameRule->setText(translate(QStringLiteral("valid_username_req_title")));
    if (phone && !wasPhone)
        m_phoneInput->digitsEdit()->setFocus();

    const std::optional<QString> contact = currentContact();
    const bool sent = contact && codeSent(*contact);
    m_submit->setText(
        translate(sent || username ? QStringLiteral("next_step") : QStringLiteral("code_send")));
    m_submit->update();

    // The divider separates the form from the other methods, so it is hidden when e-mail is the
    // sole method and in the password flow.
    m_orLine->setVisible(!passSet && m_offeredMethods.size() > 1);
    m_orLabel->setText(translate(QStringLiteral("connect_or_label")));
    // A line frame asks for no width of its own: centred at its hint, the rules beside "or"
    // would get none. Outside a large screen the line spans the column.
    if (isLargeScreen()) {
        m_orLine->setFixedWidth(kSendCodeWideWidth);
        m_column->setAlignment(m_orLine, Qt::AlignHCenter);
    } else {
        m_column->setAlignment(m_orLine, Qt::Alignment());
    }
    rebuildMethodButtons();
    m_methodBox->setVisible(!m_methodButtons.isEmpty());

    m_hasAccount->setText(translate(QStringLiteral("has_account")));
    // The cast holds because build() stores a QToolButton in m_loginLink; another widget type
    // there would break it.
    static_cast<QToolButton *>(m_loginLink)->setText(translate(QStringLiteral("login")));
}

} // namespace corvalen::app
