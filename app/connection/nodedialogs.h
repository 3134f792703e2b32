#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace corvalen::app {

// Tells that no node of the chosen region answered; completes when it closes.
QCoro::Task<void> regionNoServerDialog(const QWidget *context);

// Tells that no location is chosen yet. True when its button was pressed; then the node
// list opens ("nodes" with the user's plan type, as the whole stack).
QCoro::Task<bool> noLocationDialog(const QWidget *context);

} // namespace corvalen::app
