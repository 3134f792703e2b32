/*
 * Supplies the phone-specific part of a contact card: its texts, its starting country and the
 * phone input above the shared code flow. The input's reports pass through settleReportedPhone()
 * into m_selected, which is the one source for the contact that is sent. A reset cuts that value
 * down to its country and writes it back to the input.
 */
#include "app/account/phonesection.h"

#include <QHash>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/account/passwordfield.h"
#include "app/account/phoneinput.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"

namespace corvalen::app {

namespace {

TranslateOptions phoneSectionEmptyDefault()
{
    TranslateOptions o;
    o.defaultText = QString();
    return o;
}

// The dial code is left unset on purpose: the input then derives it from the country.
PhoneValue phoneSectionCountryOnly(const QString &iso)
{
    PhoneValue value;
    value.isoCode = iso;
    return value;
}

// Keeps a missing or null setting apart from one that is present but empty; the latter is returned
// and still counts as configured.
std::optional<QString> phoneSectionConfigured(const QString &key)
{
    const RemoteConfig &config = RemoteConfig::shared();
    const QString value = config.value(key);
    if (!config.contains(key) || value.isNull())
        return std::nullopt;
    return value;
}

ContactSectionTexts phoneSectionTexts()
{
    ContactSectionTexts texts;
    texts.type = QStringLiteral("phone");
    // The keys in these lists run from the most specific wording to the most general.
    texts.sendFailedKeys = {
        QStringLiteral("edit_phone_code_send_failed"), QStringLiteral("edit_code_send_failed"),
        QStringLiteral("phone_code_send_failed"), QStringLiteral("code_send_failed")};
    texts.updateFailedKeys = {QStringLiteral("phone_update_failed_title"),
                              QStringLiteral("update_failed_title")};
    texts.successTitleKeys = {QStringLiteral("phone_update_success_title"),
                              QStringLiteral("update_success_title")};
    texts.successMessageKeys = {QStringLiteral("phone_update_success_msg"),
                                QStringLiteral("update_success_msg")};
    return texts;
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
    // The code itself is the default, so "tp" gives "TL" while "cn" simply becomes "CN".
    return replaced.value(code, code);
}

QString initialPhoneCountry(const QStringList &countries, const std::optional<QString> &configured,
                            const QLocale &systemLocale)
{
    QString code;
    // A configured country wins over the system's even if the list lacks it, in which case the
    // first offered country is taken. With "us" configured and only "CN" offered, the result is
    // "CN", whatever the locale says.
    if (configured)
        code = configured->toUpper();
    else if (systemLocale.territory() != QLocale::AnyTerritory)
        code = canonicalRegionCode(QLocale::territoryToCode(systemLocale.territory()));
    // An empty list sets no limit, so the code is returned as it is and may be empty when neither
    // source names a country.
    if (!countries.isEmpty() && !countries.contains(code))
        return countries.first();
    return code;
}

PhoneEditSection::PhoneEditSection(QWidget *parent)
    : ContactEditSection(phoneSectionTexts(), parent)
{
    setObjectName(QStringLiteral("phone_section"));
    QVBoxLayout *column = editLayout();
    QWidget *area = editArea();

    const QStringList countries = phoneCountries();
    m_selected = phoneSectionCountryOnly(initialPhoneCountry(
        countries, phoneSectionConfigured(QStringLiteral("default_iso_code")), QLocale::system()));

    // Created before the code flow and rebuild(), because updateEditFields() and firstEditField()
    // use m_phone without a null check. Adding it to the column first also places it above the
    // code flow.
    m_phone = new PhoneInput(countries, area);
    m_phone->setValue(m_selected);
    // Enter moves on to the password rather than submitting. The field is looked up when the key
    // is pressed, so it need not exist yet.
    m_phone->setSubmitAction(
        [this]() { passwordField()->lineEdit()->setFocus(Qt::OtherFocusReason); });
    connect(m_phone, &PhoneInput::valueReported, this, &PhoneEditSection::onPhoneReported);
    column->addWidget(m_phone);

    buildCodeFlow();
    rebuild();
}

PhoneEditSection::~PhoneEditSection() = default;

// "+8613800" is sent as "8613800". Without digits the number is unset, and the result is no
// contact rather than an empty string.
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
    // A missing model, a missing user and a user without a phone all end up as "no value" for
    // sectionValueText().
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
    ContactEditSection::updateEditFields();
}

void PhoneEditSection::onPhoneReported(const PhoneValue &value)
{
    // The returned value is kept, not the reported one, because settling can change the number.
    // Rewriting the digits there does not emit another report, so this slot is not re-entered.
    m_selected = settleReportedPhone(*m_phone, value);
}

void PhoneEditSection::resetEditSection()
{
    // Keeping the country alone drops the number and the dial code; the button still shows "+86"
    // for "CN", as the input looks it up again.
    m_selected = phoneSectionCountryOnly(m_selected.isoCode);
    // setValue() reports nothing, so m_selected has to be updated separately, as done just above.
    m_phone->setValue(m_selected);
    ContactEditSection::resetEditSection();
}

} // namespace corvalen::app
