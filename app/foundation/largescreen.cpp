#include "app/foundation/largescreen.h"

#include <algorithm>

#include <QScreen>

namespace corvalen::app {

namespace {

bool g_largeScreen = false;

} // namespace

bool isLargeScreen()
{
    return g_largeScreen;
}

void setLargeScreen(bool large)
{
    g_largeScreen = large;
}

bool isLargeDisplay(QSize logicalSize)
{
    return std::min(logicalSize.width(), logicalSize.height()) >= kLargeScreenSide;
}

bool isLargeDisplay(const QScreen *screen)
{
    // Qt gives a screen's size in logical pixels already.
    return screen && isLargeDisplay(screen->size());
}

} // namespace corvalen::app
