/*
 * Reads the app's name, id and version numbers from the bundle singleton and returns them as a
 * finished result, without suspending.
 */
#include "platform/packageinfo/bundlepackageinfosource.h"

#include "platform/bundle/appbundle.h"

namespace corvalen::platform {

QCoro::Task<PackageInfoResult> BundlePackageInfoSource::load()
{
    const AppBundle &bundle = AppBundle::instance();
    PackageInfo info;
    info.appName = bundle.info(QStringLiteral("CFBundleName"));
    info.packageName = bundle.bundleIdentifier();
    info.version = bundle.shortVersion();
    info.buildNumber = bundle.buildVersion();
    // Only the id and version are required; a missing name or build number passes through as an
    // empty string and the load still succeeds.
    if (info.packageName.isEmpty() || info.version.isEmpty())
        co_return PackageInfoResult{std::nullopt,
                                    QStringLiteral("%1/Info.json gives no bundle id or version")
                                        .arg(bundle.executableDir())};
    co_return PackageInfoResult{std::move(info), QString()};
}

} // namespace corvalen::platform
