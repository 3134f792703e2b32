/*
 * Holds the account's current user in memory, in the secure store and as the published current
 * user, and keeps whatever depends on it in step. Records come from a restore at start, a service
 * reply or a setter, and whole records pass through makeCurrent, which compares old with new and
 * sends out uid, user type, plan and check-in changes. Refresh, sign-out and unbinding are
 * coroutines that may outlive the model, so they test a QPointer after waiting before they touch
 * it. A refresh also checks that its sign-in is still the current one before it installs the
 * reply.
 */
#include "app/account/state/usermodel.h"

#include <stdexcept>

#include <QLocale>
#include <QTimer>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/planaccess.h"
#include "app/foundation/securestore.h"
#include "app/foundation/tunnelcontrol.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/endpoints.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/membertext.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

const QString kUserKey = QStringLiteral("user");
// These two flags live in the key-value store, apart from the record in the secure store. An
// absent key reads as false.
constexpr char kIsNewUserKey[] = "isNewUser";
constexpr char kNeverPurchasedKey[] = "userNeverPurchased";

// Declared ahead because the constructor takes its address before the definition further down.
void handleRevokedSignInOfAccount(const QString &message,
                                  const std::function<void(const QString &)> &onError);

// A function-local static is built on first use, so setting the action does not depend on the
// order in which globals are initialised. The reference lets setRevokedSignInAction assign through
// it.
std::function<void(const QString &)> &revokedSignInAction()
{
    static std::function<void(const QString &)> action;
    return action;
}

std::shared_ptr<TunnelControl> tunnel()
{
    return toolkit::ServiceLocator::instance().maybeGet<TunnelControl>();
}

// Ends at once when no tunnel is registered. The shared pointer stays in the coroutine frame and
// keeps the tunnel alive until the stop has finished.
QCoro::Task<void> stopTunnel()
{
    if (const auto vpn = tunnel())
        co_await vpn->stopTunnel();
}

QString dataText(const std::optional<UserRecord> &user, const char *key)
{
    return user ? toolkit::memberText(user->data, key) : QString();
}

std::shared_ptr<KeyValueStore> keyValueStore()
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

// Without an analytics service the answer is true, so makeCurrent then treats uid and user type as
// still to be sent on every call.
bool analyticsLacks(const QString &property)
{
    const auto analytics = toolkit::ServiceLocator::instance().maybeGet<AnalyticsService>();
    return !analytics || !analytics->userProperties().contains(property);
}

// The order of the checks decides: "new" wins over the plan, and the plan counts only while it has
// time left and is not used up. For example, type "pro" with 500 ms left becomes "free", and then
// "free_purchased" unless neverPurchased is set.
QString userTypeFor(const std::optional<UserRecord> &user, bool newUser, bool neverPurchased)
{
    if (!isSignedIn(user))
        return user ? QStringLiteral("guest") : QStringLiteral("anonymous");
    if (newUser)
        return QStringLiteral("new");
    QString type = user->type.isEmpty() ? QStringLiteral("free") : user->type;
    const QDateTime now = QDateTime::currentDateTime();
    // Under one second counts as no time, the same limit remainingTime uses. An invalid end time
    // gives 0 from msecsTo and so counts as run out too.
    const bool timeLeft = user->endTime && now.msecsTo(*user->endTime) >= 1000;
    if (isPlanUsedUpReason(dataText(user, "reason")) || !timeLeft)
        type = QStringLiteral("free");
    if (type == QLatin1String("free") && !neverPurchased)
        type = QStringLiteral("free_purchased");
    return type;
}

// The record of a user reply, or why the sign-in is refused. A reply that is accepted
// but has no token map is a failure without a message of its own.
UserRecord userFromReply(Json data, const QString &sentToken)
{
    if (!data.is_object())
        throw UserModelError();
    // A status other than "ok" is not always a refusal. An account with a real uid whose reason is
    // a used-up plan falls through and still becomes a record; a missing uid or "0" means the
    // token belongs to no account.
    if (toolkit::memberText(data, "status") != QLatin1String("ok")) {
        const auto user = data.find("user");
        const QString uid = user == data.end() ? QString() : toolkit::memberText(*user, "uid");
        if (uid.isEmpty() || uid == QLatin1String("0"))
            throw UserModelError(QStringLiteral("invalid token"));
        const QString reason = toolkit::memberText(data, "reason");
        if (!isPlanUsedUpReason(reason))
            throw UserModelError(reason);
    }
    const auto tokenMap = data.find("token");
    if (tokenMap == data.end() || !tokenMap->is_object())
        throw UserModelError();
    // The reply may leave the token text out. The one that was sent is put back, so that the
    // record's data still carries a token for later requests.
    if (toolkit::memberText(*tokenMap, "token").isEmpty())
        (*tokenMap)["token"] = sentToken.toStdString();
    return userFromJson(data);
}

// The token of a signed-out user is nobody's: its release neither holds the model busy,
// which would silently refuse the next sign-in, nor touches whoever signs in meanwhile.
QCoro::Task<void> usermodelReleaseSignedOutToken(QString token, QString tokenId)
{
    try {
        const auto api = ApiClient::shared();
        if (!api)
            co_return;
        // The returned record is dropped on purpose: installing it would bring back a user who has
        // signed out.
        co_await requestTokenDelete(*api, token, tokenId);
    } catch (...) {
        debugLog(
            QStringLiteral("Releasing the signed-out token failed; nobody is signed in with it"));
    }
}

// The completer is held by value, so completing it does not touch the model, which may be gone
// once the restore returns.
QCoro::Task<void> finishRestore(UserModel *model, toolkit::Completer<> done)
{
    co_await model->restoreUser();
    done.complete();
}

} // namespace

UserModel::UserModel(QObject *parent)
    : toolkit::Model(parent)
{
    // The handler is a free function that holds no model pointer; it looks up the user and the
    // model each time it is called.
    setRevokedSignInHandler(&handleRevokedSignInOfAccount);
    // A turn later: the restore makes a stored user current, and what a new user type sets
    // off (menus, region ads) looks this model up, which it cannot while it is being created.
    QTimer::singleShot(0, this, [this]() { toolkit::spawn(finishRestore(this, m_restoreDone)); });
}

UserModel::~UserModel()
{
    // Whoever waits for a restore that never started is not left waiting.
    m_restoreDone.complete();
    // A user no model holds any more is nobody's.
    withdrawCurrentUser(this);
}

// Waits on a local copy of the completer, so the wait does not reach into the model again. The
// destructor completes it too, which means that a return from here does not prove a user was
// restored.
QCoro::Task<void> UserModel::whenReady()
{
    auto done = m_restoreDone;
    co_await done;
}

QCoro::Task<std::optional<UserRecord>> UserModel::restoreUser()
{
    QPointer self(this);
    std::optional<Json> stored;
    try {
        stored = co_await readSecureJson(kUserKey);
    } catch (...) {
        // A store that cannot be read leaves the model as it is.
    }
    if (!self)
        co_return std::nullopt;
    if (stored && stored->is_object()) {
        UserRecord record = userFromStoredJson(*stored);
        // A record without reply data is what signOut leaves for an administrator. Only its roles
        // are taken over and nobody becomes signed in.
        if (record.data.empty())
            m_rememberedRoles = record.roles;
        else
            setUser(std::move(record));
    }
    // A copy: the task's result must not take the current record away.
    std::optional<UserRecord> current = m_user;
    co_return current;
}

void UserModel::setUser(UserRecord record)
{
    makeCurrent(std::move(record));
    notifyListeners();
}

void UserModel::clearUser()
{
    makeCurrent(std::nullopt);
    notifyListeners();
}

// Replaces the user and sends out what changed, but leaves notifying listeners to the caller.
// Everything compared or carried over from the old record must be read before m_user is
// overwritten.
void UserModel::makeCurrent(std::optional<UserRecord> record)
{
    const std::optional<QString> uidBefore = m_user ? m_user->uid : std::nullopt;
    const std::optional<QString> uidAfter = record ? record->uid : std::nullopt;
    const bool uidChanged = uidBefore != uidAfter;
    const QString typeBefore = userTypeOf(*this);

    // A new record without a device count keeps the known one: if m_user has 3 and the reply has
    // none, the count stays 3.
    if (record && m_user && !record->deviceCount)
        record->deviceCount = m_user->deviceCount;
    // False only when both records have the same oid and the old one already holds its access. The
    // branch below can therefore use record and m_user without further checks.
    const bool planChanged = !m_user || !m_user->planAccess || !record || !record->oid ||
                             record->oid != m_user->planAccess->oid;
    bool accessLookedUp = false;
    if (!planChanged) {
        record->planAccess = m_user->planAccess;
    } else if (record && record->oid) {
        if (const auto accesses =
                toolkit::ServiceLocator::instance().maybeGet<PlanAccessSource>()) {
            record->planAccess = accesses->findAccess(*record->oid);
            // m_user is still the old record here, so setFlag works out the user type change
            // against that record.
            if (typeBefore == QLatin1String("new"))
                setIsNewUser(false);
            accessLookedUp = true;
        }
    }
    // As with the device count, a record without check-in numbers must not wipe out those already
    // known.
    if (record && m_user) {
        if (!record->checkedInCount)
            record->checkedInCount = m_user->checkedInCount;
        if (!record->checkInLimit)
            record->checkInLimit = m_user->checkInLimit;
    }

    // Lets a running refresh notice a sign-out even if the same token is current again afterwards:
    // started at count 4, it finds 5 and drops its reply.
    if (!record)
        ++m_clearCount;
    m_user = std::move(record);
    // Published before any of the signals below, so that their receivers find the new user and not
    // the old one.
    publishCurrentUser(m_user, this);

    const QString typeAfter = userTypeOf(*this);
    // The uid is also sent when analytics does not have it yet, for instance because the service
    // was registered after the user became current.
    if (uidChanged || analyticsLacks(QStringLiteral("uid"))) {
        setUserId(uidAfter.value_or(QString()));
        addLogContext({{QStringLiteral("name"),
                        m_user && m_user->name ? QVariant(*m_user->name) : QVariant()},
                       {QStringLiteral("uid"), uidAfter ? QVariant(*uidAfter) : QVariant()}});
    }
    if (typeAfter != typeBefore || analyticsLacks(QStringLiteral("user_type")))
        onUserTypeChanged(typeAfter);

    // Repeats on each call with at least a second of plan time until m_nodeReselectDone is set.
    if (!m_nodeReselectDone && remainingTime(*this) >= std::chrono::seconds(1))
        Q_EMIT planTimeAvailable();
    // Only a tunnel that a helper carries and that is not up gets this push. It is spawned, so
    // makeCurrent does not wait for it.
    if (uidChanged) {
        if (const auto vpn = tunnel(); vpn && vpn->carriedByHelper() && !vpn->isTunnelUp())
            toolkit::spawn(vpn->pushToken(std::nullopt));
    }
    if (m_user && (accessLookedUp || uidChanged))
        Q_EMIT checkinDue();
}

// Changes one field in place, so none of makeCurrent's comparisons run. The record is published
// again to keep the published user in step with m_user.
void UserModel::setDeviceCount(int count)
{
    if (!m_user)
        return;
    m_user->deviceCount = count;
    publishCurrentUser(m_user, this);
    notifyListeners();
}

// Unlike setDeviceCount this does not notify listeners; a caller that needs them told must do so
// itself. Without a user the counts are dropped.
void UserModel::setCheckinCounts(int checkedIn, int limit)
{
    if (!m_user)
        return;
    m_user->checkedInCount = checkedIn;
    m_user->checkInLimit = limit;
    publishCurrentUser(m_user, this);
}

void UserModel::setPlanAccess(AccessRecord access)
{
    if (!m_user)
        return;
    m_user->planAccess = std::move(access);
    publishCurrentUser(m_user, this);
}

void UserModel::onUserTypeChanged(const QString &type)
{
    // The node list, the menus and the content all depend on the user type.
    if (const auto api = ApiClient::shared())
        api->markFetched(QStringLiteral("node_list"), {.clear = true});
    Q_EMIT userTypeChanged(type);
    setUserProperty(QStringLiteral("user_type"), type);
    addLogContext({{QStringLiteral("user_type"), type}});
}

QCoro::Task<void> UserModel::saveUser(UserRecord record)
{
    try {
        co_await writeSecure(kUserKey, QString::fromStdString(userToJson(record).dump()));
    } catch (...) {
        // The record in memory stays current.
    }
}

// Const because the getters call it; it fills the flags on first use. While no store is registered
// it returns without marking them loaded, so both read false and the next call tries again.
void UserModel::loadFlags() const
{
    if (m_flagsLoaded)
        return;
    const auto store = keyValueStore();
    if (!store)
        return;
    m_flagsLoaded = true;
    m_isNewUser = store->getBool(QLatin1String(kIsNewUserKey)).value_or(false);
    m_userNeverPurchased = store->getBool(QLatin1String(kNeverPurchasedKey)).value_or(false);
}

bool UserModel::isNewUser() const
{
    loadFlags();
    return m_isNewUser;
}

bool UserModel::userNeverPurchased() const
{
    loadFlags();
    return m_userNeverPurchased;
}

// Loading comes first because setFlag marks both flags as loaded. Without it, the other flag would
// never be read from the store.
void UserModel::setIsNewUser(bool value)
{
    loadFlags();
    setFlag(m_isNewUser, kIsNewUserKey, value);
}

void UserModel::setUserNeverPurchased(bool value)
{
    loadFlags();
    setFlag(m_userNeverPurchased, kNeverPurchasedKey, value);
}

void UserModel::setFlag(bool &field, const char *key, bool value)
{
    const QString typeBefore = userTypeOf(*this);
    field = value;
    // From here the field is what counts, even when the preferences were not there yet.
    m_flagsLoaded = true;
    const QString typeAfter = userTypeOf(*this);
    // The stored flag follows only a change the user type shows.
    if (typeAfter == typeBefore)
        return;
    onUserTypeChanged(typeAfter);
    const auto store = keyValueStore();
    if (!store)
        return;
    // False is stored by removing the key, which loadFlags reads back as false.
    if (value)
        toolkit::spawn(store->setBool(QLatin1String(key), true));
    else
        toolkit::spawn(store->remove(QLatin1String(key)));
}

QDateTime UserModel::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTime();
}

QCoro::Task<void> UserModel::refreshUserStatus(RefreshUserOptions options)
{
    QPointer self(this);
    const QDateTime start = now();
    // With a maxAge of 60000 ms and a last refresh started at 12:00:00, a call at 12:00:59 returns
    // here and one at 12:01:00 goes on. A skipped call runs neither onDone nor onError.
    if (options.maxAge && m_lastStatusRefresh &&
        m_lastStatusRefresh->addMSecs(options.maxAge->count()) > start)
        co_return;
    // The token is fixed before the first wait, so overtaken can compare it with whatever is
    // current when the reply arrives.
    const QString token = options.token.value_or(m_user ? m_user->token : QString());
    const quint64 clearsBefore = m_clearCount;
    // Asked with the current sign-in's token, which a sign-out or another sign-in took away
    // meanwhile: the reply is about a past sign-in.
    const auto overtaken = [this, &options, &token, clearsBefore]() {
        // A token passed in by the caller is never overtaken: it usually belongs to a sign-in that
        // is only now becoming current, so it differs from m_user by design.
        return !options.token &&
               (m_clearCount != clearsBefore || !m_user || m_user->token != token);
    };
    std::exception_ptr failure;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        UserRecord record = co_await fetchUser(*api, token, options.withDevices, options.node,
                                               options.timeout, options.reportUse);
        if (!self)
            co_return;
        if (overtaken()) {
            // Installed, it would bring the past sign-in back; its caller still hears.
            debugLog(QStringLiteral(
                "A user status refresh ended after the user changed; its reply is not installed"));
            if (options.onDone) {
                if (options.doneValue)
                    options.onDone(*options.doneValue);
                else
                    options.onDone(record);
            }
        } else {
            // The flags are set before the record, because makeCurrent derives the user type from
            // them and can then announce "new" directly.
            if (options.markNewUser) {
                setIsNewUser(true);
                setUserNeverPurchased(true);
            }
            makeCurrent(record);
            co_await saveUser(std::move(record));
            if (!self)
                co_return;
            // The start time is kept, not the end, so the age counts from when the service was
            // asked. A failed refresh leaves it unchanged and the next call is not held back.
            m_lastStatusRefresh = start;
            if (options.withDevices)
                m_lastDevicesRefresh = start;
            // Spawned so that the caller's onDone does not wait for the tunnel to go down.
            if (isPlanUsedUpReason(dataText(m_user, "reason")))
                toolkit::spawn(stopTunnel());
            if (options.onDone) {
                // A doneValue set by the caller takes the place of the record. Otherwise m_user is
                // passed, which also has the counts and the access that makeCurrent carried over.
                if (options.doneValue)
                    options.onDone(*options.doneValue);
                else if (m_user)
                    options.onDone(*m_user);
            }
        }
    } catch (...) {
        // An exception thrown by onDone lands here as well and is handled like a failed request.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared before listeners or error handlers run, so that they find the model idle.
    m_busy = false;
    if (!failure) {
        notifyListeners();
        co_return;
    }
    // A refusal of a token nobody holds any more is no revoked sign-in of whoever is signed
    // in now: it goes to the caller as it is.
    if (!token.isEmpty() && overtaken()) {
        debugLog(QStringLiteral("A user status refresh failed after the user changed; its error "
                                "goes to the caller only"));
        if (options.onError)
            options.onError(failure);
        notifyListeners();
        co_return;
    }
    handleUserModelError(*this, failure, options.onError, true, options.checkRevoked);
}

// Does nothing until the API host is ready. Token, token id and the administrator's record are
// read first, since makeCurrent then removes the user they come from.
QCoro::Task<void> UserModel::signOut(SignOutOptions options)
{
    QPointer self(this);
    const auto api = ApiClient::shared();
    if (!api || !api->hostReady())
        co_return;
    QString tokenId;
    if (m_user) {
        const auto tokenMap = m_user->data.find("token");
        if (tokenMap != m_user->data.end())
            tokenId = toolkit::memberText(*tokenMap, "id");
    }
    const QString token = m_user ? m_user->token : QString();
    std::optional<UserRecord> kept;
    if (userHasRole(*this, QStringLiteral("admin"))) {
        // An administrator's stored record loses only its reply data: the next start then
        // restores no user but remembers the roles, so that a saved API host survives it.
        Json stored = userToJson(*m_user);
        stored.erase("data");
        kept = userFromStoredJson(stored);
    }
    // The user goes before the first wait, so nothing that runs in between still sees the sign-in,
    // and a refresh under way counts as overtaken.
    makeCurrent(std::nullopt);
    m_pointsHistory.clear();
    if (kept) {
        m_rememberedRoles = kept->roles;
        co_await saveUser(std::move(*kept));
    } else {
        try {
            co_await writeSecure(kUserKey, std::nullopt);
        } catch (...) {
            // The sign-out goes on; the next start finds the record and refreshes it.
        }
    }
    if (!self)
        co_return;
    std::optional<QCoro::Task<void>> tunnelStop;
    // A QCoro task starts running when it is created, so the stop is under way before signedOut
    // goes out; it is awaited only further down.
    if (const auto vpn = tunnel(); vpn && vpn->isTunnelUp())
        tunnelStop.emplace(stopTunnel());
    Q_EMIT signedOut();
    if (!options.localOnly && !tokenId.isEmpty()) {
        // The service forgets this device's token; whatever it answers, nobody is signed in.
        toolkit::spawn(usermodelReleaseSignedOutToken(token, tokenId));
    }
    // A tunnel that fails to stop must not keep the sign-out from finishing, so the error is
    // swallowed and onDone still runs.
    if (tunnelStop) {
        try {
            co_await std::move(*tunnelStop);
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    if (options.onDone)
        options.onDone();
    notifyListeners();
}

// Guarded by m_busy: a call while another operation holds it returns without any callback. Both
// the success and the failure path release it, and if the model is gone there is nothing to
// release.
QCoro::Task<void> UserModel::unbindDevice(QString tokenId, UnbindDeviceOptions options)
{
    if (m_busy)
        co_return;
    QPointer self(this);
    m_busy = true;
    const QString token = options.token.value_or(m_user ? m_user->token : QString());
    std::exception_ptr failure;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        UserRecord record = co_await requestTokenDelete(*api, token, tokenId);
        if (!self)
            co_return;
        // After a sign-out the returned record belongs to nobody.
        if (isSignedIn(*this)) {
            makeCurrent(record);
            co_await saveUser(record);
            if (!self)
                co_return;
        }
        if (options.onDone)
            options.onDone(record);
        m_busy = false;
        notifyListeners();
    } catch (...) {
        failure = std::current_exception();
    }
    // Failures are handled after the try block, and only while the model exists, because
    // handleUserModelError needs it.
    if (!failure || !self)
        co_return;
    m_busy = false;
    handleUserModelError(*this, failure, options.onError);
}

bool isSignedIn(const UserModel &model)
{
    return isSignedIn(model.user());
}

// Signed-out users are answered here before isNewUser and userNeverPurchased are called, so their
// type needs no stored flags.
QString userTypeOf(const UserModel &model)
{
    if (!isSignedIn(model))
        return model.user() ? QStringLiteral("guest") : QStringLiteral("anonymous");
    return userTypeFor(model.user(), model.isNewUser(), model.userNeverPurchased());
}

bool userHasRole(const UserModel &model, const QString &role)
{
    return model.user() && model.user()->roles.contains(role);
}

// Never negative, and anything under a second is 0: 999 ms left gives 0, while 1500 ms gives 1500.
// No user, no end time or an invalid one also gives 0.
std::chrono::milliseconds remainingTime(const UserModel &model)
{
    const auto &user = model.user();
    if (!user || !user->endTime || !user->endTime->isValid())
        return std::chrono::milliseconds(0);
    const qint64 left = QDateTime::currentDateTime().msecsTo(*user->endTime);
    return std::chrono::milliseconds(left < 1000 ? 0 : left);
}

// Makes the file-local stopTunnel available to other callers.
QCoro::Task<void> stopAccountTunnel()
{
    return stopTunnel();
}

// The optional parameters are sent only when asked for; a false flag is left out, not sent as
// false. Throws UserModelError when userFromReply refuses the reply.
QCoro::Task<UserRecord> fetchUser(ApiClient &api, QString token, bool withDevices,
                                  std::optional<QString> node,
                                  std::optional<std::chrono::milliseconds> timeout, bool reportUse)
{
    Json params = {{"token", token.toStdString()}};
    if (withDevices)
        params["devices"] = true;
    if (reportUse)
        params["used"] = true;
    if (node)
        params["node"] = node->toStdString();
    ApiRequestOptions request;
    request.params = std::move(params);
    request.timeout = timeout;
    Json data = co_await callEndpoint(api, endpoints::kUserGet, std::move(request));
    co_return userFromReply(std::move(data), token);
}

// Does not check the reply's status as fetchUser does. A reply that is not an object is read as an
// empty one, so the caller still gets a record.
QCoro::Task<UserRecord> requestTokenDelete(ApiClient &api, QString token, QString tokenId)
{
    ApiRequestOptions request;
    request.params = Json{{"token", token.toStdString()}, {"tid", tokenId.toStdString()}};
    Json data = co_await callEndpoint(api, endpoints::kTokenDelete, std::move(request));
    co_return userFromJson(data.is_object() ? data : Json::object());
}

namespace {

// Tries three routes in order. With nobody signed in only onError hears of it; a registered action
// gets the message and onError is not called; otherwise the model found through the navigator's
// context handles it.
void handleRevokedSignInOfAccount(const QString &message,
                                  const std::function<void(const QString &)> &onError)
{
    if (!isSignedIn(currentUser())) {
        if (onError)
            onError(message);
        return;
    }
    if (revokedSignInAction()) {
        revokedSignInAction()(message);
        return;
    }
    // Held in a QPointer because the widget can be destroyed while the handling still refers to
    // it.
    QPointer<const QWidget> context(navigatorKey().currentContext());
    UserModel *users = contextUsable(context) ? toolkit::readModel<UserModel>(context) : nullptr;
    if (!users)
        return;
    const auto error = std::make_exception_ptr(UserModelError(message));
    handleRevokedSignIn(*users, context, error, [onError, message](std::exception_ptr) {
        if (onError)
            onError(message);
    });
}

} // namespace

// Setting an empty function brings back the default route through the navigator's context.
void setRevokedSignInAction(std::function<void(const QString &message)> action)
{
    revokedSignInAction() = std::move(action);
}

// The change itself is already applied, so a refresh that fails settles it just as one that
// succeeds does; the error is not passed on.
QCoro::Task<void> refreshUserAfterAppliedChange(UserModel &users, std::function<void()> onSettled)
{
    RefreshUserOptions refresh;
    refresh.onDone = [onSettled](const RefreshDoneValue &) {
        if (onSettled)
            onSettled();
    };
    refresh.onError = [onSettled](std::exception_ptr) {
        if (onSettled)
            onSettled();
    };
    co_await users.refreshUserStatus(std::move(refresh));
}

} // namespace corvalen::app
