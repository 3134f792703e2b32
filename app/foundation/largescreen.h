#pragma once

#include <QSize>

class QScreen;

namespace corvalen::app {

// Whether the first display is large (its shortest side, in logical pixels, at least
// kLargeScreenSide); false until the start-up sets it. Main thread only.
bool isLargeScreen();
void setLargeScreen(bool large);

inline constexpr int kLargeScreenSide = 600;

// Whether a display of `logicalSize` (physical pixels over the pixel ratio) is large.
bool isLargeDisplay(QSize logicalSize);
// The same for `screen`; false without one.
bool isLargeDisplay(const QScreen *screen);

} // namespace corvalen::app
