#pragma once

namespace corvalen::toolkit {
class ModelScope;
}

namespace corvalen::app {

// The scope the app root provides the app-wide models in, for code outside the screen tree;
// nullptr while no root exists. The root sets it when built and clears it when destroyed.
toolkit::ModelScope *appModels();
void setAppModels(toolkit::ModelScope *scope);

} // namespace corvalen::app
