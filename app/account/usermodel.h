#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QVariantMap>

#include "toolkit/ui/model.h"

namespace corvalen::app {

// The part of the current user's record the shell reads: who it is and the raw data whose
// "status" and "reason" decide whether the sign-in is valid.
struct CurrentUser {
    QString uid;
    QString name;
    QString token;
    QVariantMap data;
};

// The app-wide account model, created empty at the app root's first lookup. It holds the
// current user (none when nobody is known) and notifies on every change. Every change is
// also published as the process-wide currentUser(). Main thread only.
class UserModel final : public toolkit::Model {
    Q_OBJECT
public:
    explicit UserModel(QObject *parent = nullptr);
    ~UserModel() override;
    Q_DISABLE_COPY_MOVE(UserModel)

    const std::optional<CurrentUser> &user() const { return m_user; }
    // Makes `user` current (none: nobody), publishes it and notifies.
    void setUser(std::optional<CurrentUser> user);

private:
    std::optional<CurrentUser> m_user;
};

// A uid that is neither empty nor "0", a name and a token, and data whose "status" is
// "ok" or whose "reason" is exactly "not time" or "not flow"; false without a user.
bool isSignedIn(const std::optional<CurrentUser> &user);
bool isSignedIn(const UserModel &model);

// The user the UserModel last made current; none while nobody is known or once that model
// is gone. The one source of the user for code that has no model at hand: the
// configuration fetch, the translations' placeholders, the hub report and the
// revoked-sign-in check. Main thread only.
const std::optional<CurrentUser> &currentUser();
// The current user's token; empty when there is none.
QString currentUserToken();

// A message that says the service has revoked this device's sign-in.
bool isRevokedSignInMessage(const QString &message);
// The end of a failure that may be a revoked sign-in: while nobody is signed in the message
// goes to `onError` (when given); while a user is signed in it goes to the account's
// revoked-sign-in action (the device-logged-out dialog and the local sign-out), which the
// account pages install; without one it is dropped, never shown as an ordinary failure.
void handleRevokedSignIn(const QString &message, const std::function<void(const QString &)> &onError = {});
void setRevokedSignInAction(std::function<void(const QString &message)> action);

} // namespace corvalen::app
