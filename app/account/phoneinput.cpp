/*
 * Turns what is typed or picked into a phone value made of a country, a dial code and a full
 * number starting with "+". An edit of the digits and a choice in the picker both build a fresh
 * value, store it, refresh the button and then report it, leaving the text alone. The holder of
 * the value passes the report to settleReportedPhone(), which may rewrite the text and returns the
 * value to keep. Country lookups go through the phone number table in both directions, from
 * country to dial code and back.
 */
#include "app/account/phoneinput.h"

#include <algorithm>
#include <string>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include "app/account/phonepicker.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/countrypicker.h"
#include "platform/modules/phonenumbers.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

constexpr QSize kPhoneInputFlagSize(28, 21);
// The longest dial code has three digits.
constexpr int kPhoneInputMaxDialDigits = 3;
// Counts the characters after an optional "+", including spaces, brackets and hyphens, not just
// digits.
constexpr int kPhoneInputMaxChars = 32;

// Compares with "0" to "9" directly because QChar::isDigit() would also let in digits of other
// scripts. "(138) 00-1" gives "138001".
QString phoneInputDigitsOf(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    return out;
}

// The size is tested first, so at(1) is not read on a shorter string. The limit of 128 keeps out
// letters such as "É", which isLetter() accepts.
bool phoneInputIsCountryCode(const QString &iso)
{
    return iso.size() == 2 && iso.at(0).isLetter() && iso.at(1).isLetter() &&
           iso.at(0).unicode() < 128 && iso.at(1).unicode() < 128;
}

// Where the cursor goes when the digits text changes under it: after as many kept
// characters as stood before it, then back to where both texts still agree.
int phoneInputCursorAfter(const QString &oldText, int oldCursor, const QString &newText)
{
    int kept = 0;
    for (int i = 0; i < oldCursor && i < oldText.size(); ++i)
        if (!oldText[i].isSpace() && oldText[i] != QLatin1Char('+'))
            ++kept;
    int cursor = std::min(kept, int(newText.size()));
    // With "138 00" replaced by "13800" and the cursor at the end, five characters count as kept,
    // but the texts agree only up to "138", so the cursor lands at 3.
    while (cursor > 0 && oldText.left(cursor) != newText.left(cursor))
        --cursor;
    return cursor;
}

} // namespace

QString dialCodeForCountry(const QString &iso)
{
    const QString code = iso.trimmed().toUpper();
    if (!phoneInputIsCountryCode(code))
        return QString();
    // A region the table does not know yields no positive number, which becomes an empty string
    // here rather than "+0".
    const int calling = platform::phoneCountryCodeForRegion(code);
    return calling > 0 ? QString(QLatin1Char('+') + QString::number(calling)) : QString();
}

QString firstCountryForDialCode(const QString &dial)
{
    QString digits = dial.trimmed();
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    // Comparing the text with its own digits rejects anything else left in it, such as "1a" or a
    // second "+". With at most three digits, toInt() cannot overflow.
    if (digits.isEmpty() || digits.size() > kPhoneInputMaxDialDigits ||
        phoneInputDigitsOf(digits) != digits)
        return QString();
    const QString code = platform::phoneRegionForCountryCode(digits.toInt());
    // "ZZ" stands for unknown, "001" for the non-geographic codes.
    return phoneInputIsCountryCode(code) && code != QLatin1String("ZZ") ? code : QString();
}

QStringList phoneCountries()
{
    const RemoteConfig &config = RemoteConfig::shared();
    const QString value = config.value(QStringLiteral("phone_countries"));
    // A missing or null value falls back to China, but a value that is present and has no usable
    // entry gives an empty list, which the picker takes as every known country.
    if (!config.contains(QStringLiteral("phone_countries")) || value.isNull())
        return {QStringLiteral("CN")};
    QStringList out;
    // "cn| us |CN|USA" gives {"CN", "US"}: parts are trimmed, the repeat is dropped and the
    // three-letter entry is refused. The order is kept, and the first entry becomes the input's
    // starting country.
    for (const QString &part : value.toUpper().split(QLatin1Char('|'))) {
        const QString code = part.trimmed();
        if (phoneInputIsCountryCode(code) && !out.contains(code))
            out.append(code);
    }
    return out;
}

PhoneInput::PhoneInput(QStringList countries, QWidget *parent)
    : QWidget(parent)
    , m_countries(std::move(countries))
{
    setObjectName(QStringLiteral("phone_field"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_dialButton = new QToolButton(this);
    m_dialButton->setObjectName(QStringLiteral("phone_dial_code_button"));
    m_dialButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_dialButton->setIconSize(kPhoneInputFlagSize);
    m_dialButton->setCursor(Qt::PointingHandCursor);
    m_dialButton->setAutoRaise(true);
    row->addWidget(m_dialButton);

    m_digits = new QLineEdit(this);
    m_digits->setObjectName(QStringLiteral("phone_digits"));
    m_digits->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_digits->setProperty("autofillHint", QStringLiteral("telephoneNumber"));
    // What people type into a phone number; a leading "+" starts an international one.
    static const QRegularExpression typed(
        QStringLiteral("\\+?[0-9 ()\\-]{0,%1}").arg(kPhoneInputMaxChars));
    // Whatever the pattern admits, even an empty text, also counts as complete, so Enter still
    // emits returnPressed, which QLineEdit holds back for an unacceptable text.
    m_digits->setValidator(new QRegularExpressionValidator(typed, m_digits));
    row->addWidget(m_digits, 1);
    setFocusProxy(m_digits);

    // textEdited, unlike textChanged, is not emitted by setText(). That lets setValue() and
    // settleReportedPhone() rewrite the field without causing another report.
    connect(m_digits, &QLineEdit::textEdited, this, &PhoneInput::onDigitsEdited);
    connect(m_digits, &QLineEdit::returnPressed, this, [this]() {
        if (m_submit)
            m_submit();
    });
    connect(m_dialButton, &QToolButton::clicked, this, [this]() { toolkit::spawn(pickCountry()); });

    // value(0) gives an empty code for an empty list, where first() would fail. The dial code
    // stays unset and is looked up from the country when needed.
    m_value.isoCode = m_countries.value(0);
    showCountry();
}

void PhoneInput::setValue(const PhoneValue &value)
{
    m_value = value;
    m_digits->setText(value.nationalNumber());
    showCountry();
}

// A dial code held in the value wins over the one looked up for its country, which serves values
// that carry a country only.
QString PhoneInput::currentDialCode() const
{
    return m_value.dialCode.value_or(dialCodeForCountry(m_value.isoCode));
}

void PhoneInput::onDigitsEdited(const QString &text)
{
    const QString digits = phoneInputDigitsOf(text);
    PhoneValue next;
    next.isoCode = m_value.isoCode;
    const QString dial = currentDialCode();
    // Also the fallback for an international text whose first digits match no dial code yet: the
    // previous dial code and country then stay.
    if (!dial.isEmpty())
        next.dialCode = dial;
    if (text.trimmed().startsWith(QLatin1Char('+'))) {
        // An international number: its own dial code, and the country of it unless the
        // current one shares it (+1 is many countries).
        if (!digits.isEmpty())
            next.number = QLatin1Char('+') + digits;
        // Tries one, two, then three digits and stops at the first dial code in use. For "+4420",
        // "+4" has no country and "+44" has, so the dial code is "+44" and the number "+4420".
        // Dial codes are not prefixes of one another, so a shorter match cannot hide a longer one.
        for (int n = 1; n <= qMin(kPhoneInputMaxDialDigits, int(digits.size())); ++n) {
            const QString candidate = QLatin1Char('+') + digits.left(n);
            const QString country = firstCountryForDialCode(candidate);
            if (country.isEmpty())
                continue;
            next.dialCode = candidate;
            // With "CA" selected, typing "+1" keeps "CA". When the country has to change, the
            // first offered one with this dial code is preferred; the main country is used if none
            // is offered.
            if (dialCodeForCountry(next.isoCode) != candidate) {
                next.isoCode = country;
                for (const QString &offered : m_countries) {
                    if (dialCodeForCountry(offered) == candidate) {
                        next.isoCode = offered;
                        break;
                    }
                }
            }
            break;
        }
    } else if (!digits.isEmpty()) {
        // With dial code "+86", the text "138 00" becomes "+8613800". The bare "+" keeps the
        // number in international form when the country has no known dial code.
        next.number = QString(dial.isEmpty() ? QStringLiteral("+") : dial) + digits;
    }
    // Stored and shown before the signal, so a connected slot already finds the new state in
    // value() and on the button.
    m_value = next;
    showCountry();
    Q_EMIT valueReported(m_value);
}

void PhoneInput::chooseCountry(const QString &iso)
{
    const QString code = iso.trimmed().toUpper();
    if (!phoneInputIsCountryCode(code))
        return;
    const QString text = m_digits->text();
    // A text starting with "+" contains the old dial code, so the national part is taken from the
    // stored value instead. After "+4420", choosing France gives "+3320", not "+334420".
    const QString national = phoneInputDigitsOf(
        text.trimmed().startsWith(QLatin1Char('+')) ? m_value.nationalNumber() : text);
    PhoneValue next;
    next.isoCode = code;
    const QString dial = dialCodeForCountry(code);
    if (!dial.isEmpty())
        next.dialCode = dial;
    if (!national.isEmpty())
        next.number = QString(dial.isEmpty() ? QStringLiteral("+") : dial) + national;
    m_value = next;
    showCountry();
    Q_EMIT valueReported(m_value);
}

QCoro::Task<void> PhoneInput::pickCountry()
{
    // The input can be destroyed while the sheet is open. The guard is checked right after the
    // wait, before any member is touched.
    QPointer<PhoneInput> self(this);
    toolkit::Navigator *navigator = toolkit::Navigator::of(this, true);
    if (!navigator)
        co_return;
    toolkit::RouteOptions options;
    options.name = QStringLiteral("phoneCountryPicker");
    options.kind = toolkit::RouteKind::BottomSheet;
    CountryPickerSheet *sheet =
        createPhonePicker(m_countries, TranslationStore::shared().currentLanguage());
    const QVariant result = co_await navigator->push(sheet, std::move(options));
    if (!self)
        co_return;
    const QString code = result.toString();
    // A sheet closed without a choice gives an empty string, and the current country stays with no
    // report.
    if (!code.isEmpty())
        self->chooseCountry(code);
}

void PhoneInput::showCountry()
{
    const QString dial = currentDialCode();
    m_dialButton->setText(dial.isEmpty() ? m_value.isoCode : dial);
    const QPixmap flag = phoneFlagPixmap(m_value.isoCode, kPhoneInputFlagSize);
    // Setting an empty icon removes the previous country's flag when the new one has none.
    m_dialButton->setIcon(flag.isNull() ? QIcon() : QIcon(flag));
    m_dialButton->setAccessibleName(m_value.isoCode + QLatin1Char(' ') + dial);
}

PhoneValue settleReportedPhone(PhoneInput &input, const PhoneValue &reported)
{
    PhoneValue value = reported;
    QLineEdit *digits = input.digitsEdit();
    const QString text = digits->text();
    // A text that already matches is left alone, since setText() would move the cursor to the end
    // and clear the undo history.
    if (text == value.nationalNumber())
        return value;
    if (value.number && QLatin1Char('+') + text == *value.number) {
        value.number = value.dialCode.value_or(QString()) + text;
    } else {
        const QString replaced = value.nationalNumber();
        // Worked out before setText(), which moves the cursor.
        const int cursor = phoneInputCursorAfter(text, digits->cursorPosition(), replaced);
        digits->setText(replaced);
        digits->setCursorPosition(cursor);
    }
    return value;
}

} // namespace corvalen::app
