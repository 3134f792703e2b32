/*
 * Holds the start-up progress in one function-local static shared by the getter, the setter and
 * the reset, and formats such numbers as text.
 */
#include "app/foundation/startupprogress.h"

#include <cmath>

namespace corvalen::app {

namespace {

std::optional<double> &startupProgressValue()
{
    static std::optional<double> value;
    return value;
}

} // namespace

std::optional<double> startupProgress()
{
    return startupProgressValue();
}

void setStartupProgress(double value)
{
    startupProgressValue() = value;
}

QString progressText(std::optional<double> value)
{
    if (!value)
        return QStringLiteral("null");
    // The 'g' format would print 10 as "10", so whole numbers get their ".0" here.
    if (std::isfinite(*value) && std::floor(*value) == *value)
        return QString::number(static_cast<qint64>(*value)) + QStringLiteral(".0");
    return QString::number(*value, 'g', 15);
}

void resetStartupProgressForTesting()
{
    startupProgressValue().reset();
}

} // namespace corvalen::app
