/*
 * Keeps one process-wide messenger pointer, null until set; it is only borrowed, so the caller
 * must keep the messenger alive while it is stored.
 */
#include "app/foundation/appmessenger.h"

namespace corvalen::app {

namespace {

toolkit::BinaryMessenger *&storedAppMessenger()
{
    static toolkit::BinaryMessenger *messenger = nullptr;
    return messenger;
}

} // namespace

void setAppMessenger(toolkit::BinaryMessenger *messenger)
{
    storedAppMessenger() = messenger;
}

toolkit::BinaryMessenger *appMessenger()
{
    return storedAppMessenger();
}

} // namespace corvalen::app
