/*
 * Holds the plans' place among the wiring functions, connecting nothing.
 */
#include "app/shell/wiring/planswiring.h"

namespace corvalen::app {

void wirePlans(QObject &) {}

} // namespace corvalen::app
