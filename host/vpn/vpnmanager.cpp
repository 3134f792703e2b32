/*
 * Runs a packet tunnel through the platform's saved VPN profiles and remembers the settings it
 * starts with. The setters store their values under one lock, then try to pass them to a running
 * tunnel as a provider message; a later start() turns the stored values into start options. Work
 * on the profile goes through reload(), which finds it by server address. The connected flag,
 * refreshed by access() and by status announcements, decides whether messages are sent. Version,
 * property and device calls go to the core library.
 */
#include "host/vpn/vpnmanager.h"

#include <cstdio>

#include <QCoreApplication>

#include "host/vpn/corelibrary.h"
#include "platform/tunnel/tunnelpreferences.h"
#include "platform/tunnel/tunnelstatuscenter.h"

namespace corvalen::host {

using platform::TunnelManagerPtr;
using platform::TunnelStatus;

namespace {

const QString kAccess = QStringLiteral("access");
const QString kStart = QStringLiteral("start");

bool mayCreate(const QString &command)
{
    return command == kAccess || command == kStart;
}

// The JSON library adds the quotes and escapes, so a quote inside a value cannot end the string
// early in the hand-built message.
std::string jsonText(const QString &text)
{
    return nlohmann::ordered_json(text.toStdString()).dump();
}

} // namespace

VPNManager::VPNManager(std::shared_ptr<platform::TunnelPreferences> preferences,
                       std::shared_ptr<CoreLibrary> core, QString bundleIdentifier)
    : m_preferences(std::move(preferences))
    , m_core(std::move(core))
    , m_bundleIdentifier(std::move(bundleIdentifier))
{
    // The context's thread decides where status announcements are handled. Qt lets only the owning
    // thread move a QObject, which holds here because this constructor has just created it;
    // without an application object it stays on the constructing thread.
    if (QCoreApplication::instance())
        m_observerContext.moveToThread(QCoreApplication::instance()->thread());
}

// m_observerContext is declared last and so is destroyed first; Qt then drops the status
// connection while the members its handler uses still exist.
VPNManager::~VPNManager() = default;

VPNManager::Text VPNManager::value(Field field) const
{
    std::lock_guard guard(m_lock);
    // The enum value is the array index, from 0 for tlsMode to 19 for deviceOsVersion, so a new
    // field needs a larger kFieldCount too.
    return m_values[static_cast<size_t>(field)];
}

void VPNManager::setValue(Field field, Text value)
{
    std::lock_guard guard(m_lock);
    m_values[static_cast<size_t>(field)] = std::move(value);
}

VPNManager::Text VPNManager::getTunnelVersion()
{
    return m_core->tunnelVersion();
}

VPNManager::Text VPNManager::tunnelProperty(Text key)
{
    return m_core->tunnelProperty(key.value_or(QString()));
}

void VPNManager::tunnelInit(Text deviceApp, Text deviceName, Text deviceBrand, Text deviceModel,
                            Text deviceOsVersion)
{
    {
        // All five values change under one hold of the lock, so a start() that copies the array
        // gets either the old set or the new one.
        std::lock_guard guard(m_lock);
        m_values[size_t(Field::deviceApp)] = deviceApp;
        m_values[size_t(Field::deviceName)] = deviceName;
        m_values[size_t(Field::deviceBrand)] = deviceBrand;
        m_values[size_t(Field::deviceModel)] = deviceModel;
        m_values[size_t(Field::deviceOsVersion)] = deviceOsVersion;
    }
    m_core->tunnelInit(deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion);
}

void VPNManager::statusChangeObserverInit()
{
    // Both access() and a successful profile save ask for the observer; without call_once a second
    // connection would handle every announcement twice.
    std::call_once(m_observerOnce, [this]() {
        // Never removed: the announcements keep this manager's flag for the process.
        QObject::connect(m_preferences->statusCenter(),
                         &platform::TunnelStatusCenter::statusDidChange, &m_observerContext,
                         [this](const TunnelManagerPtr &manager) { onStatusChange(manager); });
        m_observerInstalled = true;
    });
}

void VPNManager::onStatusChange(const TunnelManagerPtr &manager)
{
    const auto protocol = manager->protocolConfiguration();
    if (!protocol || protocol->serverAddress != kServerAddress)
        return;
    // Any status but Connected counts as off. On a change from on to off the lookup runs as
    // "access", so it may also enable or create the profile.
    const bool nowConnected = manager->connection()->status() == TunnelStatus::Connected;
    // The configuration may have been disabled or removed meanwhile: look it up again.
    if (!nowConnected && m_connected.load())
        access([](std::optional<QString>) {});
    m_connected = nowConnected;
}

void VPNManager::reload(const QString &command, Handler handler)
{
    // The handler may get an error, a profile, both or neither: a failed save passes the profile
    // along with its error, so callers must test the error first.
    m_preferences->loadAll([this, command, handler = std::move(handler)](
                               QList<TunnelManagerPtr> managers, std::optional<QString> error) {
        if (error) {
            handler(nullptr, error);
            return;
        }
        TunnelManagerPtr found;
        for (const auto &manager : managers) {
            const auto protocol = manager->protocolConfiguration();
            if (!protocol || protocol->serverAddress.isEmpty())
                continue;
            // The first match wins; later profiles with the same address are left alone.
            if (protocol->serverAddress == kServerAddress) {
                found = manager;
                break;
            }
        }
        if (found && found->isEnabled()) {
            handler(found, std::nullopt);
            return;
        }
        // A command that may not enable or create the profile has none to act on: it is
        // answered at once with no profile (its values wait for the start), not left to
        // the channel's timeout.
        if (found) {
            if (!mayCreate(command)) {
                handler(nullptr, std::nullopt);
                return;
            }
            found->setEnabled(true);
            m_preferences->save(found, [found, handler](std::optional<QString> saveError) {
                handler(found, saveError);
            });
            return;
        }
        if (!mayCreate(command)) {
            std::fprintf(stderr, "[vpn] reload init Error Domain=%s Code=0 \"(null)\"\n",
                         qPrintable(m_bundleIdentifier));
            std::fflush(stderr);
            handler(nullptr, std::nullopt);
            return;
        }
        createProfile(command, handler);
    });
}

void VPNManager::createProfile(const QString &command, Handler handler)
{
    TunnelManagerPtr manager = m_preferences->createManager();
    platform::TunnelProtocol protocol;
    // This address is the mark that reload() and onStatusChange() look for; a profile saved
    // without it would not be found again, and the next start would create another.
    protocol.serverAddress = kServerAddress;
    protocol.disconnectOnSleep = false;
    manager->setProtocolConfiguration(protocol);
    manager->setEnabled(true);
    manager->setLocalizedDescription(QStringLiteral("Corvalen"));
    m_preferences->save(manager, [this, command, manager, handler](std::optional<QString> error) {
        // The first successful save without an observer installs one. A "start" then goes back
        // through reload(), which cannot loop: the installed flag is set by then, so another pass
        // through here would end in the handler.
        if (!error && !m_observerInstalled.load()) {
            const bool isStart = command == kStart;
            statusChangeObserverInit();
            if (isStart) {
                // The second run finds the saved configuration with its live connection.
                reload(command, handler);
                return;
            }
            handler(manager, std::nullopt);
            return;
        }
        if (!error)
            statusChangeObserverInit();
        handler(manager, error);
    });
}

void VPNManager::access(Completion completion)
{
    reload(kAccess,
           [this, completion](const TunnelManagerPtr &manager, std::optional<QString> error) {
               if (error) {
                   completion(error);
                   return;
               }
               // The observer comes first, then the status read: a change between the two is still
               // announced, whereas the opposite order could miss it.
               statusChangeObserverInit();
               m_connected = manager->connection()->status() == TunnelStatus::Connected;
               completion(std::nullopt);
           });
}

// For the command "setforce" with state "1" the result is {"cmd": "setforce", "state":"1"}, with a
// space after the first colon and after each comma but none after the later colons. An absent
// value is sent as an empty text.
QByteArray VPNManager::providerMessage(const QString &command,
                                       const std::vector<std::pair<QString, Text>> &members)
{
    // Hand-spaced on purpose: the extension matches this exact layout.
    std::string text = "{\"cmd\": " + jsonText(command);
    for (const auto &[key, value] : members)
        text += ", " + jsonText(key) + ":" + jsonText(value.value_or(QString()));
    text += "}";
    return QByteArray::fromStdString(text);
}

void VPNManager::sendProviderMessage(const QString &command,
                                     std::vector<std::pair<QString, Text>> members,
                                     Completion completion)
{
    reload(command, [this, command, members = std::move(members),
                     completion](const TunnelManagerPtr &manager, std::optional<QString> error) {
        if (error) {
            completion(error);
            return;
        }
        // No profile, or not connected: the values reach the extension as start options.
        if (!manager || !m_connected.load()) {
            completion(std::nullopt);
            return;
        }
        // Any reply from the extension ends the call without an error, and its bytes are ignored.
        manager->connection()->sendProviderMessage(
            providerMessage(command, members),
            [completion](const QByteArray &) { completion(std::nullopt); });
    });
}

void VPNManager::setHive(Text ip, Text port, Text hive, Text dnsProtocol, Text uploadSpeedLimit,
                         Text downloadSpeedLimit, Text ipv6Enable, Completion completion)
{
    {
        // Stored before anything is sent, absent values included: a null erases what an earlier
        // call left, and start() later fills in its default, for example "tls" for dnsProtocol.
        std::lock_guard guard(m_lock);
        m_values[size_t(Field::ip)] = ip;
        m_values[size_t(Field::port)] = port;
        m_values[size_t(Field::hive)] = hive;
        m_values[size_t(Field::dnsProtocol)] = dnsProtocol;
        m_values[size_t(Field::uploadSpeedLimit)] = uploadSpeedLimit;
        m_values[size_t(Field::downloadSpeedLimit)] = downloadSpeedLimit;
        m_values[size_t(Field::ipv6Enable)] = ipv6Enable;
    }
    sendProviderMessage(QStringLiteral("sethive"),
                        {{QStringLiteral("ip"), ip},
                         {QStringLiteral("port"), port},
                         {QStringLiteral("hive"), hive},
                         {QStringLiteral("dnsProtocol"), dnsProtocol},
                         {QStringLiteral("uploadSpeedLimit"), uploadSpeedLimit},
                         {QStringLiteral("downloadSpeedLimit"), downloadSpeedLimit},
                         {QStringLiteral("ipv6Enable"), ipv6Enable}},
                        std::move(completion));
}

void VPNManager::setToken(Text app, Text uid, Text token, Text device, Text version,
                          Completion completion)
{
    {
        std::lock_guard guard(m_lock);
        m_values[size_t(Field::app)] = app;
        m_values[size_t(Field::uid)] = uid;
        m_values[size_t(Field::token)] = token;
        m_values[size_t(Field::device)] = device;
        m_values[size_t(Field::version)] = version;
    }
    sendProviderMessage(QStringLiteral("settoken"),
                        {{QStringLiteral("app"), app},
                         {QStringLiteral("uid"), uid},
                         {QStringLiteral("token"), token},
                         {QStringLiteral("device"), device},
                         {QStringLiteral("version"), version}},
                        std::move(completion));
}

void VPNManager::setForce(Text state, Completion completion)
{
    // The message calls this value "state", while start() passes the same field as the option
    // "force".
    setValue(Field::state, state);
    sendProviderMessage(QStringLiteral("setforce"), {{QStringLiteral("state"), state}},
                        std::move(completion));
}

void VPNManager::setRule(Text rules, Completion completion)
{
    setValue(Field::rules, rules);
    sendProviderMessage(QStringLiteral("setrule"), {{QStringLiteral("rules"), rules}},
                        std::move(completion));
}

void VPNManager::start(Text tlsMode, Completion completion)
{
    std::array<Text, kFieldCount> v;
    {
        std::lock_guard guard(m_lock);
        // These nine have no default. If one is absent, the call ends here with no error and no
        // profile is looked up or created. An empty text counts as present.
        for (Field required : {Field::app, Field::token, Field::uid, Field::device, Field::version,
                               Field::ip, Field::hive, Field::port, Field::state}) {
            if (!m_values[size_t(required)]) {
                completion(std::nullopt);
                return;
            }
        }
        // Without a mode in this call the stored one stays, and the "0" below applies only if
        // there is none.
        if (tlsMode)
            m_values[size_t(Field::tlsMode)] = tlsMode;
        // Defaults go into the stored values, not just the copy, so value() shows them after a
        // start: an unset uploadSpeedLimit reads "6400" from then on, until a setter replaces it.
        const auto fill = [this](Field field, const char *fallback) {
            if (!m_values[size_t(field)])
                m_values[size_t(field)] = QString::fromLatin1(fallback);
        };
        fill(Field::tlsMode, "0");
        fill(Field::dnsProtocol, "tls");
        fill(Field::uploadSpeedLimit, "6400");
        fill(Field::downloadSpeedLimit, "0");
        fill(Field::ipv6Enable, "off");
        // The options are built from this copy, since the profile lookup may finish after another
        // setter has changed the stored values.
        v = m_values;
    }
    reload(kStart, [v, completion](const TunnelManagerPtr &manager, std::optional<QString> error) {
        if (error) {
            completion(error);
            return;
        }
        // An unset field becomes an empty text, except rules, which falls back to ".*".
        const auto at = [&v](Field f) { return v[size_t(f)].value_or(QString()); };
        QMap<QString, QString> options{
            {QStringLiteral("app"), at(Field::app)},
            {QStringLiteral("ip"), at(Field::ip)},
            {QStringLiteral("port"), at(Field::port)},
            {QStringLiteral("hive"), at(Field::hive)},
            {QStringLiteral("dnsProtocol"), at(Field::dnsProtocol)},
            {QStringLiteral("uploadSpeedLimit"), at(Field::uploadSpeedLimit)},
            {QStringLiteral("downloadSpeedLimit"), at(Field::downloadSpeedLimit)},
            {QStringLiteral("ipv6Enable"), at(Field::ipv6Enable)},
            {QStringLiteral("uid"), at(Field::uid)},
            {QStringLiteral("token"), at(Field::token)},
            {QStringLiteral("device"), at(Field::device)},
            {QStringLiteral("version"), at(Field::version)},
            {QStringLiteral("force"), at(Field::state)},
            {QStringLiteral("rules"), v[size_t(Field::rules)].value_or(QStringLiteral(".*"))},
            {QStringLiteral("deviceApp"), at(Field::deviceApp)},
            {QStringLiteral("deviceName"), at(Field::deviceName)},
            {QStringLiteral("deviceBrand"), at(Field::deviceBrand)},
            {QStringLiteral("deviceModel"), at(Field::deviceModel)},
            {QStringLiteral("deviceOsVersion"), at(Field::deviceOsVersion)},
        };
        // A tunnel in any other state gets its options without tlsMode.
        if (manager->connection()->status() == TunnelStatus::Disconnected)
            options.insert(QStringLiteral("tlsMode"), at(Field::tlsMode));
        completion(manager->connection()->startTunnel(options));
    });
}

void VPNManager::status(std::function<void(bool)> completion)
{
    // The flag is false until access() or a status announcement has set it; no profile is looked
    // up here.
    completion(m_connected.load());
}

void VPNManager::stop(Completion completion)
{
    // For "stop", reload() neither enables nor creates a profile, so a missing or disabled one
    // gives a null manager and the call just completes. The connected flag is left alone here; the
    // status announcement changes it.
    reload(QStringLiteral("stop"),
           [completion](const TunnelManagerPtr &manager, std::optional<QString> error) {
               if (error) {
                   completion(error);
                   return;
               }
               // No usable profile: no tunnel of ours to stop.
               if (manager)
                   manager->connection()->stopTunnel();
               completion(std::nullopt);
           });
}

} // namespace corvalen::host
