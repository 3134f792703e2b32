#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "app/account/revokedsignin.h"
#include "app/ui/routenames.h"
#include "toolkit/ui/page.h"

class QLabel;
class QRadioButton;
class QVBoxLayout;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class ApiClient;
class UserModel;

// The usernames the service knows for this installation ("/api/v3/users/contact/get",
// only the common parameters). Fails with ApiException, or UserModelError carrying the
// refusal's reason.
QCoro::Task<QStringList> requestAccountUsernames(ApiClient &api);
// requestAccountUsernames with the model's client; the list to `onResult`, a failure
// through handleUserModelError (listeners not told) to `onError`.
QCoro::Task<void> fetchAccountUsernames(UserModel &model, UserModelErrorHandler onError,
                                        std::function<void(const QStringList &)> onResult);

// The page of the route "recoverUsername": the usernames found for this installation to
// choose from (the first chosen at once) and a button back to the login page, which hands
// the chosen one to "setRecoveredCred" (the empty text for a masked one, with "•"). A
// failure looks like no username found. Main thread only.
class RecoverUsernamePage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit RecoverUsernamePage(QVariantMap args = {}, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(RecoverUsernamePage)

    const QStringList &accountUsernames() const { return m_usernames; }
    const std::optional<QString> &selectedUsername() const { return m_selected; }
    bool loadingUsernames() const { return m_loading; }
    QList<QRadioButton *> usernameRows() const { return m_rows; }
    toolkit::StyledButton *returnButton() const { return m_return; }
    QLabel *emptyMessage() const { return m_empty; }

    void selectUsername(const QString &name);
    void returnToLogin();

Q_SIGNALS:
    void usernamesShown();

protected:
    void setUp() override;

private:
    QCoro::Task<void> loadAccountUsernames();
    void markUsernameLoading();
    void showUsernameResults(const QStringList &names);
    void clearUsernameResults();
    void rebuildSection();
    QString returnLabel() const;

    RecoveredCredentialCallback m_setRecovered;
    QStringList m_usernames;
    std::optional<QString> m_selected;
    bool m_loading = false;
    QVBoxLayout *m_section = nullptr;
    QList<QRadioButton *> m_rows;
    toolkit::StyledButton *m_return = nullptr;
    QLabel *m_empty = nullptr;
};

} // namespace corvalen::app
