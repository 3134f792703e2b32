#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QVariantMap>

namespace corvalen::platform {

// The client of the outside log service. This platform has none: the implementation is
// inert (starting and reporting do nothing and succeed). Calls return false when the
// platform failed and never throw. Main thread only; nothing blocks.
class OutsideLogService {
public:
    virtual ~OutsideLogService() = default;

    // An empty token is allowed (the service then stays off).
    virtual bool start(const QString &token) = 0;
    virtual bool report(const QVariantMap &event) = 0;
};

// The one place the implementation is chosen: the inert service, unless a test installed
// another factory.
using OutsideLogServiceFactory = std::function<std::shared_ptr<OutsideLogService>()>;
std::shared_ptr<OutsideLogService> makeOutsideLogService();
// Tests: an empty factory restores the inert service.
void setOutsideLogServiceFactory(OutsideLogServiceFactory factory);

// Does nothing, says so once per process on the debug channel.
class InertOutsideLogService final : public OutsideLogService {
public:
    bool start(const QString &token) override;
    bool report(const QVariantMap &event) override;
};

} // namespace corvalen::platform
