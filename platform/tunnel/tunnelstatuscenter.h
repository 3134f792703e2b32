#pragma once

#include <QObject>

#include "platform/tunnel/tunnelmanager.h"

namespace corvalen::platform {

// Where the status changes of this application's tunnel connections are announced.
// statusDidChange is always emitted on the main thread; post() may be called from any.
class TunnelStatusCenter final : public QObject {
    Q_OBJECT
public:
    explicit TunnelStatusCenter(QObject *parent = nullptr);
    ~TunnelStatusCenter() override;
    Q_DISABLE_COPY_MOVE(TunnelStatusCenter)

    // Queues one announcement for `manager` (whose connection changed status).
    void post(TunnelManagerPtr manager);

Q_SIGNALS:
    void statusDidChange(corvalen::platform::TunnelManagerPtr manager);
};

} // namespace corvalen::platform
