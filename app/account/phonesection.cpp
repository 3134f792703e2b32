#include "app/account/phonesection.h"

#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/account/passwordfield.h"
#include "app/account/phoneinput.h"
#include "app/account/state/contactchange.h"
#include "app/account/state/signin.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/ui/submitbutton.h"
#include "toolkit/async/spawn.h"

namespace corvalen::app {

namespace {

const QString kPhoneSectionType = QStringLiteral("phone");

TranslateOptions phoneSectionEmptyDefault()
{
    TranslateOptions o;
    o.defaultText = QString();
    return o;
}

PhoneValue phoneSectionCountryOnly(const QString &iso)
{
    PhoneValue value;
    value.isoCode = iso;
    return value;
}

std::optional<QString> phoneSectionConfigured(const QString &key)
{
    const RemoteConfig &config = RemoteConfig::shared();
    const QString value = config.value(key);
    if (!config.contains(key) || value.isNull())
        return std::nullopt;
    return value;
}

QCoro::Task<void> phoneSectionSendCode(QPointer<PhoneEditSection> section,
                                       QPointer<UserModel> model, std::optional<QString> contact,
                                       QString password)
{
    std::function<void()> onSent = [section]() {
        if (section)
            section->handleCodeSent();
    };
    UserModelErrorHandler onError = [section](std::exception_ptr error) {
        if (section)
            section->handleCodeSendFailed(error);
    };
    if (!model) {
        onError(std::make_exception_ptr(UserModelError()));
        co_return;
    }
    QCoro::Task<void> send =
        sendContactChangeCode(*model, kPhoneSectionType, std::move(contact), std::move(password),
                              std::nullopt, onSent, onError);
    co_await std::move(send);
}

QCoro::Task<void> phoneSectionConfirm(QPointer<PhoneEditSection> section, QPointer<UserModel> model,
                                      std::optional<QString> contact, QString code,
                                      QString password)
{
    std::function<void(const UserRecord &)> onDone = [section](const UserRecord &user) {
        if (section)
            section->handleChangeConfirmed(user);
    };
    UserModelErrorHandler onError = [section](std::exception_ptr error) {
        if (section)
            section->handleChangeFailed(error);
    };
    if (!model) {
        onError(std::make_exception_ptr(UserModelError()));
        co_return;
    }
    QCoro::Task<void> confirm =
        confirmContactChange(*model, kPhoneSectionType, std::move(contact), std::move(code),
                             std::move(password), onDone, onError);
    co_await std::move(confirm);
}

} // namespace

QString canonicalRegionCode(const QString &region)
{
    static const QHash<QString, QString> replaced{
        {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
    };
    const QString code = region.toUpper();
    return replaced.value(code, code);
}

QString initialPhoneCountry(const QStringList &countries, const std::optional<QString> &configured,
                            const QLocale &systemLocale)
{
    QString code;
    if (configured)
        code = configured->toUpper();
    else if (systemLocale.territory() != QLocale::AnyTerritory)
        code = canonicalRegionCode(QLocale::territoryToCode(systemLocale.territory()));
    if (!countries.isEmpty() && !countries.contains(code))
        return countries.first();
    return code;
}

PhoneEditSection::PhoneEditSection(QWidget *parent)
    : AccountEditSection(parent)
{
    setObjectName(QStringLiteral("phone_section"));
    m_sendAnimation = addSectionAnimation();
    m_confirmAnimation = addSectionAnimation();
    QVBoxLayout *column = editLayout();
    QWidget *area = editArea();

    const QStringList countries = phoneCountries();
    m_selected = phoneSectionCountryOnly(initialPhoneCountry(
        countries, phoneSectionConfigured(QStringLiteral("default_iso_code")), QLocale::system()));

    m_phone = new PhoneInput(countries, area);
    m_phone->setValue(m_selected);
    m_phone->setSubmitAction([this]() { m_password->lineEdit()->setFocus(Qt::OtherFocusReason); });
    connect(m_phone, &PhoneInput::valueReported, this, &PhoneEditSection::onPhoneReported);
    column->addWidget(m_phone);

    m_password = new PasswordField(area);
    m_password->setToggleAction([this]() {
        m_passwordVisible = !m_passwordVisible;
        rebuild();
    });
    m_password->setSubmitAction([this]() { onPasswordSubmitted(); });
    column->addWidget(m_password);

    m_sendButton = buildActionButton(
        QString(), [this]() { submitContactCode(); }, m_sendAnimation);
    m_sendButton->setObjectName(QStringLiteral("code_send_button"));
    column->addWidget(m_sendButton, 0, Qt::AlignHCenter);
    column->addWidget(buildCodeRow([this]() { submitContactChange(); }));
    m_confirmButton = buildActionButton(
        QString(), [this]() { submitContactChange(); }, m_confirmAnimation);
    m_confirmButton->setObjectName(QStringLiteral("confirm_change_button"));
    column->addWidget(m_confirmButton, 0, Qt::AlignHCenter);
    rebuild();
}

PhoneEditSection::~PhoneEditSection() = default;

std::optional<QString> PhoneEditSection::contactToSend() const
{
    if (!m_selected.number)
        return std::nullopt;
    QString number = *m_selected.number;
    if (number.startsWith(QLatin1Char('+')))
        number.remove(0, 1);
    return number;
}

QString PhoneEditSection::sectionTitle() const
{
    return translate(QStringLiteral("phone_number"));
}

QString PhoneEditSection::sectionValue() const
{
    const UserModel *model = userModel();
    return sectionValueText(model && model->user() ? model->user()->phone : std::nullopt);
}

QString PhoneEditSection::sectionExplanation() const
{
    return translate(QStringLiteral("phone_edit_desc"));
}

QWidget *PhoneEditSection::firstEditField() const
{
    return m_phone->digitsEdit();
}

void PhoneEditSection::updateEditFields()
{
    m_phone->digitsEdit()->setPlaceholderText(translateFirst(
        {QStringLiteral("placeholder_phone_new"), QStringLiteral("placeholder_phone")},
        phoneSectionEmptyDefault()));
    m_password->setTextVisible(m_passwordVisible);
    m_sendButton->setText(translate(QStringLiteral("code_send")));
    m_sendButton->setVisible(!codeSent());
    m_confirmButton->setText(translate(QStringLiteral("confirm_change")));
    m_confirmButton->setVisible(codeSent());
}

void PhoneEditSection::onPhoneReported(const PhoneValue &value)
{
    m_selected = settleReportedPhone(*m_phone, value);
}

void PhoneEditSection::onPasswordSubmitted()
{
    if (codeSent())
        codeField()->setFocus(Qt::OtherFocusReason);
    else
        submitContactCode();
}

void PhoneEditSection::submitContactCode()
{
    if (busy())
        return;
    // The countdown runs from the tap; a failed send stops it again.
    startCodeCountdown();
    startSectionBusy(m_sendAnimation);
    toolkit::spawn(
        phoneSectionSendCode(this, userModel(), contactToSend(), m_password->text().trimmed()));
}

void PhoneEditSection::submitContactChange()
{
    if (busy())
        return;
    startSectionBusy(m_confirmAnimation);
    toolkit::spawn(phoneSectionConfirm(this, userModel(), contactToSend(),
                                       codeField()->text().trimmed(),
                                       m_password->text().trimmed()));
}

void PhoneEditSection::handleCodeSent()
{
    if (!sectionShown())
        return;
    stopSectionBusy(m_sendAnimation);
    setCodeSent(true);
    focusAfterNextFrame(codeField());
}

void PhoneEditSection::handleCodeSendFailed(std::exception_ptr error)
{
    static const QStringList keys{
        QStringLiteral("edit_phone_code_send_failed"), QStringLiteral("edit_code_send_failed"),
        QStringLiteral("phone_code_send_failed"), QStringLiteral("code_send_failed")};
    showEditFailure(error, keys, m_sendAnimation);
}

void PhoneEditSection::handleChangeConfirmed(const UserRecord &user)
{
    resetEditSection();
    if (sectionShown())
        openSuccessDialog(
            {QStringLiteral("phone_update_success_title"), QStringLiteral("update_success_title")},
            {QStringLiteral("phone_update_success_msg"), QStringLiteral("update_success_msg")});
    if (user.name)
        toolkit::spawn(writeSecure(QStringLiteral("username"), storedAccountName(*user.name)));
}

void PhoneEditSection::handleChangeFailed(std::exception_ptr error)
{
    static const QStringList keys{QStringLiteral("phone_update_failed_title"),
                                  QStringLiteral("update_failed_title")};
    showEditFailure(error, keys, m_confirmAnimation);
}

void PhoneEditSection::resetEditSection()
{
    m_selected = phoneSectionCountryOnly(m_selected.isoCode);
    m_phone->setValue(m_selected);
    m_password->setText(QString());
    m_passwordVisible = false;
    AccountEditSection::resetEditSection();
}

} // namespace corvalen::app
