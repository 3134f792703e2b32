/*
 * Chooses the package information source and turns its result into a shared value, replacing a
 * failure with empty fields and a warning.
 */
#include "platform/packageinfo/packageinfo.h"

#include <QDebug>

#include "platform/packageinfo/bundlepackageinfosource.h"

namespace corvalen::platform {

namespace {

PackageInfoSourceFactory &installedFactory()
{
    static PackageInfoSourceFactory factory;
    return factory;
}

} // namespace

std::shared_ptr<PackageInfoSource> createPackageInfoSource()
{
    // The factory is consulted at each call, so replacing it affects later sources only; those
    // already created stay as they are.
    if (installedFactory())
        return installedFactory()();
    return std::make_shared<BundlePackageInfoSource>();
}

void setPackageInfoSourceFactory(PackageInfoSourceFactory factory)
{
    installedFactory() = std::move(factory);
}

QCoro::Task<std::shared_ptr<PackageInfo>> packageInfoFactory()
{
    // This local keeps the source alive in the coroutine frame while its load is suspended.
    std::shared_ptr<PackageInfoSource> source = createPackageInfoSource();
    PackageInfoResult result = co_await source->load();
    if (!result.info) {
        qWarning("package information unavailable: %s", qPrintable(result.error));
        co_return std::make_shared<PackageInfo>();
    }
    co_return std::make_shared<PackageInfo>(std::move(*result.info));
}

} // namespace corvalen::platform
