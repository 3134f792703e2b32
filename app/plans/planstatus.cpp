/*
 * Decides whether a user is shown the plan expiry notice and, if so, shows it, with guards that
 * return early for no context, no sign-in, the free type and too many days left.
 */
#include "app/plans/planstatus.h"

#include <QColor>

#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

void showExpiryNotice(const QWidget *context, const UserModel &users)
{
    if (!context || !isSignedIn(users))
        return;
    const QString type = users.user() ? users.user()->type : QStringLiteral("free");
    if (type == QLatin1String("free"))
        return;
    // Both steps round toward zero: 191 hours left give 7 days and the notice, 192 give 8 and
    // none.
    const qint64 days =
        std::chrono::duration_cast<std::chrono::hours>(remainingTime(users)).count() / 24;
    if (days > kExpiryNoticeDays)
        return;
    TranslateOptions options;
    options.params = {{QStringLiteral("days"), days}};
    toolkit::showNotice(context, translate(QStringLiteral("expiry_notice"), options),
                        kExpiryNoticeDuration,
                        // The red shaded until its white text reads (3.5:1 as it stands).
                        readableOn(QColor::fromRgba(kExpiryNoticeColor), Qt::white));
}

} // namespace corvalen::app
