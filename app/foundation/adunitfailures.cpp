/*
 * Keeps the process-wide map in a function-local static, built on first call.
 */
#include "app/foundation/adunitfailures.h"

namespace corvalen::app {

QVariantMap &failedAdUnits()
{
    static QVariantMap units;
    return units;
}

} // namespace corvalen::app
