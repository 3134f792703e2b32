#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include "app/account/state/usermodel.h"
#include "app/foundation/userrecord.h"
#include "toolkit/async/completer.h"

class QWidget;

namespace corvalen::app {

class AnalyticsService;
class ApiClient;
class ConfirmDialog;
class KeyValueStore;
class SplashPage;
class VpnService;

using HostFailures = std::vector<nlohmann::ordered_json>;

// The waits of the start-up sequence. The defaults are the product's; tests shorten them.
struct SplashTimings {
    // Each start-up request (configuration, translations, user, nodes, accesses).
    std::chrono::milliseconds requestLimit{5000};
    // The launch content waits for the ads in steps of this, at most launchContentSteps times.
    std::chrono::milliseconds launchContentStep{500};
    int launchContentSteps = 120;
    // A file that is locked is tried again after this.
    std::chrono::milliseconds deleteRetryDelay{1000};
    // How long a data-loading failure stays readable on the splash before the app goes on.
    std::chrono::milliseconds errorHold{2000};
};
SplashTimings &splashTimings();
// Tests: the start-up data loading fails with this text instead of running (none: it runs).
void setStartupDataFailureForTesting(std::optional<QString> text);

// Whether a splash page runs the start-up sequence. The start-up turns it on before it
// attaches the app root; screens built without the start-up show the splash only.
bool splashSequenceEnabled();
void setSplashSequenceEnabled(bool enabled);

// The second half of the start-up, run by the splash page: time stamps, the stored user
// and configuration, the API host (an administrator's saved host, else the host search),
// the start-up data, the routing mode, the privacy policy, notification permission and
// the first screen; then startupDone and the tidying of stored data. Each finished stage
// raises the page's step count. Created by its page, which owns it; the steps that follow
// the navigation away from the splash do not need it. Main thread only.
class SplashPageState final : public QObject {
    Q_OBJECT
public:
    explicit SplashPageState(SplashPage *page);
    ~SplashPageState() override;
    Q_DISABLE_COPY_MOVE(SplashPageState)

    // On the page's creation: warms the icon cache.
    void initSplash();
    // After the first frame. Without the registered services there is nothing to run.
    QCoro::Task<void> startSplash();
    // Runs once per launch; ends in continueAfterInit.
    QCoro::Task<void> loadInitData(std::optional<HostFailures> failures = std::nullopt);
    QCoro::Task<void> continueAfterInit(std::optional<HostFailures> failures);
    QCoro::Task<void> showPrivacyPolicy(std::optional<HostFailures> failures);
    QCoro::Task<void> onPrivacyPolicyResult(QVariant result, std::optional<HostFailures> failures);
    // A failed user status refresh: only the service's own refusal of the sign-in drops the
    // user (locally); a transport failure or a time-out keeps the stored user.
    void onUserStatusError(std::exception_ptr error);
    void scheduleLaunchContent();
    void bumpSplashStep();

    // The page is still in its navigator.
    bool isMounted() const;
    bool dataLoadingStarted() const { return m_dataLoadingStarted; }

private:
    void onSavedHostReply(const nlohmann::ordered_json &reply);
    void keepSavedHostCurrent();
    void onHostFound();
    void onHostSearchFailed(const HostFailures &failures);
    void afterHostSearch();
    QCoro::Task<void> applyCachedConfig();
    QCoro::Task<void> loadSavedHostLists();
    QCoro::Task<void> refreshConfig();
    QCoro::Task<void> loadStartupData();
    RefreshUserOptions userStatusOptions();
    QCoro::Task<std::optional<nlohmann::ordered_json>> probeSavedHost();
    QCoro::Task<void> searchForHost();
    QCoro::Task<void> refreshUser(UserModel &users);
    QCoro::Task<void> goOnAfterFailure(QString text, std::optional<HostFailures> failures);

    QPointer<SplashPage> m_page;
    std::shared_ptr<KeyValueStore> m_store;
    std::shared_ptr<ApiClient> m_api;
    std::shared_ptr<VpnService> m_vpn;
    toolkit::Completer<void> m_savedHostLists;
    toolkit::Completer<void> m_cachedConfig;
    QString m_savedHost;
    std::optional<UserRecord> m_user;
    bool m_dataLoadingStarted = false;
    // The policy was declined: it comes back saying why.
    bool m_policyDeclined = false;
};

// The privacy policy: title "privacy_policy_title", the text of "privacy_policy_contents"
// (in the HTML view when it looks like HTML), "privacy_policy_agree" and
// "privacy_policy_decline"; `afterDecline` puts "privacy_policy_required" (why it is back)
// above the text. It closes with true on agree and with no value on decline; nothing else
// closes it.
ConfirmDialog *buildPrivacyPolicyDialog(bool afterDecline = false);

// Takes the place of the ad popups of the start-up's "launch" content (tests); unset, the
// content's own popup shows.
std::function<void(const QString &action)> &actionContentHandler();

// Deletes `file` when it exists; a file the system refuses to delete is tried again
// after splashTimings().deleteRetryDelay while retries are left. Other failures end
// silently.
QCoro::Task<void> deleteFileWithRetries(QString file, int retries = 5);
// The settings file of older versions: appKey + ".json" in the app support folder (the
// documents folder when that is not known).
QCoro::Task<void> deleteOldSettingsFile();

// "appLaunchTime" = now; on the first launch also "appInstallTime" and the event
// "first_open_custom". True on the first launch.
QCoro::Task<bool> storeLaunchTimes(std::shared_ptr<KeyValueStore> store);

} // namespace corvalen::app
