#pragma once

#include <QStringList>

namespace corvalen::demo {

// The "url" of every web-logo request the demo answered, oldest first (tests read it).
QStringList &webLogoRequests();

} // namespace corvalen::demo
