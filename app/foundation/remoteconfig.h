#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// How often the refresh timer looks whether the configuration is older than its interval.
inline constexpr std::chrono::milliseconds kConfigRefreshTick{60'000};

// Hooks the configuration apply hands the configuration to. Each feature installs its
// own; an unset hook is skipped. The translations, the ads and the tours are loaded by the
// apply itself (through the translation store and the content hooks).
struct RemoteConfigHooks {
    std::function<void()> applySplitModeConfig{};
    std::function<void()> applyInternetTestConfig{};
    std::function<void()> applyLogServiceConfig{};
    std::function<void()> loadConfiguredMenus{};
    // The region names of the applied configuration's language.
    std::function<void(const QString &language, std::optional<std::chrono::milliseconds>)>
        loadRegions{};
    // Returns a task the apply may wait for; the shell puts the local notifications' own.
    std::function<QCoro::Task<void>()> scheduleConfiguredNotifications{};
    // When unset, the registered analytics service takes the session time-out.
    std::function<void(int minutes)> setSessionTimeoutMinutes{};
    // Whether the app is in the foreground (sent as "active"); when unset, whether one of
    // the app's windows is active.
    std::function<bool()> isAppActive{};
    // Whether this is a background run (no refresh timer then).
    std::function<bool()> isBackgroundRun{};
    // Whether a screen tree exists to load the translations and content for; false when unset.
    std::function<bool()> hasNavigatorContext{};
    // Host discovery's merge of the configured host and page lists.
    std::function<void()> mergeConfigHostLists{};
};

// The service's configuration and what the app derives from it. One process-wide
// instance; `changed` fires after every apply. Main thread only.
class RemoteConfig final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RemoteConfig)

public:
    explicit RemoteConfig(QObject *parent = nullptr);
    ~RemoteConfig() override;

    static RemoteConfig &shared();

    // key -> text; a null text stands for a value of none. Empty before the first apply.
    const QHash<QString, QString> &values() const { return m_values; }
    QString value(const QString &key, const QString &fallback = {}) const;
    bool contains(const QString &key) const { return m_values.contains(key); }

    const QHash<QString, nlohmann::ordered_json> &configByLanguage() const
    {
        return m_configByLanguage;
    }
    QVariantMap &updateMap() { return m_updateMap; }

    // Derived values (recomputed on every apply).
    const QString &configuredApiVersion() const { return m_configuredApiVersion; }
    void setConfiguredApiVersion(const QString &version) { m_configuredApiVersion = version; }
    bool reviewSwitchOn() const { return m_reviewSwitchOn; }
    const nlohmann::ordered_json &routingModes() const { return m_routingModes; }
    bool regionMaskingOn() const { return m_regionMaskingOn; }
    const QString &anonymousStartPage() const { return m_anonymousStartPage; }
    bool couponEnabled() const { return m_couponEnabled; }
    const QString &officialWebDomain() const { return m_officialWebDomain; }
    int popupDisplayLimit() const { return m_popupDisplayLimit; }
    const nlohmann::ordered_json &popularSites() const { return m_popularSites; }
    int configRefreshMinutes() const { return m_configRefreshMinutes; }
    // The interval a background run works with; it starts no timer.
    void setConfigRefreshMinutes(int minutes) { m_configRefreshMinutes = minutes; }
    bool isRefreshTimerActive() const { return m_refreshTimer && m_refreshTimer->isActive(); }

    RemoteConfigHooks &hooks() { return m_hooks; }

    // The fetch and the apply are the service's and the features' (refreshRemoteConfig and
    // applyRemoteConfig, app/content/state/configrefresh.h); these are the steps of theirs that
    // concern only the values.
    void setRemoteConfig(const nlohmann::ordered_json &response, const QString &language);
    // Recomputes the derived values from the values and runs the split-mode hook.
    void setDerivedValues();
    // The fetched response of `language`, applied again when a refresh finds nothing due.
    void storeFetchedConfig(const QString &language, const nlohmann::ordered_json &response);
    // (Re)starts the timer that calls `onRefreshDue` every tick; not in a background run.
    void startRefreshTimer(std::function<void()> onRefreshDue);
    void applySessionTimeout();

    // Tests: shorten the timer tick, forget everything.
    void setRefreshTickForTesting(std::chrono::milliseconds tick) { m_refreshTick = tick; }
    void resetForTesting();

Q_SIGNALS:
    void changed();

private:
    QHash<QString, QString> m_values;
    QHash<QString, nlohmann::ordered_json> m_configByLanguage;
    QVariantMap m_updateMap;
    QString m_configuredApiVersion = QStringLiteral("3");
    bool m_reviewSwitchOn = false;
    nlohmann::ordered_json m_routingModes;
    bool m_regionMaskingOn = false;
    QString m_anonymousStartPage = QStringLiteral("login");
    bool m_couponEnabled = false;
    QString m_officialWebDomain;
    int m_popupDisplayLimit = 3;
    nlohmann::ordered_json m_popularSites;
    int m_configRefreshMinutes = 0;

    QTimer *m_refreshTimer = nullptr;
    std::function<void()> m_onRefreshDue;
    std::chrono::milliseconds m_refreshTick = kConfigRefreshTick;
    RemoteConfigHooks m_hooks;
};

// The shared instance's values.
const QHash<QString, QString> &remoteConfig();
inline QString configuredApiVersion()
{
    return RemoteConfig::shared().configuredApiVersion();
}

} // namespace corvalen::app
