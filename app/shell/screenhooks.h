#pragma once

namespace corvalen::app {

// Hands every screen what it reaches of other features (the actions behind route names,
// the connect flow's follow-ups, ...) and the state what it leaves to the screens (the
// revoked sign-in dialog, the region reselect, action content, the built-in tours). The
// app root calls it once it is built. Main thread only.
void installScreenHooks();

} // namespace corvalen::app
