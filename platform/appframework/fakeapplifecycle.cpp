/*
 * Plays application-state changes on demand, emitting each one directly from the call that asks
 * for it.
 */
#include "platform/appframework/fakeapplifecycle.h"

namespace corvalen::platform {

FakeAppLifecycle::FakeAppLifecycle(AppLifecycleState initial, QObject *parent)
    : AppLifecycle(parent)
    , m_state(initial)
{
    setAppLifecycle(this);
}

FakeAppLifecycle::~FakeAppLifecycle()
{
    // Another source may have been installed since; that one must stay.
    if (&appLifecycle() == this)
        setAppLifecycle(nullptr);
}

void FakeAppLifecycle::noteReopen()
{
    // m_state keeps its value, as in QtAppLifecycle.
    ++m_reopens;
    Q_EMIT stateChanged(AppLifecycleState::Resumed);
}

void FakeAppLifecycle::moveTo(AppLifecycleState state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void FakeAppLifecycle::leaveAndReturn()
{
    moveTo(AppLifecycleState::Inactive);
    moveTo(AppLifecycleState::Resumed);
}

} // namespace corvalen::platform
