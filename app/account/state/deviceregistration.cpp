/*
 * Reports this install to the service and remembers the version and build last reported.
 * registerDevice reads the remembered text, has registrationType classify the open, posts the
 * request and stores the new text only once the call has returned without raising. A failure
 * before that leaves the old text in place.
 */
#include "app/account/state/deviceregistration.h"

#include <QLoggingCategory>

#include "app/account/state/deviceidentity.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/versiontests.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/service/requestsigner.h"
#include "toolkit/locator/servicelocator.h"

Q_LOGGING_CATEGORY(lcDeviceRegistration, "corvalen.account.register")

namespace corvalen::app {

namespace {

const QString kRegisteredVersionKey = QStringLiteral("version");

std::optional<qlonglong> registrationBuild(const QString &text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok ? std::optional<qlonglong>(value) : std::nullopt;
}

} // namespace

std::optional<QString> registrationType(const std::optional<QString> &stored,
                                        const QString &appVersion, const QString &buildNumber)
{
    if (!stored)
        return QStringLiteral("new");
    // Splits at the first plus: "2.1.0+45" gives version "2.1.0" and build "45". Text without a
    // plus is all version, and the builds are then not compared.
    const qsizetype plus = stored->indexOf(u'+');
    const QString storedVersion = plus < 0 ? *stored : stored->left(plus);
    const QString storedBuild = plus < 0 ? QString() : stored->mid(plus + 1);
    // Tested before the builds, so a build number that starts over still counts: from "2.1.0+45"
    // to 2.2.0 build 3 is an update.
    if (isVersionNewer(appVersion, storedVersion))
        return QStringLiteral("update");
    if (storedBuild.isEmpty())
        return std::nullopt;
    const auto before = registrationBuild(storedBuild);
    const auto now = registrationBuild(buildNumber);
    // Compared as numbers, since as text "9" would sort after "10".
    if (before && now && *before < *now)
        return QStringLiteral("update");
    return std::nullopt;
}

QCoro::Task<void> registerDevice(ApiClient &api)
{
    try {
        const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
        const std::optional<QString> stored =
            store ? store->getString(kRegisteredVersionKey) : std::nullopt;
        const QString version = appVersion();
        const QString build = buildNumber();
        const std::optional<QString> type = registrationType(stored, version, build);

        // Filled by initDeviceIdentityFromPlatform, which therefore has to run before this.
        const QString machine = deviceIdentity().nativeDeviceId;
        nlohmann::ordered_json params = {
            {"bundleId", bundleId().toStdString()},
            {"uuid", (machine.isEmpty() ? QString() : md5Hex(machine)).toStdString()}};
        if (type)
            params["type"] = type->toStdString();
        ApiRequestOptions options;
        options.params = std::move(params);
        // Only an error reply raises; whatever the service answered otherwise, it has heard
        // of this install.
        co_await callEndpoint(api, endpoints::kDeviceRegister, std::move(options),
                              EndpointReply::Data);

        const QString current = version + u'+' + build;
        // An unchanged install is still posted above; it just stores and logs nothing.
        if (stored == current)
            co_return;
        const auto after = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
        if (after)
            co_await after->setString(kRegisteredVersionKey, current);
        // The type is "null" when the text changed but not upwards, as in going from "2.2.0+45"
        // back to 2.1.0 build 40.
        logEvent(QStringLiteral("first_open_hub_connected_") +
                 type.value_or(QStringLiteral("null")));
    } catch (const std::exception &e) {
        qCInfo(lcDeviceRegistration, "device not registered: %s", e.what());
    } catch (...) {
        qCInfo(lcDeviceRegistration, "device not registered");
    }
}

} // namespace corvalen::app
