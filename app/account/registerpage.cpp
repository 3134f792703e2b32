/*
 * Runs one form for two jobs, creating an account and setting a new password; m_flow tells which,
 * and m_accountType tells whether the contact is an email, a phone number or a username. The
 * constructor builds the widgets once and fills them from the route arguments. After that syncView
 * shows, hides and labels them from the members, so a handler changes the members first and then
 * calls it. setUp loads launch parameters, remote config and logo side by side, and the config may
 * still change the account type. A submit copies what the later steps need into a RegisterOutcome,
 * so that a success is carried through even when the page has closed meanwhile.
 */
#include "app/account/registerpage.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/emailautocompletefield.h"
#include "app/account/passwordfield.h"
#include "app/account/phoneinput.h"
#include "app/account/state/inputrules.h"
#include "app/account/state/signup.h"
#include "app/account/state/usermodel.h"
#include "app/account/verificationcodes.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/launchparameters.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/plans/state/accessmodel.h"
#include "app/service/countrystate.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/submitbutton.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/waitall.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/animationcontroller.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/progressindicator.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

constexpr QRgb kRegisterErrorRed = 0xFFF44336;
constexpr char32_t kRegisterCheckCircle = 0xE159;
constexpr char32_t kRegisterCopyIcon = 0xE190;
constexpr char32_t kRegisterRefreshIcon = 0xE514; // refresh
constexpr int kRegisterCaptchaSize = 100;
// Once the stored time of the last country detection is older than this, setUp detects the country
// again.
constexpr std::chrono::hours kRegisterCountryAge{24};
// The age limit for a config refresh, used both when the page opens and after a successful submit.
constexpr std::chrono::seconds kRegisterConfigAge{60};
constexpr std::chrono::milliseconds kRegisterSubmitAnimation{3000};

QFont registerFont(int pixelSize, bool bold)
{
    QFont f;
    f.setFamilies(appFontFamilies());
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QLabel *registerLabel(const QString &text, int pixelSize, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(registerFont(pixelSize, bold));
    return label;
}

// For texts that may be missing. An empty result leaves a placeholder blank, and in onCodeResent
// it means that no dialog is shown.
QString registerTranslateOrEmpty(const QStringList &keys, QVariantMap params = {})
{
    TranslateOptions o;
    o.defaultText = QString();
    o.params = std::move(params);
    return translateFirst(keys, o);
}

// Guards the route's "accType": any other text is ignored, and the constructor works the type out
// from the remaining arguments.
bool registerIsAccountType(const QString &type)
{
    return type == QLatin1String(kAccountTypeEmail) || type == QLatin1String(kAccountTypePhone) ||
           type == QLatin1String(kAccountTypeUsername);
}

// The phone value of a page with no route value: the configured default country, else the
// system's.
PhoneValue registerDefaultPhone()
{
    PhoneValue value;
    const QString configured = remoteConfig().value(QStringLiteral("default_iso_code"));
    // Both paths give upper case, because the code is later looked up in the list of offered
    // countries: a configured "de" becomes "DE".
    value.isoCode = configured.isEmpty()
                        ? QLocale::territoryToCode(QLocale::system().territory()).toUpper()
                        : configured.toUpper();
    return value;
}

// Leaves the number unset, so the field starts without digits. When no dial code is known for the
// country, the default of PhoneValue stays.
PhoneValue registerCountryOnly(const QString &iso)
{
    PhoneValue value;
    value.isoCode = iso;
    const QString dial = dialCodeForCountry(iso);
    if (!dial.isEmpty())
        value.dialCode = dial;
    return value;
}

// The picture shown while no picture code is known: a grey frame with a question mark.
QPixmap registerPlaceholderPicture()
{
    QPixmap picture(kRegisterCaptchaSize, kRegisterCaptchaSize);
    picture.fill(QColor(0xEE, 0xEE, 0xEE));
    QPainter painter(&picture);
    painter.setPen(QPen(QColor(0xBD, 0xBD, 0xBD), 2));
    // The outline runs from 1 to 98, and the 2 pixel pen reaches one pixel to either side of it,
    // so the frame stays within the 100 pixel picture.
    painter.drawRect(picture.rect().adjusted(1, 1, -2, -2));
    painter.setFont(registerFont(40, true));
    painter.setPen(QColor(0x9E, 0x9E, 0x9E));
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("?"));
    return picture;
}

// Looks the picture up by username as base64 text. A missing entry and data that is no readable
// image both end in the placeholder. Proportions are kept: 200 by 100 pixels become 100 by 50.
QPixmap registerCaptchaPicture(const QString &username)
{
    const QString base64 = captchaImages().value(username);
    QPixmap picture;
    if (base64.isEmpty() || !picture.loadFromData(QByteArray::fromBase64(base64.toLatin1())))
        return registerPlaceholderPicture();
    return picture.scaled(kRegisterCaptchaSize, kRegisterCaptchaSize, Qt::KeepAspectRatio,
                          Qt::SmoothTransformation);
}

toolkit::StyledButton *registerIconButton(char32_t icon, const QString &name, QWidget *parent)
{
    auto *button = new toolkit::StyledButton(QString(), parent);
    button->setObjectName(name);
    toolkit::ButtonStyle style;
    const QColor color = accentText(*brandTheme());
    // The same colour for every button state. It is read from the theme when the button is made,
    // not at each paint.
    style.foreground = [color](toolkit::ButtonStates) { return color; };
    style.padding = QMargins(4, 4, 4, 4);
    button->setButtonStyle(style);
    button->setIconCodePoint(icon, 22);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

toolkit::StyledButton *registerTextButton(const QString &name, QWidget *parent)
{
    auto *button = new toolkit::StyledButton(QString(), parent);
    button->setObjectName(name);
    button->setButtonStyle(textButtonStyle(*brandTheme(), accentText(*brandTheme())));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// May be null when no store is registered; setUp then acts as if no time had been stored.
std::shared_ptr<KeyValueStore> registerPreferences()
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

// What a success needs after the page may have gone: taken when the submit starts.
struct RegisterOutcome {
    // The QPointers turn null when their object is deleted, so the steps test them before use. The
    // strings are copies and stay valid without the page.
    QPointer<RegisterPage> page;
    QString flow;
    QString accountType;
    QString storedName;
    QString password;
    QString prev;
    QPointer<AccessModel> access;
    QPointer<NodeModel> nodes;
};

// Both tests are needed: the object can still exist after the page has been taken off the screen.
bool registerPageShown(const RegisterOutcome &o)
{
    return o.page && o.page->mounted();
}

// Back to the page the flow started from, through the shell navigator, also when the
// register page has already gone.
void registerReturnToPrev(const QString &prev)
{
    if (!shellNavigatorKey().currentContext())
        return;
    toolkit::Navigator *navigator = shellNavigatorKey().navigator();
    if (!navigator)
        return;
    // The first call goes back to the route named prev and the second asks that route to close as
    // well. Prev therefore names the last route to leave, "register" when the route arguments give
    // none.
    navigator->popUntil(prev);
    navigator->maybePop();
}

QCoro::Task<void> registerRefreshConfig()
{
    RefreshConfigOptions options;
    options.maxAge = kRegisterConfigAge;
    co_await refreshRemoteConfig(std::move(options));
}

// Pointer and token are taken by value, because the caller starts this task and waits for it only
// later.
QCoro::Task<void> registerLoadAccesses(QPointer<AccessModel> access, QString token)
{
    if (access)
        co_await access->loadAccesses(std::move(token));
}

AlertDialogBox *registerSuccessDialog(const QString &flow)
{
    AlertDialogOptions o;
    o.header =
        new toolkit::IconView(kRegisterCheckCircle, 60, QColor::fromRgba(brandTheme()->accent()));
    if (flow == QLatin1String(kFlowRegister)) {
        o.title = translate(QStringLiteral("register_success_title"));
        // A message from the remote config replaces the translated one, but only for a new
        // account; the text for a set password is always the translation.
        const QString configured = remoteConfig().value(QStringLiteral("register_success_msg"));
        o.message =
            configured.isEmpty() ? translate(QStringLiteral("register_success_msg")) : configured;
        o.buttonText = translate(QStringLiteral("register_success_button"));
    } else {
        o.title = translate(QStringLiteral("pass_set_succuss_title"));
        o.message = translate(QStringLiteral("pass_set_succuss_msg"));
        o.buttonText = translate(QStringLiteral("pass_set_succuss_button"));
    }
    return new AlertDialogBox(std::move(o));
}

AlertDialogBox *registerFailedDialog(const QString &flow, std::exception_ptr error)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.titleColor = QColor::fromRgba(kRegisterErrorRed);
    // The account exists once the service accepted: only the sign-in after it failed.
    if (isAcceptedSignInFailure(error))
        o.title = translate(QStringLiteral("login_failed"));
    else
        o.title =
            translate(flow == QLatin1String(kFlowRegister) ? QStringLiteral("register_failed")
                                                           : QStringLiteral("pass_set_failed"));
    // An error without a message of its own leaves the dialog with its title only.
    o.message = userModelErrorMessage(error).value_or(QString());
    return new AlertDialogBox(std::move(o));
}

// Takes charge of the dialog before it is shown. When the page has gone, nothing else would delete
// it, so it is deleted here.
QCoro::Task<void> registerShowDialog(QPointer<RegisterPage> page, AlertDialogBox *dialog)
{
    if (!page) {
        delete dialog;
        co_return;
    }
    co_await toolkit::showDialog(page, dialog);
}

// The part shared by both flows after a success. The outcome is taken by value, since it is read
// again after the waits, when the caller's callback may no longer exist.
QCoro::Task<void> registerFinishAccountSetup(RegisterOutcome o, UserRecord record)
{
    // A QCoro task starts running when it is called, so the config refresh and the loading of
    // accesses overlap, and the two awaits below only wait for their ends. The writes to the
    // secure store are not waited for.
    QCoro::Task<void> config = registerRefreshConfig();
    QCoro::Task<void> accesses = registerLoadAccesses(o.access, record.token);
    toolkit::spawn(writeSecure(QStringLiteral("username"), o.storedName));
    toolkit::spawn(writeSecure(QStringLiteral("password"), o.password));
    co_await std::move(config);
    co_await std::move(accesses);
    // Ends the busy state before the callers show their success dialog. This needs only a living
    // page, as endBusy tests for itself whether it is mounted.
    if (o.page)
        o.page->endBusy();
    if (registerPageShown(o) && o.nodes)
        toolkit::spawn(o.nodes->loadNodeList());
}

// The node selection is cleared before the accesses load, and the node list is loaded again only
// after them. The last two calls do not depend on the page: they run after the dialog task has
// ended, or directly when the page has gone.
QCoro::Task<void> registerOnSignedUp(RegisterOutcome o, UserRecord record)
{
    logEvent(QStringLiteral("sign_up"), {{QStringLiteral("method"), o.accountType}});
    if (o.nodes)
        toolkit::spawn(o.nodes->clearNodeSelection());
    co_await registerFinishAccountSetup(o, record);
    if (registerPageShown(o))
        co_await registerShowDialog(o.page, registerSuccessDialog(o.flow));
    showActionContent(QStringLiteral("signup"));
    registerReturnToPrev(o.prev);
}

QCoro::Task<void> registerOnPasswordSet(RegisterOutcome o, UserRecord record)
{
    const QString name = record.name.value_or(QString());
    // The method comes from the name in the returned record, because m_accountType starts as email
    // in this flow whatever the user signed in with. Email is tested before phone, and a missing
    // name is tested as an empty text.
    const QString method = isValidEmail(name)   ? QStringLiteral("email - new pass")
                           : isValidPhone(name) ? QStringLiteral("phone - new pass")
                                                : QStringLiteral("unknown - new pass");
    logEvent(QStringLiteral("login"), {{QStringLiteral("method"), method}});
    co_await registerFinishAccountSetup(o, record);
    if (registerPageShown(o))
        co_await registerShowDialog(o.page, registerSuccessDialog(o.flow));
    registerReturnToPrev(o.prev);
}

} // namespace

// One set of timings for the whole process, returned by reference so that it can be changed. The
// countdown reads its tick again at each start, so a change also reaches a page that is already
// open.
RegisterPageTimings &registerPageTimings()
{
    static RegisterPageTimings timings;
    return timings;
}

RegisterPage::RegisterPage(const QVariantMap &args, QWidget *parent)
    : toolkit::Page(parent)
    , m_arguments(args)
{
    setObjectName(QStringLiteral("register_page"));
    const QString type = args.value(QStringLiteral("type")).toString();
    // Only the exact password-set value selects that flow; a missing or unknown "type" means
    // registration.
    m_flow = type == QLatin1String(kFlowPassSet) ? QString::fromLatin1(kFlowPassSet)
                                                 : QString::fromLatin1(kFlowRegister);
    m_prev = args.value(QStringLiteral("prev"), QStringLiteral("register")).toString();
    m_usernameArg = args.value(QStringLiteral("username")).toString();
    const std::optional<PhoneValue> routePhone =
        PhoneValue::fromVariant(args.value(QStringLiteral("phone")));
    const QString accType = args.value(QStringLiteral("accType")).toString();
    // The first match wins: an explicit account type, then a phone value, then a username, and
    // email when nothing is given. A route with both a phone and a username but no "accType" thus
    // opens as phone. Setting a password ignores all of these and starts as email.
    if (m_flow == QLatin1String(kFlowPassSet))
        m_accountType = QString::fromLatin1(kAccountTypeEmail);
    else if (registerIsAccountType(accType))
        m_accountType = accType;
    else if (routePhone)
        m_accountType = QString::fromLatin1(kAccountTypePhone);
    else if (!m_usernameArg.isEmpty())
        m_accountType = QString::fromLatin1(kAccountTypeUsername);
    else
        m_accountType = QString::fromLatin1(kAccountTypeEmail);

    m_phoneCountries = phoneCountries();
    m_phone = routePhone.value_or(registerDefaultPhone());
    // A route phone from a country that is not offered is replaced by the first offered country
    // without a number. An empty list means no restriction. The default phone is not tested here
    // but in applyRegistrationConfig.
    if (routePhone && !m_phoneCountries.isEmpty() && !m_phoneCountries.contains(m_phone.isoCode))
        m_phone = registerCountryOnly(m_phoneCountries.first());
    m_phoneDigits = m_phone.nationalNumber();

    const QVariant sub = args.value(QStringLiteral("sub"));
    // The newsletter is chosen unless the route says otherwise; a null "sub" counts as not given.
    m_newsletterChecked = sub.isValid() && !sub.isNull() ? sub.toBool() : true;
    // Left unset when the parameter is not known yet, which lets openWithLaunchParameters and
    // submitSignUp look for it again.
    if (launchParameters().contains(QStringLiteral("channel")))
        m_channel = launchParameters().value(QStringLiteral("channel"));

    m_countdown = new QTimer(this);
    m_countdown->setInterval(registerPageTimings().countdownTick);
    connect(m_countdown, &QTimer::timeout, this, &RegisterPage::onCountdownTick);
    m_submitAnimation = new toolkit::AnimationController(kRegisterSubmitAnimation, this);

    // The flow, the country list and the submit animation must be set by now, as buildView hands
    // them to the widgets. The field texts can only be set after it, when the fields exist.
    buildView();
    m_email->setText(args.value(QStringLiteral("name")).toString());
    m_username->setText(m_usernameArg);
    m_code->setText(args.value(QStringLiteral("code")).toString());
    QString referral = args.value(QStringLiteral("referral")).toString();
    // A referral from the route wins over the launch parameter "u".
    if (referral.isEmpty())
        referral = launchParameters().value(QStringLiteral("u"));
    m_referral->setText(referral);
    m_phoneInput->setValue(m_phone);
    syncView();
}

RegisterPage::~RegisterPage() = default;

// Creates the widgets for all account types at once. Which of them are visible is left to
// syncView, so that the type can change later without building the form again.
void RegisterPage::buildView()
{
    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 12, 0, 24);
    outer->setSpacing(10);
    auto *form = new QWidget(content);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(10);
    outer->addWidget(form);

    m_logo = new QLabel(content);
    m_logo->setObjectName(QStringLiteral("register_logo"));
    m_logo->setFixedHeight(100);
    m_logo->setAlignment(Qt::AlignCenter);
    column->addWidget(m_logo);

    m_title = registerLabel(QString(), 26, true, content);
    m_title->setObjectName(QStringLiteral("register_title"));
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title);

    m_contactLabel = registerLabel(QString(), 18, true, content);
    column->addWidget(m_contactLabel);

    m_phoneInput = new PhoneInput(m_phoneCountries, content);
    // The contact is given by the route and the config and not typed here: the phone input is
    // disabled, and the email and username fields are read-only.
    m_phoneInput->setEnabled(false);
    // Keeps m_phone and m_phoneDigits in step with the input, because the contact value and the
    // stored name are taken from m_phone and not from the widget.
    connect(m_phoneInput, &PhoneInput::valueReported, this, [this](const PhoneValue &value) {
        m_phone = value;
        m_phoneDigits = value.nationalNumber();
    });
    column->addWidget(m_phoneInput);

    m_email = new EmailAutocompleteField(content);
    m_email->setReadOnly(true);
    column->addWidget(m_email);

    m_usernameRow = new QWidget(content);
    auto *usernameLine = new QHBoxLayout(m_usernameRow);
    usernameLine->setContentsMargins(0, 0, 0, 0);
    m_username = new QLineEdit(m_usernameRow);
    m_username->setObjectName(QStringLiteral("username_field"));
    m_username->setReadOnly(true);
    m_username->setFont(registerFont(16, false));
    usernameLine->addWidget(m_username, 1);
    m_copy = registerIconButton(kRegisterCopyIcon, QStringLiteral("username_copy"), m_usernameRow);
    connect(m_copy, &QAbstractButton::clicked, this, &RegisterPage::copyUsername);
    usernameLine->addWidget(m_copy);
    column->addWidget(m_usernameRow);

    column->addWidget(registerLabel(translate(QStringLiteral("password")), 18, true, content));
    m_password = new PasswordField(content);
    m_password->lineEdit()->setAccessibleName(translate(QStringLiteral("password")));
    // The toggle changes only the member, and syncView passes it to the field. Changing the field
    // alone would be undone by the next syncView.
    m_password->setToggleAction([this]() {
        m_passwordVisible = !m_passwordVisible;
        syncView();
    });
    // m_code is created further down in this method. The lambda reads the member when Enter is
    // pressed, by which time it is set.
    m_password->setSubmitAction([this]() { m_code->setFocus(); });
    column->addWidget(m_password);

    column->addWidget(
        registerLabel(translate(QStringLiteral("verification_code")), 18, true, content));
    m_captchaRow = new QWidget(content);
    auto *captchaLine = new QHBoxLayout(m_captchaRow);
    captchaLine->setContentsMargins(0, 0, 0, 0);
    // Spinner and picture share the row, and syncView shows one of them at a time, depending on
    // m_captchaLoading.
    m_captchaSpinner =
        new toolkit::CircularProgress(3, QColor::fromRgba(brandTheme()->accent()), m_captchaRow);
    m_captchaSpinner->setFixedSize(36, 36);
    captchaLine->addWidget(m_captchaSpinner);
    m_captcha = new QLabel(m_captchaRow);
    m_captcha->setObjectName(QStringLiteral("captcha_picture"));
    m_captcha->setFixedSize(kRegisterCaptchaSize, kRegisterCaptchaSize);
    m_captcha->setAlignment(Qt::AlignCenter);
    captchaLine->addWidget(m_captcha);
    auto *reload =
        registerIconButton(kRegisterRefreshIcon, QStringLiteral("captcha_reload"), m_captchaRow);
    reload->setToolTip(QStringLiteral("Reload"));
    connect(reload, &QAbstractButton::clicked, this, &RegisterPage::resendCode);
    m_reload = reload;
    captchaLine->addWidget(m_reload);
    captchaLine->addStretch(1);
    column->addWidget(m_captchaRow);

    m_code = new QLineEdit(content);
    m_code->setObjectName(QStringLiteral("verification_code_field"));
    m_code->setAccessibleName(translate(QStringLiteral("verification_code")));
    m_code->setFont(registerFont(16, false));
    // Accepts the empty text or digits. The code is kept as text, so leading zeros as in "0042"
    // are preserved.
    m_code->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_code));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    m_code->setProperty("autofillHint", QStringLiteral("oneTimeCode"));
    m_code->setPlaceholderText(
        registerTranslateOrEmpty({QStringLiteral("placeholder_verification_code")}));
    // Registration has further fields below, so Enter moves on to the referral code. When setting
    // a password those fields are hidden and this is the last one, so Enter submits the form.
    connect(m_code, &QLineEdit::returnPressed, this, [this]() {
        if (m_flow == QLatin1String(kFlowRegister)) {
            m_referral->setFocus();
            return;
        }
        focusNextChild();
        submitRegisterPage();
    });
    column->addWidget(m_code);

    auto *resendLine = new QHBoxLayout;
    m_notReceived =
        registerLabel(translate(QStringLiteral("code_not_receive")), 14, false, content);
    m_notReceived->setWordWrap(false);
    resendLine->addWidget(m_notReceived);
    m_resend = registerTextButton(QStringLiteral("code_resend_button"), content);
    connect(m_resend, &QAbstractButton::clicked, this, &RegisterPage::resendCode);
    resendLine->addWidget(m_resend);
    resendLine->addStretch(1);
    column->addLayout(resendLine);

    m_referralBlock = new QWidget(content);
    auto *referralColumn = new QVBoxLayout(m_referralBlock);
    referralColumn->setContentsMargins(0, 0, 0, 0);
    referralColumn->setSpacing(10);
    TranslateOptions optional;
    optional.params = {{QStringLiteral("optional"), translate(QStringLiteral("optional"))}};
    auto *referralLabel = registerLabel(translate(QStringLiteral("referral_code_field"), optional),
                                        18, true, m_referralBlock);
    referralColumn->addWidget(referralLabel);
    m_referral = new QLineEdit(m_referralBlock);
    m_referral->setAccessibleName(referralLabel->text());
    m_referral->setObjectName(QStringLiteral("referral_code_field"));
    m_referral->setFont(registerFont(16, false));
    m_referral->setPlaceholderText(
        registerTranslateOrEmpty({QStringLiteral("placeholder_referral_code")}));
    referralColumn->addWidget(m_referral);
    auto *agreementLine = new QHBoxLayout;
    m_newsletter = new QCheckBox(m_referralBlock);
    m_newsletter->setObjectName(QStringLiteral("newsletter_checkbox"));
    // Connected to clicked, which comes from the user, and not to toggled, which syncView would
    // also set off through setChecked.
    connect(m_newsletter, &QCheckBox::clicked, this,
            [this](bool checked) { setNewsletter(checked); });
    connect(m_referral, &QLineEdit::returnPressed, m_newsletter,
            [this]() { m_newsletter->setFocus(); });
    agreementLine->addWidget(m_newsletter, 0, Qt::AlignTop);
    auto *agreement = registerTextButton(QStringLiteral("signup_agreement_text"), m_referralBlock);
    agreement->setText(translate(QStringLiteral("signup_agreement_checkbox")));
    agreement->setFont(registerFont(16, false));
    // Keeps the text out of the tab order, so that the keyboard stops once for this choice, at the
    // box.
    agreement->setFocusPolicy(Qt::NoFocus);
    // The check box's label, which a click on toggles it too: the box is the control.
    toolkit::setAccessibleRole(agreement, QAccessible::StaticText);
    m_newsletter->setAccessibleName(agreement->text());
    connect(agreement, &QAbstractButton::clicked, this,
            [this]() { setNewsletter(!m_newsletterChecked); });
    m_agreement = agreement;
    agreementLine->addWidget(m_agreement, 1);
    referralColumn->addLayout(agreementLine);
    column->addWidget(m_referralBlock);

    // The flow name itself serves as the translation key of the button text.
    m_submit = new SubmitButton(
        translate(m_flow), [this]() { submitRegisterPage(); }, m_submitAnimation, content);
    m_submit->setObjectName(QStringLiteral("register_submit_button"));
    // Sends the button's key presses through eventFilter, which submits on Enter.
    m_submit->installEventFilter(this);
    // In the form's column: no wider than its fields.
    column->addSpacing(10);
    column->addWidget(m_submit, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    PageScaffoldOptions o;
    o.title = QString();
    PageScaffold::fill(this, scrollingPageBody(content), o);
}

// Brings the whole form in line with the members and may be called at any time after buildView.
// Widget state set elsewhere for something handled here lasts only until the next call.
void RegisterPage::syncView()
{
    const QString &f = m_flow;
    const QString &a = m_accountType;
    const bool passSet = f == QLatin1String(kFlowPassSet);
    // The key lists run from the most specific to the most general: with account type a and flow
    // f, the title is looked up as "a_f_title" and then as "f_title". A new text for one case
    // therefore needs a new key and no new code.
    m_title->setText(translateFirst(
        {a + QLatin1Char('_') + f + QStringLiteral("_title"), f + QStringLiteral("_title")}));
    QStringList contactKeys{QStringLiteral("user_account_") + f};
    if (passSet)
        contactKeys << a + QStringLiteral("_or_phone");
    if (a == QLatin1String(kAccountTypePhone))
        contactKeys << QStringLiteral("phone_number");
    contactKeys << a;
    m_contactLabel->setText(translateFirst(contactKeys));
    // The fields are named by the labels over them.
    m_email->lineEdit()->setProperty("namedByHint", false);
    m_email->lineEdit()->setAccessibleName(m_contactLabel->text());
    m_username->setAccessibleName(m_contactLabel->text());
    m_phoneInput->digitsEdit()->setAccessibleName(m_contactLabel->text());

    const bool phone = a == QLatin1String(kAccountTypePhone);
    const bool username = a == QLatin1String(kAccountTypeUsername);
    m_phoneInput->setVisible(phone);
    m_email->setVisible(!phone && !username);
    m_usernameRow->setVisible(username);
    m_phoneInput->digitsEdit()->setPlaceholderText(registerTranslateOrEmpty(
        {QStringLiteral("placeholder_phone_") + f, QStringLiteral("placeholder_phone")}));
    // When setting a password the one field takes an email or a phone number, so the "_or_phone"
    // placeholders come before the plain one.
    const QString s = passSet ? QStringLiteral("_or_phone") : QString();
    m_email->setPlaceholder(registerTranslateOrEmpty(
        {QStringLiteral("placeholder_user_account_") + f, QStringLiteral("placeholder_email_") + f,
         QStringLiteral("placeholder_email") + s + QLatin1Char('_') + f,
         QStringLiteral("placeholder_email") + s, QStringLiteral("placeholder_email")}));
    m_username->setPlaceholderText(registerTranslateOrEmpty(
        {QStringLiteral("placeholder_username_") + f, QStringLiteral("placeholder_username")}));

    m_password->setTextVisible(m_passwordVisible);

    // Only username accounts get a picture to read the code from. The others are sent a code and
    // see the resend line further down in its place.
    m_captchaRow->setVisible(username);
    m_captchaSpinner->setVisible(m_captchaLoading);
    m_captcha->setVisible(!m_captchaLoading);
    if (username && !m_captchaLoading)
        m_captcha->setPixmap(registerCaptchaPicture(m_usernameArg));
    // Hidden during the countdown, as the resend button is disabled then; both start the same
    // request. It returns when the seconds reach 0 and no picture is loading.
    m_reload->setVisible(!m_captchaLoading && m_resendSeconds == 0);

    m_notReceived->setVisible(!username);
    m_resend->setVisible(!username);
    // While seconds remain, the button shows them as its text, for example 30 followed by the
    // unit, and cannot be pressed.
    if (m_resendSeconds < 1) {
        m_resend->setText(translate(QStringLiteral("code_resend")));
        m_resend->setEnabled(true);
    } else {
        m_resend->setText(QString::number(m_resendSeconds) +
                          translate(QStringLiteral("second_unit")));
        m_resend->setEnabled(false);
    }
    m_referralBlock->setVisible(!passSet);
    m_newsletter->setChecked(m_newsletterChecked);
}

// The three loading tasks do not wait for each other and may finish in any order, so each tests
// the page again before it touches it.
void RegisterPage::setUp()
{
    QPointer<RegisterPage> self(this);
    toolkit::spawn(openWithLaunchParameters());
    toolkit::spawn(openWithConfig());
    toolkit::spawn(loadLogo());
    if (m_flow == QLatin1String(kFlowRegister)) {
        const auto prefs = registerPreferences();
        const std::optional<qint64> last =
            prefs ? prefs->getInt(QStringLiteral("lastCCC")) : std::nullopt;
        const qint64 ageLimit = std::chrono::milliseconds(kRegisterCountryAge).count();
        // Detects the country when no time is stored, when no country is known, or when the stored
        // time is more than 86,400,000 ms (24 hours) old. At exactly that age it still counts as
        // fresh.
        if (!last || countryState().detectedCode().isEmpty() ||
            *last + ageLimit < QDateTime::currentMSecsSinceEpoch())
            toolkit::spawn(countryState().detectCountry());
    }
    // Ends the loading state of the picture after a fixed delay, without waiting for a request.
    // When no picture is known for the username by then, the placeholder appears.
    QTimer::singleShot(registerPageTimings().captchaDelay, this, [self]() {
        if (!self || !self->mounted())
            return;
        self->m_captchaLoading = false;
        self->syncView();
    });
}

void RegisterPage::refresh()
{
    syncView();
}

void RegisterPage::removed()
{
    // Only the timer stops; the seconds left stay as they are.
    stopResendCountdown();
}

QCoro::Task<void> RegisterPage::openWithLaunchParameters()
{
    QPointer<RegisterPage> self(this);
    co_await readLaunchParameters();
    // Channel and referral code are used only by the sign-up, so the password flow stops here.
    if (!self || !self->mounted() || m_flow != QLatin1String(kFlowRegister))
        co_return;
    // Only gaps are filled: a channel found by the constructor stays, and so does a referral from
    // the route or one typed during the wait.
    if (!m_channel && launchParameters().contains(QStringLiteral("channel")))
        m_channel = launchParameters().value(QStringLiteral("channel"));
    if (launchParameters().contains(QStringLiteral("u")) && m_referral->text().isEmpty())
        m_referral->setText(launchParameters().value(QStringLiteral("u")));
}

QCoro::Task<void> RegisterPage::openWithConfig()
{
    QPointer<RegisterPage> self(this);
    co_await registerRefreshConfig();
    if (!self || !self->mounted())
        co_return;
    applyRegistrationConfig();
}

QCoro::Task<void> RegisterPage::loadLogo()
{
    QPointer<RegisterPage> self(this);
    const QString path = co_await resolveAssetOrIcon(
        QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png"));
    if (!self)
        co_return;
    const QPixmap logo(assetsRoot() + QLatin1Char('/') + path);
    // A file that cannot be read gives a null picture, and the label then stays empty. Otherwise
    // the logo is fitted into 360 by 100 pixels with its proportions kept.
    if (!logo.isNull())
        m_logo->setPixmap(logo.scaled(360, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Narrows the account type to what the config allows. Phone and username accounts are possible
// only in the register flow and with their switch on; email needs no switch and is what remains.
void RegisterPage::applyRegistrationConfig()
{
    const bool register_ = m_flow == QLatin1String(kFlowRegister);
    m_phoneAllowed =
        register_ && isSwitchOn(remoteConfig().value(QStringLiteral("phone_register_status")));
    // Worked out before the fallback below changes m_accountType, so it tells whether the page
    // keeps the phone type it was opened with.
    m_phoneSelected = m_phoneAllowed && m_accountType == QLatin1String(kAccountTypePhone);
    m_usernameAllowed =
        register_ && isSwitchOn(remoteConfig().value(QStringLiteral("username_register_status")));
    // A phone account that is not allowed becomes a username account if those are allowed and the
    // route gave a username, else an email account. The username test has to follow, as it also
    // covers a page opened as username.
    if (m_accountType == QLatin1String(kAccountTypePhone) && !m_phoneSelected)
        m_accountType = m_usernameAllowed && !m_usernameArg.isEmpty()
                            ? QString::fromLatin1(kAccountTypeUsername)
                            : QString::fromLatin1(kAccountTypeEmail);
    if (m_accountType == QLatin1String(kAccountTypeUsername) && !m_usernameAllowed)
        m_accountType = QString::fromLatin1(kAccountTypeEmail);
    // The password flow sends the text of the email field whatever the contact is, so an empty
    // field takes the phone digits or, without any, the username.
    if (!register_ && m_email->text().isEmpty())
        m_email->setText(!m_phoneDigits.isEmpty() ? m_phoneDigits : m_username->text());
    m_phoneCountries = phoneCountries();
    // The country list may have changed with the config. When the current country is no longer in
    // it, the number is dropped with it, since it belongs to the old dial code.
    if (!m_phoneCountries.isEmpty() && !m_phoneCountries.contains(m_phone.isoCode)) {
        m_phone = registerCountryOnly(m_phoneCountries.first());
        m_phoneDigits.clear();
        m_phoneInput->setValue(m_phone);
    }
    m_configApplied = true;
    syncView();
}

// Email and username give their trimmed text, which may be empty; a phone without a number gives
// no value at all. One leading plus sign is removed from a phone number: "+4930123" becomes
// "4930123".
std::optional<QString> RegisterPage::registerContactValue() const
{
    if (m_accountType == QLatin1String(kAccountTypeEmail))
        return m_email->text().trimmed();
    if (m_accountType == QLatin1String(kAccountTypeUsername))
        return m_username->text().trimmed();
    if (m_accountType == QLatin1String(kAccountTypePhone)) {
        if (!m_phone.number || m_phone.number->isEmpty())
            return std::nullopt;
        QString number = *m_phone.number;
        if (number.startsWith(QLatin1Char('+')))
            number.remove(0, 1);
        return number;
    }
    return std::nullopt;
}

bool RegisterPage::countdownRunning() const
{
    return m_countdown->isActive();
}

// Stopping and starting the timer gives the first second its full length, also when a countdown
// was still running. Username accounts have a waiting time of their own.
void RegisterPage::startResendCountdown()
{
    m_resendSeconds = m_accountType == QLatin1String(kAccountTypeUsername) ? kUsernameResendSeconds
                                                                           : kResendSeconds;
    m_countdown->stop();
    m_countdown->setInterval(registerPageTimings().countdownTick);
    m_countdown->start();
    syncView();
}

void RegisterPage::stopResendCountdown()
{
    m_countdown->stop();
}

// The tick that reaches 0 only updates the view, and the one after it stops the timer. From 2 the
// ticks give 1, then 0 with the button enabled again, then the stop, so countdownRunning() stays
// true for one tick longer than the button is locked.
void RegisterPage::onCountdownTick()
{
    if (m_resendSeconds > 0) {
        --m_resendSeconds;
        syncView();
        return;
    }
    m_countdown->stop();
}

// The countdown starts before the request, which locks the button at once against a second press.
// onResendFailed takes it back where a new try is allowed.
void RegisterPage::resendCode()
{
    UserModel *users = read<UserModel>();
    startResendCountdown();
    m_captchaLoading = true;
    syncView();
    if (!users)
        return;
    QPointer<RegisterPage> self(this);
    std::function<void(const Json &)> onDone = [self](const Json &reply) {
        if (self)
            self->onCodeResent(reply);
    };
    UserModelErrorHandler onError = [self](std::exception_ptr error) {
        if (self)
            self->onResendFailed(error);
    };
    // The account type goes along only for a registration; for a password it stays unset. A
    // missing contact is sent as empty text.
    std::optional<QString> contactType;
    if (m_flow == QLatin1String(kFlowRegister))
        contactType = m_accountType;
    toolkit::spawn(sendVerificationCode(*users, registerContactValue().value_or(QString()), m_flow,
                                        std::move(contactType), std::move(onDone),
                                        std::move(onError), true));
}

// Shows the new picture and, if there is a text for this case, a dialog naming where the code
// went. The contact and its type are read only when they are strings; anything else counts as
// missing.
void RegisterPage::onCodeResent(const Json &reply)
{
    if (!mounted())
        return;
    m_captchaLoading = false;
    syncView();
    const QString &a = m_accountType;
    const QString &f = m_flow;
    QString contact;
    if (reply.is_object() && reply.contains("contact") && reply["contact"].is_string())
        contact = QString::fromStdString(reply["contact"].get<std::string>());
    QString c;
    if (reply.is_object() && reply.contains("contact_type") && reply["contact_type"].is_string())
        c = QString::fromStdString(reply["contact_type"].get<std::string>());
    // Without a type from the service it is worked out from the contact: none gives the page's own
    // type, then phone is tested before email, and what is neither counts as a username.
    if (c.isEmpty()) {
        if (contact.isEmpty())
            c = a;
        else if (isValidPhone(contact))
            c = QString::fromLatin1(kAccountTypePhone);
        else if (isValidEmail(contact))
            c = QString::fromLatin1(kAccountTypeEmail);
        else
            c = QString::fromLatin1(kAccountTypeUsername);
    }
    QStringList typeKeys{QStringLiteral("code_send_") + c + QStringLiteral("_label")};
    if (c == QLatin1String(kAccountTypePhone))
        typeKeys << QStringLiteral("phone_number");
    typeKeys << c;
    const QString message = registerTranslateOrEmpty(
        {a + QLatin1Char('_') + f + QStringLiteral("_code_send_success_msg"),
         f + QStringLiteral("_code_send_success_msg"), a + QStringLiteral("_code_send_success_msg"),
         QStringLiteral("code_send_success_msg")},
        {{QStringLiteral("contact"), contact},
         {QStringLiteral("contact_type"), registerTranslateOrEmpty(typeKeys)}});
    // The translations decide whether a dialog appears: with none of the message keys filled in,
    // the method ends here.
    if (message.isEmpty())
        return;
    AlertDialogOptions o;
    o.title = registerTranslateOrEmpty(
        {a + QLatin1Char('_') + f + QStringLiteral("_code_send_success"),
         f + QStringLiteral("_code_send_success"), a + QStringLiteral("_code_send_success"),
         QStringLiteral("code_send_success")});
    o.message = message;
    toolkit::spawn(registerShowDialog(this, new AlertDialogBox(std::move(o))));
}

void RegisterPage::onResendFailed(std::exception_ptr error)
{
    m_captchaLoading = false;
    QString message = userModelErrorMessage(error).value_or(QString());
    // Compared before the message is replaced by its translation, because the comparison needs the
    // raw reason.
    const bool overLimit = message == QLatin1String(kCodeOverLimitReason);
    if (overLimit)
        message = translate(QStringLiteral("code_over_limit"));
    if (mounted())
        toolkit::spawn(
            registerShowDialog(this, codeSendFailedDialog(message, m_flow, m_accountType)));
    // After an ordinary failure the countdown is dropped, so the user can try again at once. Over
    // the limit it goes on, and the button stays locked until it ends.
    if (!overLimit) {
        stopResendCountdown();
        m_resendSeconds = 0;
    }
    syncView();
}

void RegisterPage::startBusy()
{
    if (mounted()) {
        m_submitting = true;
        syncView();
    }
    m_submitAnimation->forward();
}

// Counterpart of startBusy. Every path out of a submit that leaves the page open has to reach it,
// because submitRegisterPage ignores calls while m_submitting is set.
void RegisterPage::endBusy()
{
    if (mounted()) {
        m_submitting = false;
        syncView();
    }
    m_submitAnimation->reverse();
}

// The button, Enter in the code field and eventFilter all end up here. The flag is tested and set
// before anything is sent, so a second call during a running submit does nothing.
void RegisterPage::submitRegisterPage()
{
    if (m_submitting)
        return;
    startBusy();
    if (m_flow == QLatin1String(kFlowRegister))
        toolkit::spawn(submitSignUp());
    else
        toolkit::spawn(submitPasswordSet());
}

namespace {

RegisterOutcome registerOutcomeOf(RegisterPage &page)
{
    RegisterOutcome o;
    o.page = &page;
    o.flow = page.flow();
    o.accountType = page.accountType();
    // The name stored for a phone account is the national number, whereas the service gets the
    // full number from registerContactValue.
    if (o.accountType == QLatin1String(kAccountTypePhone))
        o.storedName = page.phoneValue().nationalNumber();
    else if (o.accountType == QLatin1String(kAccountTypeUsername))
        o.storedName = page.usernameEdit()->text().trimmed();
    else
        o.storedName = page.emailField()->text().trimmed();
    o.password = page.passwordField()->text();
    o.prev = page.prev();
    o.access = page.read<AccessModel>();
    o.nodes = page.read<NodeModel>();
    return o;
}

// The outcome is taken by value so that it can be moved into the coroutine, which may run on after
// the callback that called this has gone.
void registerSucceeded(RegisterOutcome o, const UserRecord &record)
{
    if (o.flow == QLatin1String(kFlowRegister))
        toolkit::spawn(registerOnSignedUp(std::move(o), record));
    else
        toolkit::spawn(registerOnPasswordSet(std::move(o), record));
}

} // namespace

QCoro::Task<void> RegisterPage::submitSignUp()
{
    QPointer<RegisterPage> self(this);
    QPointer<UserModel> users(read<UserModel>());
    if (!users) {
        endBusy();
        co_return;
    }
    // Everything the sign-up sends is taken now: the page may close while it runs.
    RegisterOutcome outcome = registerOutcomeOf(*this);
    QString type = m_accountType;
    QString code = m_code->text().trimmed();
    QString referral = m_referral->text().trimmed();
    const bool newsletter = m_newsletterChecked;
    QString password = m_password->text();
    std::optional<QString> name = registerContactValue();
    std::optional<QString> channel = m_channel;
    // A last attempt to learn the channel. It can wait, so after it the page is reached only
    // through self, and the result is kept there for a second submit.
    if (!channel) {
        co_await readLaunchParameters();
        if (launchParameters().contains(QStringLiteral("channel")))
            channel = launchParameters().value(QStringLiteral("channel"));
        if (self)
            self->m_channel = channel;
    }
    // The model may have been deleted during that wait, and signUp below needs a reference to it.
    if (!users)
        co_return;
    // The success callback holds the outcome and not the page, so an accepted account is finished
    // even when the page has closed. The failure callback needs the page, since all it does is
    // update it and show a dialog.
    std::function<void(const UserRecord &)> onSuccess = [outcome](const UserRecord &record) {
        registerSucceeded(outcome, record);
    };
    UserModelErrorHandler onError = [self](std::exception_ptr error) {
        if (self)
            self->onSignUpFailed(error);
    };
    co_await signUp(*users, std::move(type), std::move(channel), std::move(code),
                    std::move(onError), std::move(referral), newsletter, std::move(password),
                    std::move(onSuccess), std::move(name));
}

QCoro::Task<void> RegisterPage::submitPasswordSet()
{
    QPointer<RegisterPage> self(this);
    QPointer<UserModel> users(read<UserModel>());
    if (!users) {
        endBusy();
        co_return;
    }
    RegisterOutcome outcome = registerOutcomeOf(*this);
    std::function<void(const UserRecord &)> onSuccess = [outcome](const UserRecord &record) {
        registerSucceeded(outcome, record);
    };
    UserModelErrorHandler onError = [self](std::exception_ptr error) {
        if (self)
            self->onPasswordSetFailed(error);
    };
    // Nothing is awaited before this call, so the fields can be read directly here. The contact is
    // the email field in every case; applyRegistrationConfig may have put phone digits or a
    // username there.
    co_await setPassword(*users, m_code->text().trimmed(), std::move(onError), m_password->text(),
                         std::move(onSuccess), m_email->text().trimmed());
}

void RegisterPage::onSignUpFailed(std::exception_ptr error)
{
    // The busy state ends before the dialog opens, so the form can be sent again after it.
    endBusy();
    toolkit::spawn(registerShowDialog(this, registerFailedDialog(m_flow, error)));
}

void RegisterPage::onPasswordSetFailed(std::exception_ptr error)
{
    endBusy();
    toolkit::spawn(registerShowDialog(this, registerFailedDialog(m_flow, error)));
}

// Both the box and its label come through here. The member holds the choice, and syncView writes
// it back to the box.
void RegisterPage::setNewsletter(bool checked)
{
    m_newsletterChecked = checked;
    syncView();
}

void RegisterPage::copyUsername()
{
    QGuiApplication::clipboard()->setText(m_username->text());
    TranslateOptions o;
    // What was copied completes "Copied:", which alone reads as cut short.
    o.params = {{QStringLiteral("text"), m_username->text()}};
    toolkit::showSnackBar(this, translate(QStringLiteral("clipboard_copied"), o),
                          registerPageTimings().snackBar);
}

bool RegisterPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_submit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Return and Enter count only when the event carries text; Select counts without it.
        const bool enter =
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->text().isEmpty();
        if (enter || key->key() == Qt::Key_Select)
            submitRegisterPage();
    }
    // The key press is passed on in any case. Should the button react to it as well, the
    // m_submitting test drops the second submit.
    return toolkit::Page::eventFilter(watched, event);
}

} // namespace corvalen::app
