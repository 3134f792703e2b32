#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include "platform/appframework/applifecycle.h"

class QTimer;

namespace corvalen::toolkit {
class Page;
}

namespace corvalen::app {

// The waits of the resume; tests shorten them.
struct ResumeTimings {
    // The tunnel's access step runs at most once in this time.
    std::chrono::milliseconds accessHold{1000};
    // From the refreshes to the home notice popup.
    std::chrono::milliseconds popupDelay{300};
};
ResumeTimings &resumeTimings();

// The quiet host search a resume runs while no host has answered; tests replace it (null:
// recheckHosts without its dialogs).
void setResumeHostSearchForTesting(QCoro::Task<void> (*search)());

// Whether `page` is what the user sees: its route is the current one of its navigator, and
// so on up through every navigator that holds it.
bool isPageOnTop(const toolkit::Page *page);

// The home page's resume handling: when the app comes back to the front it brings the
// client up to date (wake-up content, launch time, tunnel status and access step, the API
// host, the user, the configuration, the check-in status) and may show the home notice.
// Listens to the process-wide lifecycle source from construction until the page is
// removed. Main thread only.
class HomeResume final : public QObject {
    Q_OBJECT
public:
    // `restartHostTimers` re-arms the host retry timer and the periodic host check.
    HomeResume(toolkit::Page *home, std::function<void()> restartHostTimers);
    ~HomeResume() override;
    Q_DISABLE_COPY_MOVE(HomeResume)

    void onAppLifecycleChange(platform::AppLifecycleState state);
    bool accessStepRunning() const { return m_accessStepRunning; }
    // Resumes handled (started) so far.
    int resumes() const { return m_resumes; }
    // Resumes whose steps have all run (the delayed popup aside).
    int resumesDone() const { return m_resumesDone; }

private:
    QCoro::Task<void> resume();
    QCoro::Task<void> accessStep();
    QCoro::Task<void> delayedNoticePopup();
    bool homeMounted() const;

    QPointer<toolkit::Page> m_home;
    std::function<void()> m_restartHostTimers;
    QTimer *m_accessHold;
    bool m_accessStepRunning = false;
    int m_resumes = 0;
    int m_resumesDone = 0;
};

} // namespace corvalen::app
