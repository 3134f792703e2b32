#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "platform/appframework/launchrequest.h"

namespace corvalen::platform {

// The application framework of the desktop: one running instance per user, later launches
// handed to it (reopen, app links), and an orderly quit when the session or the user asks
// with SIGTERM or SIGINT. Main thread only; signals are emitted from the event loop.
class AppFramework : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Primary,    // this process is the instance; later launches reach it
        HandedOver, // a running instance took the request; this process should exit 0
        Failed,     // neither: error() says why
    };
    struct ClaimResult {
        Claim claim = Claim::Failed;
        QString error;
    };

    using QObject::QObject;
    ~AppFramework() override;
    Q_DISABLE_COPY_MOVE(AppFramework)

    // Becomes this user's instance, or hands `request` to the running one and waits for its
    // acknowledgement. Blocks for a bounded time (the hand-over limit); meant to run before
    // the event loop starts. Call once.
    virtual ClaimResult claimInstance(const LaunchRequest &request) = 0;

    // From now on SIGTERM and SIGINT end the app through quit(). Process-wide; call once.
    virtual void watchTerminationSignals() = 0;

    // Ends the event loop the normal way, so that QCoreApplication::aboutToQuit (and the
    // delegate's quit step behind it) runs. Returns at once.
    virtual void quit() = 0;

Q_SIGNALS:
    // A later launch without a link.
    void reopenRequested();
    // A later launch with an app link (already checked by isAppLink).
    void linkOpened(const QString &link);
    // SIGTERM or SIGINT arrived; quit() follows.
    void terminationRequested(int signalNumber);
};

// The one place that picks the implementation: the desktop's on Linux.
std::unique_ptr<AppFramework> createAppFramework(QObject *parent = nullptr);

} // namespace corvalen::platform
