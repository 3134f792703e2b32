// Who an entry is for: the platform, the channel, the bundle id, the review switch and the
// user's type.
#include "app/shell/configuredmenus.h"

#include <QList>

#include "app/account/usermodel.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/approot.h"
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
    const QString letters = lettersOnly(text);
    if (RemoteConfig::shared().reviewSwitchOn() && letters == QLatin1String("appreview"))
        return true;
    const UserModel *model = user ? user : menusAppUserModel();
    if (!model)
        return false;
    const QString type = lettersOnly(userTypeOf(*model));
    if (letters == type)
        return true;
    const bool signedOut = type == QLatin1String("guest") || type == QLatin1String("anonymous");
    return letters == (signedOut ? QLatin1String("loggedout") : QLatin1String("loggedin"));
}

QString lettersOnly(const QString &text)
{
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    for (QChar c : lower)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            out.append(c);
    return out;
}

bool globMatches(const QString &pattern, const QString &text)
{
    // Code points, so that "?" stands for one character also outside the BMP.
    const QList<uint> p = pattern.toUcs4();
    const QList<uint> t = text.toUcs4();
    qsizetype pi = 0;
    qsizetype ti = 0;
    qsizetype star = -1;
    qsizetype resume = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            resume = ti;
        } else if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (star >= 0) {
            pi = star + 1;
            ti = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

} // namespace corvalen::app
