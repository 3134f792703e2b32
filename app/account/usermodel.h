#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include "app/foundation/userrecord.h"
#include "toolkit/async/completer.h"
#include "toolkit/ui/model.h"

namespace corvalen::app {

class AccessModel;
class StoreModel;

// The options of UserModel::refreshUserStatus.
struct RefreshUserOptions {
    // Skip the refresh while the last one is younger than this.
    std::optional<std::chrono::milliseconds> maxAge;
    std::optional<std::chrono::milliseconds> timeLimit;
    bool devices = false;
    // "invalid token" / "invalid user" go to the revoked sign-in handling.
    bool inspectMessage = true;
    std::function<void(const UserRecord &)> onSuccess;
    std::function<void(std::exception_ptr)> onError;
};

// The options of UserModel::signOut.
struct SignOutOptions {
    bool localOnly = false;
    std::function<void()> onDone;
};

// The app-wide account model, created at the app root's first lookup. Creating it starts
// restoreUser; whenReady() completes when that has ended, also after a failure. It holds
// the current user or guest (none when nobody is known), published process-wide as
// currentUser(), and the two targeting flags "isNewUser" and "userNeverPurchased" kept in
// the preferences. Main thread only.
class UserModel final : public toolkit::Model {
    Q_OBJECT
public:
    explicit UserModel(QObject *parent = nullptr);
    ~UserModel() override;
    Q_DISABLE_COPY_MOVE(UserModel)

    const std::optional<UserRecord> &user() const { return m_user; }
    // Completes once the restore the constructor started has ended.
    QCoro::Task<void> whenReady();
    // Reads the secure "user": a stored record with data becomes current (and listeners are
    // told), one without data only gives its roles to rememberedRoles(). Never fails.
    QCoro::Task<std::optional<UserRecord>> restoreUser();
    // Makes `record` current, carrying over from the previous record the device count, the
    // plan access (same oid; else looked up in the access model), the check-in counts; sets
    // the analytics user id and log context when the uid changed, runs onUserTypeChanged
    // when the user type changed. Notifies.
    void setUser(UserRecord record);
    // Nobody is current any more. Notifies.
    void clearUser();
    // Writes the stored form under the secure "user"; a failed write is ignored.
    QCoro::Task<void> saveUser(UserRecord record);

    // The access of the current plan, set by the access model; no notification.
    void setPlanAccess(AccessRecord access);

    // Roles of a stored record that had no data (an administrator who signed out).
    const QSet<QString> &rememberedRoles() const { return m_rememberedRoles; }
    // While false, the next record with plan time left and nodes loaded chooses a node
    // group once and sets it again.
    bool nodeGroupChosen() const { return m_nodeGroupChosen; }
    void setNodeGroupChosen(bool chosen) { m_nodeGroupChosen = chosen; }

    bool isNewUser() const;
    bool userNeverPurchased() const;
    // The stored flag follows only when the change alters userTypeOf at that moment.
    void setIsNewUser(bool value);
    void setUserNeverPurchased(bool value);

    // Start times of the last successful refresh and of the last one that asked for devices.
    const std::optional<QDateTime> &lastStatusRefresh() const { return m_lastStatusRefresh; }
    const std::optional<QDateTime> &lastDevicesRefresh() const { return m_lastDevicesRefresh; }

    using RefreshUserOptions = app::RefreshUserOptions;
    // Fetches the user ("/api/v3/user/get"), makes it current and saves it; stops the
    // tunnel when the plan's time or data is used up. Never throws.
    QCoro::Task<void> refreshUserStatus(RefreshUserOptions options);

    using SignOutOptions = app::SignOutOptions;
    // Nothing while no API host has answered. Otherwise forgets the user (an administrator
    // keeps only the roles in the stored record), stops the tunnel when it is up, empties
    // the access and plan models, deletes the token at the service unless local-only,
    // then calls onDone and notifies. Failures are ignored.
    QCoro::Task<void> signOut(SignOutOptions options = {});

    // The models setUser and signOut reach; without one set, the one the screen tree
    // provides (through the root navigator's context).
    void setAccessModel(AccessModel *model);
    void setStoreModel(StoreModel *model);
    AccessModel *accessModel() const;
    StoreModel *storeModel() const;

private:
    void makeCurrent(std::optional<UserRecord> record);
    void onUserTypeChanged(const QString &type);
    void setFlag(bool &field, const char *key, bool value);
    void loadFlags() const;

    std::optional<UserRecord> m_user;
    toolkit::Completer<> m_restoreDone;
    bool m_nodeGroupChosen = true;
    QSet<QString> m_rememberedRoles;
    mutable bool m_flagsLoaded = false;
    mutable bool m_isNewUser = false;
    mutable bool m_userNeverPurchased = false;
    std::optional<QDateTime> m_lastStatusRefresh;
    std::optional<QDateTime> m_lastDevicesRefresh;
    QPointer<AccessModel> m_accessModel;
    QPointer<StoreModel> m_storeModel;
};

// A uid that is neither empty nor "0", a name and a token, and data whose "status" is
// "ok" or whose "reason" is exactly "not time" or "not flow"; false without a user.
bool isSignedIn(const std::optional<UserRecord> &user);
bool isSignedIn(const UserModel &model);
// "anonymous", "guest", "new", the plan type, "free" or "free_purchased".
QString userTypeOf(const UserModel &model);
bool userHasRole(const UserModel &model, const QString &role);
// Plan end minus now; zero without a user or an end, and under 1 s.
std::chrono::milliseconds remainingTime(const UserModel &model);
// "0 B" without a user or data left, "∞" when unlimited, else the byte-size text.
QString dataLeftText(const UserModel &model);
// What the menus do when the user type changes (they reload their audience-limited entries).
void setUserTypeChangedHook(std::function<void(const QString &newType)> hook);
// How the model stops the tunnel (used up plan, sign-out); the VPN service's stop.
void setTunnelStopHook(std::function<QCoro::Task<void>()> hook);

// The user the UserModel last made current; none while nobody is known or once that model
// is gone. The one source of the user for code that has no model at hand: the
// configuration fetch, the translations' placeholders, the hub report and the
// revoked-sign-in check. Main thread only.
const std::optional<UserRecord> &currentUser();
// The current user's token; empty when there is none.
QString currentUserToken();

// A message that says the service has revoked this device's sign-in.
bool isRevokedSignInMessage(const QString &message);
// The end of a failure that may be a revoked sign-in: while nobody is signed in the message
// goes to `onError` (when given); while a user is signed in it goes to the account's
// revoked-sign-in action (the device-logged-out dialog and the local sign-out), which the
// account pages install; without one it is dropped, never shown as an ordinary failure.
void handleRevokedSignIn(const QString &message, const std::function<void(const QString &)> &onError = {});
void setRevokedSignInAction(std::function<void(const QString &message)> action);

} // namespace corvalen::app
