#pragma once

#include <QList>

#include "platform/appframework/appframework.h"

namespace corvalen::platform {

// For tests: records every call and answers claims with a scripted result. Tests emit the
// framework's signals themselves to play a later launch or a termination signal.
class FakeAppFramework final : public AppFramework {
    Q_OBJECT
public:
    explicit FakeAppFramework(QObject *parent = nullptr);
    ~FakeAppFramework() override;
    Q_DISABLE_COPY_MOVE(FakeAppFramework)

    ClaimResult claimInstance(const LaunchRequest &request) override;
    void watchTerminationSignals() override { ++m_watchCalls; }
    void quit() override { ++m_quitCalls; }

    // What the next claims answer (Primary by default).
    void setClaimResult(ClaimResult result) { m_claimResult = std::move(result); }

    const QList<LaunchRequest> &claims() const { return m_claims; }
    int watchCalls() const { return m_watchCalls; }
    int quitCalls() const { return m_quitCalls; }

private:
    ClaimResult m_claimResult{Claim::Primary, {}};
    QList<LaunchRequest> m_claims;
    int m_watchCalls = 0;
    int m_quitCalls = 0;
};

} // namespace corvalen::platform
