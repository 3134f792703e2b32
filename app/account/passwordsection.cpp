/*
 * Lets the user change the account password from a card that shows a fixed mask until it is opened
 * for editing. The confirm button and Enter in the second field both lead to
 * submitPasswordChange(), which marks the card busy and spawns a coroutine around
 * changePassword(). That coroutine reports back through one success and one failure handler.
 * Success shows a dialog, writes the new password to the secure store, then resets the card and
 * emits passwordStored; failure ends the busy state and shows the reason. The coroutines can
 * outlive the card, so they reach it through a QPointer.
 */
#include "app/account/passwordsection.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/account/passwordfield.h"
#include "app/account/state/contactchange.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/foundation/securestore.h"
#include "app/service/usermodelerror.h"
#include "app/ui/submitbutton.h"
#include "toolkit/async/spawn.h"

namespace corvalen::app {

namespace {

// Shown in place of the password, whatever its length.
const QString kPasswordSectionMask = QStringLiteral("***********");

TranslateOptions passwordSectionEmptyDefault()
{
    TranslateOptions o;
    o.defaultText = QString();
    return o;
}

// A free function whose parameters are all held by value, so its frame stays valid if the card is
// deleted while the request runs.
QCoro::Task<void> passwordSectionChange(QPointer<PasswordEditSection> section,
                                        QPointer<UserModel> model, QString currentPassword,
                                        QString newPassword)
{
    // The capture copies newPassword here, before the call below moves it away; the handler still
    // has the text to store.
    std::function<void()> onDone = [section, newPassword]() {
        if (section)
            section->handlePasswordChanged(newPassword);
    };
    UserModelErrorHandler onError = [section](std::exception_ptr error) {
        if (section)
            section->handlePasswordChangeFailed(error);
    };
    // A missing model goes through the ordinary failure handler, so the card leaves its busy state
    // as after any other error.
    if (!model) {
        onError(std::make_exception_ptr(UserModelError()));
        co_return;
    }
    QCoro::Task<void> change =
        changePassword(*model, std::move(currentPassword), std::move(newPassword), onDone, onError);
    co_await std::move(change);
}

} // namespace

PasswordEditSection::PasswordEditSection(QWidget *parent)
    : AccountEditSection(parent)
{
    setObjectName(QStringLiteral("password_section"));
    m_confirmAnimation = addSectionAnimation();
    QVBoxLayout *column = editLayout();
    QWidget *area = editArea();

    m_current = new PasswordField(area);
    m_current->setObjectName(QStringLiteral("current_password"));
    m_current->setToggleAction([this]() {
        m_currentVisible = !m_currentVisible;
        rebuild();
    });
    // m_new is read when Enter is pressed, not now, so it may be created further down.
    m_current->setSubmitAction([this]() { m_new->lineEdit()->setFocus(Qt::OtherFocusReason); });
    column->addWidget(m_current);

    m_new = new PasswordField(area);
    m_new->setObjectName(QStringLiteral("new_password"));
    m_new->setToggleAction([this]() {
        m_newVisible = !m_newVisible;
        rebuild();
    });
    m_new->setSubmitAction([this]() { submitPasswordChange(); });
    column->addWidget(m_new);

    m_confirmButton = buildActionButton(
        QString(), [this]() { submitPasswordChange(); }, m_confirmAnimation);
    m_confirmButton->setObjectName(QStringLiteral("confirm_change_button"));
    column->addWidget(m_confirmButton, 0, Qt::AlignHCenter);
    // Comes last because updateEditFields() dereferences both fields and the button.
    rebuild();
}

PasswordEditSection::~PasswordEditSection() = default;

QString PasswordEditSection::sectionTitle() const
{
    return translate(QStringLiteral("password"));
}

QString PasswordEditSection::sectionValue() const
{
    return kPasswordSectionMask;
}

QString PasswordEditSection::sectionExplanation() const
{
    return translate(QStringLiteral("pass_edit_desc"));
}

QWidget *PasswordEditSection::firstEditField() const
{
    return m_current->lineEdit();
}

void PasswordEditSection::updateEditFields()
{
    m_current->lineEdit()->setPlaceholderText(
        translate(QStringLiteral("placeholder_pass"), passwordSectionEmptyDefault()));
    // Replaces the placeholder that PasswordField gave itself, which is the same for both fields;
    // the keys run from the most specific to the general one.
    m_new->lineEdit()->setPlaceholderText(translateFirst(
        {QStringLiteral("placeholder_pass_new"), QStringLiteral("placeholder_pass_pass_set"),
         QStringLiteral("placeholder_pass")},
        passwordSectionEmptyDefault()));
    m_current->setTextVisible(m_currentVisible);
    m_new->setTextVisible(m_newVisible);
    m_confirmButton->setText(translate(QStringLiteral("confirm_change")));
}

void PasswordEditSection::submitPasswordChange()
{
    // Enter and the button both arrive here, so a second press during a running change is dropped.
    if (busy())
        return;
    // Must precede the call below: a QCoro task runs at once up to its first suspension, so with
    // no model the failure handler has already stopped the busy state by the time the call
    // returns.
    startSectionBusy(m_confirmAnimation);
    // Unlike the contact cards, the texts go exactly as typed: a space may be part of a
    // password.
    toolkit::spawn(passwordSectionChange(this, userModel(), m_current->text(), m_new->text()));
}

void PasswordEditSection::handlePasswordChanged(const QString &newPassword)
{
    // The dialog shows at once; the card stays open until the new password is kept.
    if (sectionShown())
        openSuccessDialog(
            {QStringLiteral("password_update_success_title"),
             QStringLiteral("update_success_title")},
            {QStringLiteral("password_update_success_msg"), QStringLiteral("update_success_msg")});
    // Outside the check above: the account has its new password even if the card is no longer
    // shown, so the stored one has to follow.
    toolkit::spawn(storeNewPassword(newPassword));
}

QCoro::Task<void> PasswordEditSection::storeNewPassword(QString password)
{
    // Taken before the first suspension; after the co_await only this pointer tells whether the
    // card still exists.
    QPointer<PasswordEditSection> self(this);
    std::optional<QString> value(std::move(password));
    QCoro::Task<bool> write = writeSecure(QStringLiteral("password"), std::move(value));
    const bool written = co_await std::move(write);
    if (!self)
        co_return;
    // The card resets whether or not the write succeeded; the signal comes afterwards and carries
    // the result, so its receivers find the fields already emptied.
    self->resetEditSection();
    Q_EMIT self->passwordStored(written);
}

// Leaves both typed passwords in place for another try. An error without a message of its own
// gives a dialog with a title and an empty text.
void PasswordEditSection::handlePasswordChangeFailed(std::exception_ptr error)
{
    if (!sectionShown())
        return;
    stopSectionBusy(m_confirmAnimation);
    // No "over limit" here: there is no code to ask for again.
    openFailureDialog(translateFirst({QStringLiteral("password_update_failed_title"),
                                      QStringLiteral("update_failed_title")}),
                      userModelErrorMessage(error).value_or(QString()));
}

// Also drops the visibility flags, so a toggle left on does not expose the next password typed
// here.
void PasswordEditSection::resetEditSection()
{
    m_current->setText(QString());
    m_new->setText(QString());
    m_currentVisible = false;
    m_newVisible = false;
    AccountEditSection::resetEditSection();
}

} // namespace corvalen::app
