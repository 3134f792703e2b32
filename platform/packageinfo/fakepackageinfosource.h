#pragma once

#include <memory>

#include <QStringList>

#include "platform/packageinfo/packageinfo.h"

namespace corvalen::platform {

// Test double: answers the scripted values, or fails on demand.
class FakePackageInfoSource final : public PackageInfoSource {
public:
    struct Script {
        PackageInfo info;
        bool cannotOpen = false; // every load fails
        int denyTimes = 0;       // the next N loads fail with access denied
        int loads = 0;           // loads asked for
    };

    explicit FakePackageInfoSource(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {}
    static PackageInfoSourceFactory factory(std::shared_ptr<Script> script);

    QCoro::Task<PackageInfoResult> load() override;

private:
    std::shared_ptr<Script> m_script;
};

} // namespace corvalen::platform
