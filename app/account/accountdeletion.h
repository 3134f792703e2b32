#pragma once

#include <exception>
#include <functional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class QLabel;
class QLineEdit;
class QWidget;

namespace corvalen::app {

class ApiClient;
class ConfirmDialog;
class UserModel;

// The deletion dialog's frame on a large screen, both ways.
inline constexpr int kAccountDeletionDialogMaxSize = 415;

// The state of one deletion dialog, owned by the dialog: the confirmation field, the error
// text under it and the confirm button, whose colour follows whether the typed word (trimmed,
// any case) is the translation of "confirm_delete_account". Main thread only.
class AccountDeletionForm final : public QObject {
    Q_OBJECT
public:
    AccountDeletionForm(QLineEdit *field, QLabel *error, QObject *parent);
    Q_DISABLE_COPY_MOVE(AccountDeletionForm)

    bool deletionConfirmed() const { return m_confirmed; }
    QLineEdit *field() const { return m_field; }
    QLabel *errorLabel() const { return m_error; }
    // The dialog's confirm button, restyled on every change of the field.
    void setConfirmButton(QWidget *button);
    QColor confirmColor() const;

    // The dialog a form belongs to; nullptr for any other.
    static AccountDeletionForm *of(const QWidget *dialog);

private:
    void fieldChanged(const QString &text);

    QLineEdit *m_field;
    QLabel *m_error;
    QPointer<QWidget> m_confirm;
    bool m_confirmed = false;
};

// The dialog that asks for the confirmation word: title, the optional message (HTML or bold
// centred text), the optional instruction, the field, its error text and the red or grey
// delete button, which closes it with true only once the word matches; cancel closes it
// without a value.
ConfirmDialog *buildAccountDeletionDialog();

// Shows the deletion dialog over the root navigator of `context` and records "delete_acc"
// with the answer. On a true answer, while `context` is still usable, starts
// runAccountDeletion without awaiting it. Completes with the answer (true, or no value).
QCoro::Task<QVariant> confirmAndDeleteAccount(QPointer<const QWidget> context);
// What the pseudo-route "deleteAccount" runs: the dialog over the root navigator's context.
void startAccountDeletionRoute(const QWidget *context);

// The update check a successful deletion runs again when one was pending (after clearing
// "isUpdating"); the update feature installs it, nothing runs until then.
void setDeletionUpdateCheck(std::function<QCoro::Task<void>()> check);

// The loading popup, deleteAccount with the app-wide UserModel, then the outcome dialog:
// success (then home as the whole stack, and a pending update check run again) or the
// fixed error texts. The popup ends however the deletion ends. Dialogs only while `context`
// is usable.
QCoro::Task<void> runAccountDeletion(QPointer<const QWidget> context);

// The deletion request with the current user's token and uid, then, on success, onDone(true)
// and the local clean-up: nobody signed in, no points history, no stored "user",
// "username", "password" or "lastOid", no node selection, no tunnel, empty access and store
// models (clean-up failures are ignored: the account is gone on the server). Every failure
// of the request goes through handleUserModelError to onError and leaves everything local
// as it was. Nothing while the model is busy.
QCoro::Task<void> deleteAccount(UserModel &model,
                                std::function<void(std::exception_ptr)> onError = {},
                                std::function<void(bool)> onDone = {});

// "/api/v3/user/delete" (legacy "/api/app/user/delete") with "uid" and "token". Completes
// only for a reply whose data "status" is "ok"; an error map raises ApiException, any other
// reply EndpointRefusal with the server's reason.
QCoro::Task<void> requestAccountDeletion(ApiClient &api, QString token, QString uid);

} // namespace corvalen::app
