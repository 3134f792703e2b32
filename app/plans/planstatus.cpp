#include "app/plans/planstatus.h"

#include <cmath>
#include <stdexcept>

#include <QColor>

#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

QString formatDataSize(double bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    constexpr int kLastUnit = 8;
    if (bytes == 0)
        return QStringLiteral("0 B");
    // Negative values, fractions of a byte, NaN and infinity have no unit.
    if (!(bytes >= 1) || !std::isfinite(bytes))
        throw std::domain_error("byte count outside the size units");
    // Powers of 1024 are exact in a double: the unit is the largest one that fits, with no
    // logarithm to land just below a boundary.
    double unitSize = 1;
    int unit = 0;
    while (unit < kLastUnit && bytes >= unitSize * 1024)
        unitSize *= 1024, ++unit;
    if (bytes >= unitSize * 1024)
        throw std::domain_error("byte count outside the size units");
    const double whole = std::round(bytes / unitSize);
    return QString::number(qint64(whole)) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString dataLeftText(const UserModel &model)
{
    const auto &user = model.user();
    if (!user)
        return QStringLiteral("0 B");
    if (!user->flow)
        return QStringLiteral("∞");
    if (*user->flow > 0) {
        try {
            return formatDataSize(*user->flow);
        } catch (const std::domain_error &) {
        }
    }
    return QStringLiteral("0 B");
}

void showExpiryNotice(const QWidget *context, const UserModel &users)
{
    if (!context || !isSignedIn(users))
        return;
    const QString type = users.user() ? users.user()->type : QStringLiteral("free");
    if (type == QLatin1String("free"))
        return;
    const qint64 days = std::chrono::duration_cast<std::chrono::hours>(remainingTime(users)).count() / 24;
    if (days > kExpiryNoticeDays)
        return;
    TranslateOptions options;
    options.params = {{QStringLiteral("days"), days}};
    toolkit::showNotice(context, translate(QStringLiteral("expiry_notice"), options), kExpiryNoticeDuration,
                        // The red shaded until its white text reads (3.5:1 as it stands).
                        readableOn(QColor::fromRgba(kExpiryNoticeColor), Qt::white));
}

} // namespace corvalen::app
