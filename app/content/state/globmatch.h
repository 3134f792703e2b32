#pragma once

#include <QString>

namespace corvalen::app {

// "*" stands for any run of characters, "?" for one; everything else is literal. The
// whole text must match, case-sensitively.
bool globMatches(const QString &pattern, const QString &text);

} // namespace corvalen::app
