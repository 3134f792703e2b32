#pragma once

namespace corvalen::toolkit {
class BinaryMessenger;
}

namespace corvalen::app {

// The messenger the app's channels use (set by the entry before the start-up).
void setAppMessenger(toolkit::BinaryMessenger *messenger);
toolkit::BinaryMessenger *appMessenger();

} // namespace corvalen::app
