#pragma once

#include <optional>

#include <QString>

namespace corvalen::app {

// How far the start-up came (1 to 32); unset until the start-up begins and never reset.
// Only the crash screen reads it.
std::optional<double> startupProgress();
void setStartupProgress(double value);
// A real number as the crash screen prints it: 10 gives "10.0", 7.1 gives "7.1".
QString progressText(std::optional<double> value);
void resetStartupProgressForTesting();

} // namespace corvalen::app
