#include "app/account/usermodel.h"

#include <QPointer>

namespace corvalen::app {

namespace {

struct Published {
    std::optional<CurrentUser> user;
    QPointer<const UserModel> by;
};

Published &published()
{
    static Published p;
    return p;
}

std::function<void(const QString &)> &revokedSignInAction()
{
    static std::function<void(const QString &)> action;
    return action;
}

} // namespace

UserModel::UserModel(QObject *parent) : toolkit::Model(parent) {}

UserModel::~UserModel()
{
    // A user no model holds any more is nobody's.
    if (published().by == this || !published().by)
        published() = {};
}

void UserModel::setUser(std::optional<CurrentUser> user)
{
    m_user = std::move(user);
    published() = {m_user, this};
    notifyListeners();
}

bool isSignedIn(const std::optional<CurrentUser> &u)
{
    if (!u)
        return false;
    if (u->uid.isEmpty() || u->uid == QLatin1String("0") || u->name.isEmpty() || u->token.isEmpty())
        return false;
    const QString status = u->data.value(QStringLiteral("status")).toString();
    const QString reason = u->data.value(QStringLiteral("reason")).toString();
    return status == QLatin1String("ok") || reason == QLatin1String("not time")
           || reason == QLatin1String("not flow");
}

bool isSignedIn(const UserModel &model)
{
    return isSignedIn(model.user());
}

const std::optional<CurrentUser> &currentUser()
{
    return published().user;
}

QString currentUserToken()
{
    const auto &user = currentUser();
    return user ? user->token : QString();
}

bool isRevokedSignInMessage(const QString &message)
{
    return message == QLatin1String("invalid token") || message == QLatin1String("invalid user");
}

void handleRevokedSignIn(const QString &message, const std::function<void(const QString &)> &onError)
{
    if (!isSignedIn(currentUser())) {
        if (onError)
            onError(message);
        return;
    }
    if (revokedSignInAction())
        revokedSignInAction()(message);
}

void setRevokedSignInAction(std::function<void(const QString &message)> action)
{
    revokedSignInAction() = std::move(action);
}

} // namespace corvalen::app
