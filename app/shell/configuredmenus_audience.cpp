// Who an entry is for: the platform, the channel, the bundle id, the review switch and the
// user's type.
#include <QList>

#include "app/account/state/usermodel.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/approot.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/configuredmenus_p.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

// The app's user model, found through the root navigator; none before the screens exist.
const UserModel *menusAppUserModel()
{
    AppRoot *root = AppRoot::instance();
    if (!root || !root->rootNavigator())
        return nullptr;
    return root->models()->lookup<UserModel>();
}

} // namespace

bool anyAudienceMatch(const QVariantList &entries, const UserModel *user)
{
    // An empty list matches nobody, so a caller that treats "no audience given" as "everyone" has
    // to test for that itself.
    for (const QVariant &entry : entries)
        if (matchesAudienceEntry(entry, user))
            return true;
    return false;
}

bool matchesAudienceEntry(const QVariant &entry, const UserModel *user)
{
    const QString text = detail::menuValueText(entry);
    const QString channel = appChannel();
    if (text == QLatin1String("macos") || text == channel || globMatches(text, channel) ||
        text == bundleId())
        return true;
    // The tests above need the configured text as written; from here on only its letters count, so
    // "App-Review" becomes "appreview".
    const QString letters = lettersOnly(text);
    if (RemoteConfig::shared().reviewSwitchOn() && letters == QLatin1String("appreview"))
        return true;
    // Without a user model neither "loggedin" nor "loggedout" matches, since the sign-in state is
    // unknown.
    const UserModel *model = user ? user : menusAppUserModel();
    if (!model)
        return false;
    const QString type = lettersOnly(userTypeOf(*model));
    if (letters == type)
        return true;
    // Every type other than these two counts as signed in. For a guest, "logged_out" reduces to
    // "loggedout" and matches, while "loggedin" does not.
    const bool signedOut = type == QLatin1String("guest") || type == QLatin1String("anonymous");
    return letters == (signedOut ? QLatin1String("loggedout") : QLatin1String("loggedin"));
}

QString lettersOnly(const QString &text)
{
    // Lowering first lets the single range a to z cover both cases; digits, spaces, punctuation
    // and other scripts are dropped, so "Logged-In 2" gives "loggedin".
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    for (QChar c : lower)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            out.append(c);
    return out;
}

} // namespace corvalen::app
