#pragma once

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
// current user (none when nobody is known) and notifies on every change. Main thread only.
class UserModel final : public toolkit::Model {
    Q_OBJECT
public:
    explicit UserModel(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(UserModel)

    const std::optional<CurrentUser> &user() const { return m_user; }
    // Makes `user` current (none: nobody) and notifies.
    void setUser(std::optional<CurrentUser> user);

private:
    std::optional<CurrentUser> m_user;
};

// A uid that is neither empty nor "0", a name and a token, and data whose "status" is
// "ok" or whose "reason" is exactly "not time" or "not flow"; false without a user.
bool isSignedIn(const UserModel &model);

} // namespace corvalen::app
