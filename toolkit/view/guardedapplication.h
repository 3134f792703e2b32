#pragma once

#include <QApplication>

namespace corvalen::toolkit {

// The process's QApplication, with one guard around the delivery of every event: an
// exception that escapes a slot run from the event loop or an event handler goes to the
// uncaught-error handler (setUncaughtErrorHandler in spawn.h; qCritical until one is
// installed), the event counts as not handled, and the loop goes on. The host creates it
// in place of a plain QApplication. Main thread only.
class GuardedApplication final : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int &argc, char **argv);
    ~GuardedApplication() override;
    Q_DISABLE_COPY_MOVE(GuardedApplication)

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace corvalen::toolkit
