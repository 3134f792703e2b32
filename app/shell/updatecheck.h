#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace corvalen::app {

struct UpdateCheckOptions {
    bool byChannel = true;
    bool refreshConfig = true;
    bool manual = true;
};

// One update check against the configuration's "app_update" description. Completes once
// the check has decided (its dialog may still be open). Checks exclude each other through
// updateMap()["isUpdating"], which every path releases. `context` is the widget to show
// the dialogs over; none: the root navigator's current context. Main thread only.
QCoro::Task<void> checkForUpdate(UpdateCheckOptions options = {}, const QWidget *context = nullptr);

} // namespace corvalen::app
