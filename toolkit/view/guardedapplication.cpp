#include "toolkit/view/guardedapplication.h"

#include "toolkit/async/spawn.h"

namespace corvalen::toolkit {

GuardedApplication::GuardedApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{}

GuardedApplication::~GuardedApplication() = default;

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Left to unwind further, the exception would leave the event loop and end the
        // process; the app's reporter decides what the user and the logs get instead.
        reportUncaught(std::current_exception());
    }
    return false;
}

} // namespace corvalen::toolkit
