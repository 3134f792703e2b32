#pragma once

namespace corvalen::app {

// Whether the first display is large (shortest side over pixel ratio at least 600); false
// until the start-up sets it. Main thread only.
bool isLargeScreen();
void setLargeScreen(bool large);

// Dialogs are at most this wide on a large screen.
inline constexpr int kLargeScreenDialogWidth = 400;

} // namespace corvalen::app
