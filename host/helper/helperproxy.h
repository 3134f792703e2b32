/*
 * Declares the client side of the helper protocol, which sends its calls over one shared
 * privileged connection. Callers normally hold it as a CRVHelperProtocol, so they depend on
 * neither the connection nor the JSON format. Each method hands its message to the connection, and
 * the results come back later through the callback.
 */
#pragma once

#include <memory>

#include "host/helper/crvhelperprotocol.h"

namespace corvalen::platform {
// Declared forward so that users of this header do not pull in the connection's own header.
class PrivilegedConnection;
}

namespace corvalen::host {

// CRVHelperProtocol over a privileged connection: each method is one call frame named
// after it ("access", "setHive", ...) with its arguments in order.
class HelperProxy final : public CRVHelperProtocol {
public:
    explicit HelperProxy(std::shared_ptr<platform::PrivilegedConnection> connection);
    ~HelperProxy() override;
    HelperProxy(const HelperProxy &) = delete;
    HelperProxy &operator=(const HelperProxy &) = delete;

    void exitHelper() override;
    void getVersion(std::function<void(QString, QString)> reply) override;
    // The flag passed to `reply` is true just when the helper answered with a boolean true.
    void access(const QString &dylib, std::function<void(bool, QString, QString)> reply) override;
    void tunnelInit(const QString &dylib, const QString &deviceApp, const QString &deviceName,
                    const QString &deviceBrand, const QString &deviceModel,
                    const QString &deviceOsVersion, Done reply) override;
    void getTunnelVersion(const QString &text, std::function<void(QString)> reply) override;
    void iosOn(const QString &dylib, const QString &tlsMode, const QString &dnsMode, bool useProxy,
               Done reply) override;
    void iosOff(const QString &dylib, Done reply) override;
    void setHive(const QString &dylib, const QString &ip, const QString &port, const QString &hive,
                 const QString &dnsProtocol, const QString &uploadSpeedLimit,
                 const QString &downloadSpeedLimit, const QString &ipv6Enable, Done reply) override;
    void setToken(const QString &dylib, const QString &app, const QString &uid,
                  const QString &token, const QString &device, const QString &version,
                  Done reply) override;
    void setForce(const QString &dylib, const QString &state, Done reply) override;
    void setRule(const QString &dylib, const QString &rules, Done reply) override;
    // The callback gets nothing on success and a text that is not empty on failure.
    void inAppUpdate(const QString &installerPath, int package, qint32 processId,
                     std::function<void(std::optional<QString>)> reply) override;

private:
    // For methods whose arguments are texts and whose reply carries no data; `reply` may be empty.
    void call(const char *method, std::initializer_list<QString> texts, Done reply);

    // Shared ownership keeps the connection alive for as long as someone holds the proxy. The
    // pointer is constant, so reconnecting means making a new proxy.
    const std::shared_ptr<platform::PrivilegedConnection> m_connection;
};

} // namespace corvalen::host
