#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include "app/account/state/accounterrors.h"
#include "app/foundation/currentuser.h"
#include "app/foundation/userrecord.h"
#include "toolkit/async/completer.h"
#include "toolkit/model/model.h"

namespace corvalen::app {

class ApiClient;

// What refreshUserStatus hands to onDone: the options' doneValue when given, else the
// record it made current.
using RefreshDoneValue = std::variant<UserRecord, QVariant>;

// The options of UserModel::refreshUserStatus.
struct RefreshUserOptions {
    // Skip the refresh while the last one is younger than this.
    std::optional<std::chrono::milliseconds> maxAge;
    // Sent instead of the current user's token (a new sign-in or sign-up). A refresh that
    // sends the current token and ends after that token was replaced or the user signed out
    // installs nothing; its callbacks still run (an error without the revoked handling).
    std::optional<QString> token;
    bool withDevices = false;
    // Tells the service the account is in use (connect, node change).
    bool reportUse = false;
    // The node in use: its name, "|" and its type.
    std::optional<QString> node;
    std::optional<std::chrono::milliseconds> timeout;
    // The refresh follows a sign-up: the new-user and never-purchased flags are set first.
    bool markNewUser = false;
    // "invalid token" / "invalid user" go to the revoked sign-in handling.
    bool checkRevoked = true;
    std::function<void(const RefreshDoneValue &)> onDone;
    std::function<void(std::exception_ptr)> onError;
    std::optional<QVariant> doneValue;
};

// The options of UserModel::signOut.
struct SignOutOptions {
    bool localOnly = false;
    std::function<void()> onDone;
};

// The options of UserModel::unbindDevice.
struct UnbindDeviceOptions {
    // Default: the current user's token, else the empty text.
    std::optional<QString> token;
    std::function<void(const UserRecord &)> onDone;
    std::function<void(std::exception_ptr)> onError;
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
    // plan access (same oid; else looked up in the registered PlanAccessSource), the
    // check-in counts; sets
    // the analytics user id and log context when the uid changed, emits userTypeChanged
    // when the user type changed. Notifies.
    void setUser(UserRecord record);
    // Nobody is current any more. Notifies.
    void clearUser();
    // Writes the stored form under the secure "user"; a failed write is ignored.
    QCoro::Task<void> saveUser(UserRecord record);

    // The current record's device count (the devices page after an unbind). Notifies.
    void setDeviceCount(int count);

    // The current record's check-in count and limit, written in place; no notification.
    void setCheckinCounts(int checkedIn, int limit);

    // The access of the current plan, set by the access model; no notification.
    void setPlanAccess(AccessRecord access);

    // Roles of a stored record that had no data (an administrator who signed out).
    const QSet<QString> &rememberedRoles() const { return m_rememberedRoles; }
    // While false, each record with plan time left emits planTimeAvailable; whoever
    // re-matches the node selection sets it again.
    bool nodeReselectDone() const { return m_nodeReselectDone; }
    void setNodeReselectDone(bool done) { m_nodeReselectDone = done; }
    // The device-logged-out dialog is due or open.
    bool revokedDialogShown() const { return m_revokedDialogShown; }
    void setRevokedDialogShown(bool shown) { m_revokedDialogShown = shown; }
    // An account request that must not run twice is under way.
    bool busy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }
    QVariantList &pointsHistory() { return m_pointsHistory; }
    bool pointsHistoryBusy() const { return m_pointsHistoryBusy; }
    void setPointsHistoryBusy(bool busy) { m_pointsHistoryBusy = busy; }

    bool isNewUser() const;
    bool userNeverPurchased() const;
    // The stored flag follows only when the change alters userTypeOf at that moment.
    void setIsNewUser(bool value);
    void setUserNeverPurchased(bool value);

    // Start times of the last successful refresh and of the last one that asked for devices.
    const std::optional<QDateTime> &lastStatusRefresh() const { return m_lastStatusRefresh; }
    const std::optional<QDateTime> &lastDevicesRefresh() const { return m_lastDevicesRefresh; }
    void setLastStatusRefresh(std::optional<QDateTime> time)
    {
        m_lastStatusRefresh = std::move(time);
    }
    // The clock the refresh stamps and maxAge read; the system clock unless replaced.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    QDateTime now() const;

    using RefreshUserOptions = app::RefreshUserOptions;
    // Fetches the user ("/api/v3/user/get"), makes it current and saves it; stops the
    // tunnel when the plan's time or data is used up. Failures go through
    // handleUserModelError; never throws.
    QCoro::Task<void> refreshUserStatus(RefreshUserOptions options = {});

    using SignOutOptions = app::SignOutOptions;
    // Nothing while no API host has answered. Otherwise forgets the user (an administrator
    // keeps only the roles in the stored record), stops the tunnel when it is up, empties
    // emits signedOut (the access and plan models empty themselves) and, unless local-only,
    // has the service delete this device's token (not awaited); then onDone once the tunnel
    // has stopped, and notifies.
    // Failures are ignored.
    QCoro::Task<void> signOut(SignOutOptions options = {});

    // Deletes the device token `tokenId` at the service; while a user is still signed in
    // the returned record becomes current and is saved. Nothing while busy.
    QCoro::Task<void> unbindDevice(QString tokenId, UnbindDeviceOptions options = {});

Q_SIGNALS:
    // The user type (userTypeOf) is now `type`: it changed, or analytics had none yet. The
    // menus and the region ads follow it.
    void userTypeChanged(const QString &type);
    // A user became current whose check-in counts may be stale: another uid, or a plan
    // access just looked up.
    void checkinDue();
    // A user with plan time left became current while nodeReselectDone() is false: the node
    // selection may re-match the kept node now (and then sets it done).
    void planTimeAvailable();
    // The user signed out: what the plans hold of the account is to go.
    void signedOut();

private:
    void makeCurrent(std::optional<UserRecord> record);
    void onUserTypeChanged(const QString &type);
    void setFlag(bool &field, const char *key, bool value);
    void loadFlags() const;

    std::optional<UserRecord> m_user;
    toolkit::Completer<> m_restoreDone;
    bool m_nodeReselectDone = true;
    bool m_revokedDialogShown = false;
    bool m_busy = false;
    bool m_pointsHistoryBusy = false;
    QVariantList m_pointsHistory;
    // Counts the times the user went to none, so that a refresh can tell it ended late.
    quint64 m_clearCount = 0;
    std::function<QDateTime()> m_now;
    QSet<QString> m_rememberedRoles;
    mutable bool m_flagsLoaded = false;
    mutable bool m_isNewUser = false;
    mutable bool m_userNeverPurchased = false;
    std::optional<QDateTime> m_lastStatusRefresh;
    std::optional<QDateTime> m_lastDevicesRefresh;
};

// isSignedIn(model.user()); the record's rule is in userrecord.h.
bool isSignedIn(const UserModel &model);
// "anonymous", "guest", "new", the plan type, "free" or "free_purchased".
QString userTypeOf(const UserModel &model);
bool userHasRole(const UserModel &model, const QString &role);
// Plan end minus now; zero without a user or an end, and under 1 s.
std::chrono::milliseconds remainingTime(const UserModel &model);
// Declared with the data size texts (app/plans/state/datasize.h), which define it.
QString dataLeftText(const UserModel &model);
// Stops the tunnel through the registered TunnelControl, as the model does for a used-up
// plan and at sign-out (for account operations outside it); nothing without one.
QCoro::Task<void> stopAccountTunnel();

// The user request: fails with ApiException, or UserModelError whose message is the
// refusal's reason ("invalid token" for a missing uid).
QCoro::Task<UserRecord> fetchUser(ApiClient &api, QString token, bool withDevices = false,
                                  std::optional<QString> node = std::nullopt,
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                  bool reportUse = false);
// The token deletion: the record the service returns; fails with ApiException.
QCoro::Task<UserRecord> requestTokenDelete(ApiClient &api, QString token, QString tokenId);

// The account's end of handleRevokedSignIn (app/foundation/currentuser.h), installed by
// the first user model: while nobody is signed in the message goes to `onError` (when
// given); while a user is signed in it goes to an installed action, else the full handling
// (the device-logged-out dialog and the local sign-out) of the app-wide model the root
// navigator's context provides; without one it is dropped.
void setRevokedSignInAction(std::function<void(const QString &message)> action);

// The refresh that follows a change the service has already applied and the user cannot
// take back (a redeemed code, spent points): `onSettled` runs once it ends, succeeded or
// failed, since a failed refresh only leaves the shown record stale.
QCoro::Task<void> refreshUserAfterAppliedChange(UserModel &users, std::function<void()> onSettled);

} // namespace corvalen::app
