#include "app/plans/state/datasize.h"

#include <cmath>
#include <stdexcept>

#include "app/account/state/usermodel.h"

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

} // namespace corvalen::app
