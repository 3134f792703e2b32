/*
 * Turns each helper method into a named message with a JSON array of arguments, and unpacks the
 * reply array into the caller's callback. Methods that take texts and return no data share call();
 * the others build or decode their own arrays. Replies are read defensively, so a missing or
 * wrongly typed text becomes an empty one.
 */
#include "host/helper/helperproxy.h"

#include "platform/privileged/privilegedconnection.h"

namespace corvalen::host {

namespace {

QString textAt(const nlohmann::json &reply, size_t index)
{
    // The size is checked before indexing, because reading past the end of a constant JSON array
    // is undefined. A null reply has size zero and also ends here.
    if (reply.size() <= index || !reply[index].is_string())
        return {};
    return QString::fromStdString(reply[index].get<std::string>());
}

nlohmann::json texts(std::initializer_list<QString> values)
{
    // Made an array explicitly: a default JSON value is null, and an empty list would then be sent
    // as null instead of [].
    nlohmann::json args = nlohmann::json::array();
    for (const QString &value : values)
        args.push_back(value.toStdString());
    return args;
}

} // namespace

HelperProxy::HelperProxy(std::shared_ptr<platform::PrivilegedConnection> connection)
    : m_connection(std::move(connection))
{}

HelperProxy::~HelperProxy() = default;

// The reply's content is ignored, its arrival being the whole answer. An empty callback is
// accepted, for callers that need no notice.
void HelperProxy::call(const char *method, std::initializer_list<QString> values, Done reply)
{
    m_connection->send(QLatin1String(method), texts(values),
                       [reply = std::move(reply)](const nlohmann::json &) {
                           if (reply)
                               reply();
                       });
}

void HelperProxy::exitHelper()
{
    // Sent without a reply handler, so the caller gets no confirmation from this call.
    m_connection->send(QStringLiteral("exitHelper"), nlohmann::json::array());
}

void HelperProxy::getVersion(std::function<void(QString, QString)> reply)
{
    m_connection->send(
        QStringLiteral("getVersion"), nlohmann::json::array(),
        [reply = std::move(reply)](const nlohmann::json &r) { reply(textAt(r, 0), textAt(r, 1)); });
}

void HelperProxy::access(const QString &dylib, std::function<void(bool, QString, QString)> reply)
{
    m_connection->send(QStringLiteral("access"), texts({dylib}),
                       [reply = std::move(reply)](const nlohmann::json &r) {
                           // Anything but a JSON true in first place counts as a refusal,
                           // including an empty reply or the text "true". The tests run in this
                           // order so that the value is not read before its presence and type are
                           // known.
                           const bool ok = !r.empty() && r[0].is_boolean() && r[0].get<bool>();
                           reply(ok, textAt(r, 1), textAt(r, 2));
                       });
}

void HelperProxy::tunnelInit(const QString &dylib, const QString &deviceApp,
                             const QString &deviceName, const QString &deviceBrand,
                             const QString &deviceModel, const QString &deviceOsVersion, Done reply)
{
    // The order of the list is the order on the wire, so it has to match what the helper expects.
    call("tunnelInit", {dylib, deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion},
         std::move(reply));
}

void HelperProxy::getTunnelVersion(const QString &text, std::function<void(QString)> reply)
{
    m_connection->send(
        QStringLiteral("getTunnelVersion"), texts({text}),
        [reply = std::move(reply)](const nlohmann::json &r) { reply(textAt(r, 0)); });
}

void HelperProxy::iosOn(const QString &dylib, const QString &tlsMode, const QString &dnsMode,
                        bool useProxy, Done reply)
{
    nlohmann::json args = texts({dylib, tlsMode, dnsMode});
    // Added apart from the texts so that it travels as a JSON boolean, giving [dylib, tlsMode,
    // dnsMode, true].
    args.push_back(useProxy);
    m_connection->send(QStringLiteral("iosOn"), std::move(args),
                       [reply = std::move(reply)](const nlohmann::json &) { reply(); });
}

void HelperProxy::iosOff(const QString &dylib, Done reply)
{
    call("iosOff", {dylib}, std::move(reply));
}

void HelperProxy::setHive(const QString &dylib, const QString &ip, const QString &port,
                          const QString &hive, const QString &dnsProtocol,
                          const QString &uploadSpeedLimit, const QString &downloadSpeedLimit,
                          const QString &ipv6Enable, Done reply)
{
    // The port, the speed limits and the IPv6 setting are sent as texts, just as the caller wrote
    // them, with no check or conversion here.
    call("setHive",
         {dylib, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable},
         std::move(reply));
}

void HelperProxy::setToken(const QString &dylib, const QString &app, const QString &uid,
                           const QString &token, const QString &device, const QString &version,
                           Done reply)
{
    call("setToken", {dylib, app, uid, token, device, version}, std::move(reply));
}

void HelperProxy::setForce(const QString &dylib, const QString &state, Done reply)
{
    call("setForce", {dylib, state}, std::move(reply));
}

void HelperProxy::setRule(const QString &dylib, const QString &rules, Done reply)
{
    call("setRule", {dylib, rules}, std::move(reply));
}

void HelperProxy::inAppUpdate(const QString &installerPath, int package, qint32 processId,
                              std::function<void(std::optional<QString>)> reply)
{
    nlohmann::json args = texts({installerPath});
    // The process id goes as a JSON number after the path. The package descriptor is not part of
    // this array; it is handed to send() separately.
    args.push_back(processId);
    m_connection->send(
        QStringLiteral("inAppUpdate"), std::move(args),
        [reply = std::move(reply)](const nlohmann::json &r) {
            // An empty reply or a null first element means success, so this test has to come
            // before the text is read.
            if (r.empty() || r[0].is_null()) {
                reply(std::nullopt);
                return;
            }
            // A first element that is not text, or is an empty text, still means failure. Both [7]
            // and [""] become "Unknown error", so the caller always gets a message to show.
            const QString error = textAt(r, 0);
            reply(error.isEmpty() ? QStringLiteral("Unknown error") : error);
        },
        package);
}

} // namespace corvalen::host
