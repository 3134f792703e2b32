/*
 * Shows a signed-in user whose type is not "free" a snack bar with the days left, once these are
 * at most kExpiryNoticeDays.
 */
#include "app/plans/expirynotice.h"

#include "app/account/usermodel.h"
#include "app/foundation/localization.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

void showExpiryNotice(const QWidget *context, const UserModel &users)
{
    if (!context || !isSignedIn(users) || users.user()->type == QLatin1String("free"))
        return;
    // Both steps drop the remainder: 71 hours give 2 days, under 24 hours gives 0.
    const qint64 days = std::chrono::duration_cast<std::chrono::hours>(remainingTime(users)).count() / 24;
    if (days > kExpiryNoticeDays)
        return;
    TranslateOptions options;
    options.params = {{QStringLiteral("days"), days}};
    toolkit::showSnackBar(context, translate(QStringLiteral("expiry_notice"), options), kExpiryNoticeDuration);
}

} // namespace corvalen::app
