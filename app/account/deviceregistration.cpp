/*
 * Compares the stored "<version>+<build>" with the running one and reports the result to the
 * service. registerDevice() reads the stored value, openType() derives the kind of open from it
 * through versionParts(), and that kind goes into both the request and the analytics event. The
 * new value is written only after the request has succeeded, so a failed attempt leaves the old
 * one for the next start to compare.
 */
#include "app/account/deviceregistration.h"

#include <array>
#include <optional>

#include <QStringList>

#include "app/account/deviceidentity.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/service/requestsigner.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

const QString kVersionKey = QStringLiteral("version");

// Major, minor and revision; a missing or non-numeric part counts 0.
std::array<int, 3> versionParts(const QString &version)
{
    // Parts past the third are ignored and toInt() gives 0 for text such as "3b", so "2.10"
    // becomes {2, 10, 0} and "2.3b.1" becomes {2, 0, 1}.
    std::array<int, 3> parts{0, 0, 0};
    const QStringList split = version.split(QLatin1Char('.'));
    for (int i = 0; i < 3 && i < split.size(); ++i)
        parts[size_t(i)] = split[i].trimmed().toInt();
    return parts;
}

// The kind of this open: "new" on a fresh install, "update" after a newer version or build.
std::optional<QString> openType(const std::optional<QString> &stored, const QString &version, const QString &build)
{
    if (!stored)
        return QStringLiteral("new");
    const qsizetype plus = stored->indexOf(QLatin1Char('+'));
    const QString storedVersion = plus < 0 ? *stored : stored->left(plus);
    const QString storedBuild = plus < 0 ? QString() : stored->mid(plus + 1);
    const auto now = versionParts(version);
    const auto before = versionParts(storedVersion);
    // std::array compares number by number from the major part down, so {2, 10, 0} is above {2, 9,
    // 5}, which a text comparison would get wrong.
    if (now > before)
        return QStringLiteral("update");
    // With "2.3.0+45" stored, build 46 of 2.3.0 is an update; a stored value without "+" counts as
    // build 0.
    if (now == before && build.toLongLong() > storedBuild.toLongLong())
        return QStringLiteral("update");
    return std::nullopt;
}

} // namespace

QCoro::Task<void> registerDevice(ApiClient &api)
{
    try {
        const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
        const std::optional<QString> stored = store ? store->getString(kVersionKey) : std::nullopt;
        const QString version = appVersion();
        const QString build = buildNumber();
        const std::optional<QString> type = openType(stored, version, build);

        Json params = {{"bundleId", bundleId().toStdString()},
                       {"uuid", md5Hex(deviceIdentity().platformDeviceId).toStdString()}};
        if (type)
            params["type"] = type->toStdString();
        ApiRequestOptions options;
        options.params = std::move(params);
        co_await callEndpoint(api, endpoints::kDeviceRegister, std::move(options));

        const QString current = version + QLatin1Char('+') + build;
        if (stored == current)
            co_return;
        // The request may have suspended this coroutine, so the store is looked up again instead
        // of reusing the result from before it.
        const auto after = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
        if (after)
            co_await after->setString(kVersionKey, current);
        // A downgrade is neither a new install nor an update.
        logEvent(QStringLiteral("first_open_hub_connected_") + type.value_or(QStringLiteral("none")));
    } catch (...) {
        // Registration is best effort; the next start tries again.
    }
}

} // namespace corvalen::app
