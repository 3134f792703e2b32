#pragma once

namespace corvalen::toolkit {
struct AppEmbedding;
}

namespace corvalen::app {

// Runs the app: reads the command line, then starts the guarded start-up.
void appEntry(toolkit::AppEmbedding &embedding);

} // namespace corvalen::app
