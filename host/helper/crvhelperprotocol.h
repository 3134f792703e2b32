#pragma once

#include <functional>
#include <optional>

#include <QString>

namespace corvalen::host {

// What the privileged helper serves. Every tunnel method carries the core library's path
// first. Replies run at most once, on the connection's queue (never the main thread);
// a helper that does not answer never calls them.
class CRVHelperProtocol {
public:
    using Done = std::function<void()>;

    virtual ~CRVHelperProtocol() = default;

    virtual void exitHelper() = 0;
    virtual void getVersion(std::function<void(QString version, QString build)> reply) = 0;
    virtual void access(const QString &dylib,
                        std::function<void(bool ok, QString code, QString symbol)> reply) = 0;
    virtual void tunnelInit(const QString &dylib, const QString &deviceApp,
                            const QString &deviceName, const QString &deviceBrand,
                            const QString &deviceModel, const QString &deviceOsVersion,
                            Done reply) = 0;
    virtual void getTunnelVersion(const QString &text, std::function<void(QString)> reply) = 0;
    virtual void iosOn(const QString &dylib, const QString &tlsMode, const QString &dnsMode,
                       bool useProxy, Done reply) = 0;
    virtual void iosOff(const QString &dylib, Done reply) = 0;
    virtual void setHive(const QString &dylib, const QString &ip, const QString &port,
                         const QString &hive, const QString &dnsProtocol,
                         const QString &uploadSpeedLimit, const QString &downloadSpeedLimit,
                         const QString &ipv6Enable, Done reply) = 0;
    virtual void setToken(const QString &dylib, const QString &app, const QString &uid,
                          const QString &token, const QString &device, const QString &version,
                          Done reply) = 0;
    virtual void setForce(const QString &dylib, const QString &state, Done reply) = 0;
    virtual void setRule(const QString &dylib, const QString &rules, Done reply) = 0;
    // Nothing means installed; a text is the helper's error description. The package goes
    // as the open `package` descriptor (a duplicate is sent, the caller keeps its own): the
    // helper installs what it reads from it, so the file checked is the file installed.
    // The path is only its name.
    virtual void inAppUpdate(const QString &installerPath, int package, qint32 processId,
                             std::function<void(std::optional<QString> error)> reply) = 0;
};

} // namespace corvalen::host
