#pragma once

#include "platform/appframework/applifecycle.h"

namespace corvalen::platform {

// For tests: the state moves only when the test says so; installs itself as the
// process-wide source while it lives (the one before is not restored).
class FakeAppLifecycle final : public AppLifecycle {
    Q_OBJECT
public:
    explicit FakeAppLifecycle(AppLifecycleState initial = AppLifecycleState::Resumed,
                              QObject *parent = nullptr);
    ~FakeAppLifecycle() override;
    Q_DISABLE_COPY_MOVE(FakeAppLifecycle)

    AppLifecycleState state() const override { return m_state; }
    // Reports Resumed, as a reopen does.
    void noteReopen() override;

    // Changes the state and reports it; the same state again reports nothing.
    void moveTo(AppLifecycleState state);
    // Inactive, then Resumed: the user left the app and came back.
    void leaveAndReturn();

    int reopens() const { return m_reopens; }

private:
    AppLifecycleState m_state;
    int m_reopens = 0;
};

} // namespace corvalen::platform
