#include "app/account/usermodel.h"

namespace corvalen::app {

UserModel::UserModel(QObject *parent) : toolkit::Model(parent) {}

void UserModel::setUser(std::optional<CurrentUser> user)
{
    m_user = std::move(user);
    notifyListeners();
}

bool isSignedIn(const UserModel &model)
{
    const auto &u = model.user();
    if (!u)
        return false;
    if (u->uid.isEmpty() || u->uid == QLatin1String("0") || u->name.isEmpty() || u->token.isEmpty())
        return false;
    const QString status = u->data.value(QStringLiteral("status")).toString();
    const QString reason = u->data.value(QStringLiteral("reason")).toString();
    return status == QLatin1String("ok") || reason == QLatin1String("not time")
           || reason == QLatin1String("not flow");
}

} // namespace corvalen::app
