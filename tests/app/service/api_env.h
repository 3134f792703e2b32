#pragma once

#include <memory>

#include <QHostAddress>
#include <QString>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/service/apierrors.h"
#include "app/service/requestsigner.h"
#include "platform/analytics/fakeanalyticsrecorder.h"
#include "platform/logservice/fakeoutsidelogservice.h"
#include "platform/packageinfo/packageinfo.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "platform/securekeystore/fakesecurekeystore.h"
#include "platform/settings/settings.h"
#include "tests/support/runtask.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {
// Weak: the service layer's tests do not link the content layer, and an executable without
// the tours has none to reset.
[[gnu::weak]] void resetToursForTesting();
} // namespace corvalen::app

namespace corvalen::testing {

using Json = nlohmann::ordered_json;

inline constexpr char kTestAppVersion[] = "2.3.4";
inline constexpr char kTestBundleId[] = "com.corvalen.macos";
inline constexpr char kTestDeviceId[] = "device-0001";

// The app's services as the request core sees them: a preferences store, package
// information, analytics and log service over recording fakes, the secure store over a
// fake, and a fresh ApiClient. Everything is reset between tests.
class ApiEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        using namespace corvalen::app;
        auto &locator = toolkit::ServiceLocator::instance();
        locator.reset();
        locator.setAllowReassignment(true);
        platform::Settings::instance().clearForTesting();
        // Assets found (or not) under an earlier test's "assets_root" are not this one's.
        clearAssetCacheForTesting();
        reloadSigningSettings();
        resetBuildValuesForTesting();
        resetRequestErrorStateForTesting();
        RemoteConfig::shared().resetForTesting();
        TranslationStore::shared().resetForTesting();
        // Tours an earlier test's app loaded would be shown over this test's pages.
        if (&app::resetToursForTesting)
            app::resetToursForTesting();

        locator.registerSingleton<platform::PackageInfo>(std::make_shared<platform::PackageInfo>(
            platform::PackageInfo{QStringLiteral("Corvalen"), QString::fromLatin1(kTestBundleId),
                                  QString::fromLatin1(kTestAppVersion), QStringLiteral("234")}));
        resetKeyValueStoreInstanceForTesting();
        m_preferences = std::make_shared<platform::FakePreferencesStore::Backing>();
        m_store =
            keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(m_preferences));
        locator.registerSingleton<KeyValueStore>(m_store);

        m_secure = std::make_shared<platform::FakeSecureKeyStore::Backing>();
        locator.registerSingleton<SecureKeyStore>(std::make_shared<platform::FakeSecureKeyStore>(
            m_secure, appSecureStoreOptions(QStringLiteral("corvalen"))));

        m_analytics = std::make_shared<platform::FakeAnalyticsRecorder>();
        locator.registerSingleton<AnalyticsService>(
            std::make_shared<AnalyticsService>(m_analytics));
        m_outsideLog = std::make_shared<platform::FakeOutsideLogService>();
        locator.registerSingleton<LogService>(std::make_shared<LogService>(m_outsideLog));

        m_client = std::make_shared<ApiClient>();
        locator.registerSingleton<ApiClient>(m_client);
        setDeviceId(QString::fromLatin1(kTestDeviceId));
        // The brand an earlier test put in force (the second brand's name, colours, assets)
        // is not this one's: the theme follows this test's app key.
        resetBrandTheme();
        TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));
        processEvents();
    }

    void TearDown() override
    {
        m_client.reset();
        toolkit::ServiceLocator::instance().reset();
        app::RemoteConfig::shared().resetForTesting();
        app::TranslationStore::shared().resetForTesting();
        app::resetKeyValueStoreInstanceForTesting();
        app::resetBuildValuesForTesting();
        platform::Settings::instance().clearForTesting();
        app::reloadSigningSettings();
    }

    // Makes `host` the current, answered host.
    void useHost(const QString &host)
    {
        m_client->hostState().hubHosts = {host};
        m_client->setCurrentHost(host);
        m_client->hostState().hostReady = true;
    }

    static QString localBase(quint16 port)
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

    std::vector<platform::FakeAnalyticsRecorder::Event> eventsNamed(const QString &name) const
    {
        std::vector<platform::FakeAnalyticsRecorder::Event> out;
        for (const auto &e : m_analytics->events)
            if (e.name == name)
                out.push_back(e);
        return out;
    }

    Json request(const QString &path, app::ApiRequestOptions options = {})
    {
        auto result = runTask(m_client->apiRequest(path, std::move(options)));
        return result.value_or(Json());
    }

    std::shared_ptr<platform::FakePreferencesStore::Backing> m_preferences;
    std::shared_ptr<app::KeyValueStore> m_store;
    std::shared_ptr<platform::FakeSecureKeyStore::Backing> m_secure;
    std::shared_ptr<platform::FakeAnalyticsRecorder> m_analytics;
    std::shared_ptr<platform::FakeOutsideLogService> m_outsideLog;
    std::shared_ptr<app::ApiClient> m_client;
};

inline QString jsonString(const Json &j, const char *key)
{
    if (!j.is_object() || !j.contains(key) || !j[key].is_string())
        return {};
    return QString::fromStdString(j[key].get<std::string>());
}

} // namespace corvalen::testing
