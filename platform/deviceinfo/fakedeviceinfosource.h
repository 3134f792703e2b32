#pragma once

#include <memory>

#include "platform/deviceinfo/deviceinfo.h"

namespace corvalen::platform {

// Test double: answers the scripted values, or fails on demand.
class FakeDeviceInfoSource final : public DeviceInfoSource {
public:
    struct Script {
        DeviceInfo info;
        bool cannotOpen = false; // every read fails
        int denyTimes = 0;       // the next N reads fail with access denied
        int reads = 0;           // reads asked for
    };

    explicit FakeDeviceInfoSource(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {}
    static DeviceInfoSourceFactory factory(std::shared_ptr<Script> script);

    DeviceInfoResult read() override;

private:
    std::shared_ptr<Script> m_script;
};

} // namespace corvalen::platform
