#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

namespace corvalen::platform {

// What the app package says about itself. Registered in the service locator as an
// asynchronous singleton (packageInfoFactory) and read by type.
struct PackageInfo {
    QString appName;
    QString packageName; // the bundle id
    QString version;
    QString buildNumber;
};

struct PackageInfoResult {
    std::optional<PackageInfo> info; // nullopt on failure
    QString error;
};

// The source of the package information. Asynchronous, never throws; main thread only.
class PackageInfoSource {
public:
    virtual ~PackageInfoSource() = default;
    virtual QCoro::Task<PackageInfoResult> load() = 0;
};

// The one place that chooses the implementation: the bundle's information file (AppBundle),
// or whatever a test installed with setPackageInfoSourceFactory().
using PackageInfoSourceFactory = std::function<std::shared_ptr<PackageInfoSource>()>;
std::shared_ptr<PackageInfoSource> createPackageInfoSource();
// Tests: replace the factory; an empty function restores the bundle source.
void setPackageInfoSourceFactory(PackageInfoSourceFactory factory);

// The locator's factory: loads once from createPackageInfoSource(). Never fails: when the
// source fails, the values are empty and the reason is written as a warning.
QCoro::Task<std::shared_ptr<PackageInfo>> packageInfoFactory();

} // namespace corvalen::platform
