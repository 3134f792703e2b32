#pragma once

#include "platform/packageinfo/packageinfo.h"

namespace corvalen::platform {

// Package information from the bundle's Info.json (AppBundle): CFBundleName,
// CFBundleIdentifier, CFBundleShortVersionString, CFBundleVersion. Fails when the file
// gives no bundle id or no version. Completes before it returns.
class BundlePackageInfoSource final : public PackageInfoSource {
public:
    QCoro::Task<PackageInfoResult> load() override;
};

} // namespace corvalen::platform
