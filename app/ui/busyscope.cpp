#include "app/ui/busyscope.h"

#include <exception>
#include <memory>

#include <QPointer>

#include "app/ui/loadingpopup.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/spawn.h"

namespace corvalen::app {

namespace {

// The operation's task runs on its own, so that a callback can end the busy period while
// the model still finishes its work.
QCoro::Task<void> busyScopeDrive(QCoro::Task<void> task, toolkit::Completer<bool> settled)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Late failures (after a callback ended the busy period) still deserve a report.
        if (!settled.completeWithError(std::current_exception()))
            toolkit::reportUncaught(std::current_exception());
        co_return;
    }
    settled.complete(false);
}

class BusyScopeGuard {
public:
    BusyScopeGuard(LoadingPopup *popup, bool *busy, const QObject *owner)
        : m_popup(popup)
        , m_busy(busy)
        , m_owner(owner)
        , m_hasOwner(owner != nullptr)
    {}
    ~BusyScopeGuard()
    {
        if (m_popup)
            dismissLoadingPopup(*m_popup);
        if (m_busy && (!m_hasOwner || m_owner))
            *m_busy = false;
    }
    Q_DISABLE_COPY_MOVE(BusyScopeGuard)

private:
    QPointer<LoadingPopup> m_popup;
    bool *m_busy;
    QPointer<const QObject> m_owner;
    bool m_hasOwner;
};

} // namespace

QCoro::Task<bool> runAlwaysCompleting(CallbackOperation operation, LoadingPopup *popup, bool *busy,
                                      const QObject *owner)
{
    BusyScopeGuard guard(popup, busy, owner);
    toolkit::Completer<bool> settled;
    std::function<void()> onDone = [settled]() mutable { settled.complete(true); };
    std::function<void()> onError = [settled]() mutable { settled.complete(false); };
    QCoro::Task<void> task = operation(std::move(onDone), std::move(onError));
    toolkit::spawn(busyScopeDrive(std::move(task), settled));
    const bool done = co_await settled;
    co_return done;
}

} // namespace corvalen::app
