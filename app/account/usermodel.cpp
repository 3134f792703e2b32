#include "app/account/usermodel.h"

#include <stdexcept>

#include <QLocale>

#include "app/connection/vpnservice.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/securestore.h"
#include "app/plans/accessmodel.h"
#include "app/plans/storemodel.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/endpoints.h"
#include "app/shell/routes.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

const QString kUserKey = QStringLiteral("user");
const QString kNotTime = QStringLiteral("not time");
const QString kNotFlow = QStringLiteral("not flow");
constexpr char kIsNewUserKey[] = "isNewUser";
constexpr char kNeverPurchasedKey[] = "userNeverPurchased";

struct Published {
    std::optional<UserRecord> user;
    QPointer<const UserModel> by;
};

Published &published()
{
    static Published p;
    return p;
}

std::function<void(const QString &)> &revokedSignInAction()
{
    static std::function<void(const QString &)> action;
    return action;
}

std::function<void(const QString &)> &userTypeChangedHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

std::function<QCoro::Task<void>()> &tunnelStopHook()
{
    static std::function<QCoro::Task<void>()> hook;
    return hook;
}

QCoro::Task<void> stopTunnel()
{
    if (tunnelStopHook())
        co_await tunnelStopHook()();
}

// A member's text form: texts as they are, numbers and booleans as JSON writes them,
// null or missing as the empty text.
QString jsonText(const Json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

QString dataText(const std::optional<UserRecord> &user, const char *key)
{
    return user ? jsonText(user->data, key) : QString();
}

bool planUsedUp(const QString &reason)
{
    return reason == kNotTime || reason == kNotFlow;
}

std::shared_ptr<KeyValueStore> keyValueStore()
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

bool analyticsLacks(const QString &property)
{
    const auto analytics = toolkit::ServiceLocator::instance().maybeGet<AnalyticsService>();
    return !analytics || !analytics->userProperties().contains(property);
}

QString userTypeFor(const std::optional<UserRecord> &user, bool newUser, bool neverPurchased)
{
    if (!isSignedIn(user))
        return user ? QStringLiteral("guest") : QStringLiteral("anonymous");
    if (newUser)
        return QStringLiteral("new");
    QString type = user->type.isEmpty() ? QStringLiteral("free") : user->type;
    const QDateTime now = QDateTime::currentDateTime();
    const bool timeLeft = user->endTime && now.msecsTo(*user->endTime) >= 1000;
    if (planUsedUp(dataText(user, "reason")) || !timeLeft)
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
        throw std::runtime_error("");
    if (jsonText(data, "status") != QLatin1String("ok")) {
        const auto user = data.find("user");
        const QString uid = user == data.end() ? QString() : jsonText(*user, "uid");
        if (uid.isEmpty() || uid == QLatin1String("0"))
            throw std::runtime_error("invalid token");
        const QString reason = jsonText(data, "reason");
        if (!planUsedUp(reason))
            throw std::runtime_error(reason.toStdString());
    }
    const auto tokenMap = data.find("token");
    if (tokenMap == data.end() || !tokenMap->is_object())
        throw std::runtime_error("");
    if (jsonText(*tokenMap, "token").isEmpty())
        (*tokenMap)["token"] = sentToken.toStdString();
    return userFromJson(data);
}

ApiRequestOptions userRequest(const QString &token, bool devices, std::optional<std::chrono::milliseconds> timeLimit)
{
    Json params = {{"token", token.toStdString()}};
    if (devices)
        params["devices"] = true;
    ApiRequestOptions options;
    options.params = std::move(params);
    options.timeout = timeLimit;
    return options;
}

// The user request ("fetchUser"); raises as userFromReply does.
QCoro::Task<UserRecord> fetchUser(ApiClient &api, QString token, bool devices,
                                  std::optional<std::chrono::milliseconds> timeLimit)
{
    Json data = co_await callEndpoint(api, endpoints::kUserGet, userRequest(token, devices, timeLimit));
    co_return userFromReply(std::move(data), token);
}

// The message a failure carries of its own; empty when it has none.
QString ownMessage(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

QString byteSizeText(double bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 5) {
        bytes /= 1024.0;
        ++unit;
    }
    QString number = QString::number(bytes, 'f', unit == 0 ? 0 : 2);
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QCoro::Task<void> finishRestore(UserModel *model, toolkit::Completer<> done)
{
    co_await model->restoreUser();
    done.complete();
}

} // namespace

UserModel::UserModel(QObject *parent) : toolkit::Model(parent)
{
    toolkit::spawn(finishRestore(this, m_restoreDone));
}

UserModel::~UserModel()
{
    // A user no model holds any more is nobody's.
    if (published().by == this || !published().by)
        published() = {};
}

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

void UserModel::makeCurrent(std::optional<UserRecord> record)
{
    const std::optional<QString> uidBefore = m_user ? m_user->uid : std::nullopt;
    const std::optional<QString> uidAfter = record ? record->uid : std::nullopt;
    const bool uidChanged = uidBefore != uidAfter;
    const QString typeBefore = userTypeOf(*this);

    const bool planChanged = !m_user || !m_user->planAccess || !record || !record->oid
                             || record->oid != m_user->planAccess->oid;
    if (record && m_user) {
        if (!record->deviceCount)
            record->deviceCount = m_user->deviceCount;
        if (!planChanged)
            record->planAccess = m_user->planAccess;
        if (!record->checkedInCount)
            record->checkedInCount = m_user->checkedInCount;
        if (!record->checkInLimit)
            record->checkInLimit = m_user->checkInLimit;
    }
    if (planChanged && record && record->oid) {
        if (AccessModel *accesses = accessModel()) {
            record->planAccess = accesses->findAccess(*record->oid);
            if (typeBefore == QLatin1String("new"))
                setIsNewUser(false);
        }
    }

    m_user = std::move(record);
    published() = {m_user, this};

    const QString typeAfter = userTypeOf(*this);
    if (uidChanged || analyticsLacks(QStringLiteral("uid"))) {
        setUserId(uidAfter.value_or(QString()));
        addLogContext({{QStringLiteral("name"), m_user && m_user->name ? QVariant(*m_user->name) : QVariant()},
                       {QStringLiteral("uid"), uidAfter ? QVariant(*uidAfter) : QVariant()}});
    }
    if (typeAfter != typeBefore || analyticsLacks(QStringLiteral("user_type")))
        onUserTypeChanged(typeAfter);
}

void UserModel::setPlanAccess(AccessRecord access)
{
    if (!m_user)
        return;
    m_user->planAccess = std::move(access);
    published() = {m_user, this};
}

void UserModel::onUserTypeChanged(const QString &type)
{
    setUserProperty(QStringLiteral("user_type"), type);
    addLogContext({{QStringLiteral("user_type"), type}});
    if (userTypeChangedHook())
        userTypeChangedHook()(type);
}

QCoro::Task<void> UserModel::saveUser(UserRecord record)
{
    try {
        co_await writeSecure(kUserKey, QString::fromStdString(userToJson(record).dump()));
    } catch (...) {
        // The record in memory stays current.
    }
}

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
    if (value)
        toolkit::spawn(store->setBool(QLatin1String(key), true));
    else
        toolkit::spawn(store->remove(QLatin1String(key)));
}

QCoro::Task<void> UserModel::refreshUserStatus(RefreshUserOptions options)
{
    QPointer self(this);
    const QDateTime start = QDateTime::currentDateTime();
    if (options.maxAge && m_lastStatusRefresh && m_lastStatusRefresh->addMSecs(options.maxAge->count()) > start)
        co_return;
    std::exception_ptr failure;
    try {
        const auto api = ApiClient::shared();
        if (!api)
            throw std::runtime_error("");
        const QString token = m_user ? m_user->token : QString();
        UserRecord record = co_await fetchUser(*api, token, options.devices, options.timeLimit);
        if (!self)
            co_return;
        makeCurrent(record);
        co_await saveUser(std::move(record));
        if (!self)
            co_return;
        m_lastStatusRefresh = start;
        if (options.devices)
            m_lastDevicesRefresh = start;
        if (planUsedUp(dataText(m_user, "reason")))
            toolkit::spawn(stopTunnel());
        if (options.onSuccess && m_user)
            options.onSuccess(*m_user);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        notifyListeners();
        co_return;
    }
    QString message = ownMessage(failure);
    if (message.isEmpty()) {
        message = translate(QStringLiteral("unexpected_error"));
        failure = std::make_exception_ptr(std::runtime_error(message.toStdString()));
    }
    if (options.inspectMessage && isRevokedSignInMessage(message)) {
        const bool signedIn = isSignedIn(*this);
        // While nobody is signed in the refusal is an ordinary failure.
        handleRevokedSignIn(message, [onError = options.onError, failure](const QString &) {
            if (onError)
                onError(failure);
        });
        if (!signedIn)
            notifyListeners();
        co_return;
    }
    if (options.onError)
        options.onError(failure);
    notifyListeners();
}

QCoro::Task<void> UserModel::signOut(SignOutOptions options)
{
    QPointer self(this);
    const auto api = ApiClient::shared();
    if (!api || !api->hostReady())
        co_return;
    const QString token = m_user ? m_user->token : QString();
    if (userHasRole(*this, QStringLiteral("admin"))) {
        // An administrator's stored record keeps only the roles, so that a saved API host
        // survives the next start.
        UserRecord kept;
        kept.data = Json::object();
        kept.roles = m_user->roles;
        m_rememberedRoles = kept.roles;
        co_await saveUser(std::move(kept));
    } else {
        try {
            co_await writeSecure(kUserKey, std::nullopt);
        } catch (...) {
            // The sign-out goes on; the next start finds the record and refreshes it.
        }
    }
    if (!self)
        co_return;
    makeCurrent(std::nullopt);
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    if (vpn && vpn->isTunnelUp()) {
        co_await stopTunnel();
        if (!self)
            co_return;
    }
    if (AccessModel *accesses = accessModel())
        accesses->clear();
    if (StoreModel *store = storeModel())
        store->clear();
    if (!options.localOnly) {
        try {
            ApiRequestOptions request;
            request.params = Json{{"token", token.toStdString()}};
            co_await callEndpoint(*api, endpoints::kTokenDelete, std::move(request));
        } catch (...) {
            // The local sign-out stands whatever the service says.
        }
        if (!self)
            co_return;
    }
    if (options.onDone)
        options.onDone();
    notifyListeners();
}

void UserModel::setAccessModel(AccessModel *model)
{
    m_accessModel = model;
}

void UserModel::setStoreModel(StoreModel *model)
{
    m_storeModel = model;
}

AccessModel *UserModel::accessModel() const
{
    if (m_accessModel)
        return m_accessModel;
    return toolkit::readModel<AccessModel>(navigatorKey().currentContext());
}

StoreModel *UserModel::storeModel() const
{
    if (m_storeModel)
        return m_storeModel;
    return toolkit::readModel<StoreModel>(navigatorKey().currentContext());
}

bool isSignedIn(const std::optional<UserRecord> &u)
{
    if (!u)
        return false;
    if (!u->uid || u->uid->isEmpty() || *u->uid == QLatin1String("0") || !u->name || u->name->isEmpty()
        || u->token.isEmpty())
        return false;
    return dataText(u, "status") == QLatin1String("ok") || planUsedUp(dataText(u, "reason"));
}

bool isSignedIn(const UserModel &model)
{
    return isSignedIn(model.user());
}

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

std::chrono::milliseconds remainingTime(const UserModel &model)
{
    const auto &user = model.user();
    if (!user || !user->endTime || !user->endTime->isValid())
        return std::chrono::milliseconds(0);
    const qint64 left = QDateTime::currentDateTime().msecsTo(*user->endTime);
    return std::chrono::milliseconds(left < 1000 ? 0 : left);
}

QString dataLeftText(const UserModel &model)
{
    const auto &user = model.user();
    if (!user)
        return QStringLiteral("0 B");
    if (!user->flow)
        return QStringLiteral("∞");
    if (*user->flow <= 0)
        return QStringLiteral("0 B");
    return byteSizeText(*user->flow);
}

void setUserTypeChangedHook(std::function<void(const QString &newType)> hook)
{
    userTypeChangedHook() = std::move(hook);
}

void setTunnelStopHook(std::function<QCoro::Task<void>()> hook)
{
    tunnelStopHook() = std::move(hook);
}

const std::optional<UserRecord> &currentUser()
{
    return published().user;
}

QString currentUserToken()
{
    const auto &user = currentUser();
    return user ? user->token : QString();
}

bool isRevokedSignInMessage(const QString &message)
{
    return message == QLatin1String("invalid token") || message == QLatin1String("invalid user");
}

void handleRevokedSignIn(const QString &message, const std::function<void(const QString &)> &onError)
{
    if (!isSignedIn(currentUser())) {
        if (onError)
            onError(message);
        return;
    }
    if (revokedSignInAction())
        revokedSignInAction()(message);
}

void setRevokedSignInAction(std::function<void(const QString &message)> action)
{
    revokedSignInAction() = std::move(action);
}

} // namespace corvalen::app
