#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/service/discovery/hostsearch.h"
#include "platform/analytics/fakeanalyticsrecorder.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "platform/securekeystore/fakesecurekeystore.h"
#include "platform/settings/settings.h"
#include "tests/app/service/discovery/discovery_servers.h"
#include "tests/support/runtask.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::testing {

// Base64 of the bytes 0x00..0x1f: the storage key of every discovery test.
inline const QString kTestStorageKey =
    QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

// A client and a search over an in-memory secure store and preferences, with analytics
// recorded, built-in candidates that point nowhere (tests add their own) and limits short
// enough for tests. The preferences are the fixture's own, so that no earlier test's stored
// host is the administrator's host of a later one.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        auto &settings = platform::Settings::instance();
        settings.clearForTesting();
        settings.setForTesting("api_hosts", nlohmann::ordered_json::array());
        settings.setForTesting("pointer_pages", nlohmann::ordered_json::array());
        settings.setForTesting("channel_default_hosts", nlohmann::ordered_json::object());
        settings.setForTesting("storage_key", kTestStorageKey.toStdString());
        auto &locator = toolkit::ServiceLocator::instance();
        locator.reset();
        locator.setAllowReassignment(true);
        m_secureBacking = std::make_shared<platform::FakeSecureKeyStore::Backing>();
        locator.registerSingleton<app::SecureKeyStore>(
            std::make_shared<platform::FakeSecureKeyStore>(m_secureBacking,
                                                           app::appSecureStoreOptions()));
        m_analytics = std::make_shared<platform::FakeAnalyticsRecorder>();
        locator.registerSingleton<app::AnalyticsService>(
            std::make_shared<app::AnalyticsService>(m_analytics));
        app::resetKeyValueStoreInstanceForTesting();
        m_preferences = std::make_shared<platform::FakePreferencesStore::Backing>();
        app::keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(m_preferences));
        m_api = std::make_unique<app::ApiClient>();
        m_search = std::make_unique<app::HostSearch>(*m_api);
        m_search->setTimingsForTesting(shortTimings());
    }

    void TearDown() override
    {
        m_search.reset();
        m_api.reset();
        app::resetKeyValueStoreInstanceForTesting();
        toolkit::ServiceLocator::instance().reset();
        platform::Settings::instance().clearForTesting();
    }

    static app::HostSearchTimings shortTimings()
    {
        using namespace std::chrono_literals;
        return {.groupLimit = 3s, .lastGroupLimit = 3s, .readyProbeLimit = 3s, .probeGrace = 1s};
    }

    app::ApiHostState &state() { return m_api->hostState(); }

    // A port, and an address on it, that refuse connections until the test ends.
    quint16 refusingPort()
    {
        return m_refusing.emplace_back(std::make_unique<RefusingPort>())->port();
    }
    QString refusingHost() { return QStringLiteral("http://127.0.0.1:%1").arg(refusingPort()); }

    // What the secure store holds under `key` right now, decrypted and parsed.
    std::optional<QStringList> storedList(const QString &key)
    {
        auto &entries = m_secureBacking->accounts[app::appSecureStoreOptions().account];
        const auto it = entries.find(key);
        if (it == entries.end())
            return std::nullopt;
        const auto parsed = nlohmann::ordered_json::parse(
            app::decryptValue(it->second).toStdString(), nullptr, false);
        if (!parsed.is_array())
            return std::nullopt;
        QStringList out;
        for (const auto &item : parsed)
            out.append(QString::fromStdString(item.get<std::string>()));
        return out;
    }

    // The host an administrator chose by hand (the preference "host").
    void setManualHost(const QString &host)
    {
        ASSERT_TRUE(runTask(app::existingKeyValueStore()->setString(QStringLiteral("host"), host))
                        .value_or(false));
    }

    // The default analytics parameter `key` now in force, null when absent.
    QVariant defaultParameter(const QString &key) const { return m_analytics->defaults.value(key); }

    std::shared_ptr<platform::FakeSecureKeyStore::Backing> m_secureBacking;
    std::shared_ptr<platform::FakeAnalyticsRecorder> m_analytics;
    std::shared_ptr<platform::FakePreferencesStore::Backing> m_preferences;
    std::unique_ptr<app::ApiClient> m_api;
    std::unique_ptr<app::HostSearch> m_search;
    std::vector<std::unique_ptr<RefusingPort>> m_refusing;
};

inline QStringList jsonTexts(const nlohmann::ordered_json &list)
{
    QStringList out;
    for (const auto &item : list)
        out.append(item.is_string() ? QString::fromStdString(item.get<std::string>())
                                    : QString::fromStdString(item.dump()));
    return out;
}

} // namespace corvalen::testing
