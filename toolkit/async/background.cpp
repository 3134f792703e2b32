/*
 * Queues a callable on the application object, so even a main-thread caller sees it run later,
 * from the event loop.
 */
#include "toolkit/async/background.h"

#include <QCoreApplication>

namespace corvalen::toolkit::detail {

void postToMainThread(std::function<void()> deliver)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(deliver), Qt::QueuedConnection);
}

} // namespace corvalen::toolkit::detail
