/*
 * Lets code on any thread queue delayed work for the main event loop, or print one whole line.
 */
#include "host/helper/mainqueue.h"

#include <cstdio>
#include <mutex>

#include <QCoreApplication>
#include <QTimer>

namespace corvalen::host {

void runOnMainQueue(std::chrono::milliseconds delay, std::function<void()> action)
{
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object there is no loop to run on: the action is dropped.
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [delay, action = std::move(action)]() {
            // From another thread this runs queued, so the delay counts from when the main loop
            // takes it up.
            QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), action);
        },
        Qt::AutoConnection);
}

void writeHostLine(const QString &line)
{
    static std::mutex lock;
    const QByteArray bytes = line.toUtf8();
    // Held over text, newline and flush, so two threads' lines cannot mix.
    std::lock_guard guard(lock);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace corvalen::host
