#pragma once

namespace corvalen::app {

// Hands every screen what it reaches of other features (the actions behind route names,
// the account prompt of the devices page, the connect flow's follow-ups, ...). The app
// root calls it once it is built. Main thread only.
void installScreenHooks();

} // namespace corvalen::app
