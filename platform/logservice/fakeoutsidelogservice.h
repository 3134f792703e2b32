#pragma once

#include <vector>

#include <QStringList>

#include "platform/logservice/outsidelogservice.h"

namespace corvalen::platform {

// Test double: records every call; `failing` makes each call report failure after
// recording it.
class FakeOutsideLogService final : public OutsideLogService {
public:
    bool start(const QString &token) override
    {
        starts.append(token);
        return !failing;
    }
    bool report(const QVariantMap &event) override
    {
        reports.push_back(event);
        return !failing;
    }

    bool failing = false;
    QStringList starts;
    std::vector<QVariantMap> reports;
};

} // namespace corvalen::platform
