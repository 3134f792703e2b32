#pragma once

// The flag lives with the start-up that sets it.
#include "app/foundation/largescreen.h"

namespace corvalen::app {

// Dialogs are at most this wide on a large screen.
inline constexpr int kLargeScreenDialogWidth = 400;

} // namespace corvalen::app
