/*
 * Stores the current user with a guarded pointer to the object that published it, and passes
 * revoked sign-in messages on. currentUser() returns a reference to the shared slot, so a later
 * publish or withdrawal changes what a held reference shows.
 */
#include "app/foundation/currentuser.h"

#include <QObject>
#include <QPointer>

namespace corvalen::app {

namespace {

struct PublishedUser {
    std::optional<UserRecord> user;
    QPointer<const QObject> by;
};

PublishedUser &publishedUser()
{
    static PublishedUser published;
    return published;
}

RevokedSignInHandler g_revokedSignInHandler = nullptr;

} // namespace

const std::optional<UserRecord> &currentUser()
{
    return publishedUser().user;
}

QString currentUserToken()
{
    const auto &user = currentUser();
    return user ? user->token : QString();
}

void publishCurrentUser(const std::optional<UserRecord> &user, const QObject *by)
{
    publishedUser() = {user, by};
}

void withdrawCurrentUser(const QObject *by)
{
    // A withdrawal by another object is ignored while the publisher lives, so an outgoing model
    // cannot clear its successor's user. QPointer turns null when the publisher is destroyed.
    if (publishedUser().by == by || !publishedUser().by)
        publishedUser() = {};
}

bool isRevokedSignInMessage(const QString &message)
{
    return message == QLatin1String("invalid token") || message == QLatin1String("invalid user");
}

void handleRevokedSignIn(const QString &message,
                         const std::function<void(const QString &)> &onError)
{
    // An installed handler takes over completely and decides itself whether to call onError.
    if (g_revokedSignInHandler) {
        g_revokedSignInHandler(message, onError);
        return;
    }
    if (onError)
        onError(message);
}

void setRevokedSignInHandler(RevokedSignInHandler handler)
{
    g_revokedSignInHandler = handler;
}

} // namespace corvalen::app
