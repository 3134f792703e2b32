#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace corvalen::app {

// The background entries a host with background plug-ins would call: a headless
// background fetch and a repeating foreground task, each refreshing the remote
// configuration while no screen is shown. This desktop host has neither plug-in nor a
// port under which a running UI could be reached, so nothing here calls them and no
// scheduler exists; they work when called. Main thread only.

// True once a background run started; keeps the configuration's refresh timer off.
bool isBackgroundRun();

// The steps a background run takes that tests replace.
struct BackgroundRunSteps {
    QCoro::Task<void> (*registerServices)() = nullptr;   // null: the app's registerServices
    QCoro::Task<void> (*initDeviceIdentity)() = nullptr; // null: the app's
};

// Registers the services, loads the user, the saved host lists and the notifications,
// logs the run, then (unless "nextConfig" is still ahead) refreshes the configuration from
// the current host, an administrator's saved host or the built-in hosts, the first that
// answers; a quiet host search when none does. The state sent is the first letters of the
// type and of the run's state ("bh" for a headless background run). Never throws.
QCoro::Task<void> runBackgroundTask(QString type, bool headless = true,
                                    BackgroundRunSteps steps = {});

// Stores now (local time) under type + "LastRun" and logs "scheduled_process_run" with
// "value" (true on the first run), "type", "duration" (minutes since the last run) and
// "last_run" (the last run's date, hours and minutes).
QCoro::Task<void> logScheduledRun(QString type, QString state);

void resetBackgroundRunForTesting();

} // namespace corvalen::app

// The exported entries, for a host with background plug-ins. `finished` is told the task
// id once the run has ended (may be null).
extern "C" {
__attribute__((visibility("default"))) void
corvalen_background_fetch(const char *taskId, bool timedOut, void (*finished)(const char *taskId));
__attribute__((visibility("default"))) void corvalen_foreground_task_repeat();
}
