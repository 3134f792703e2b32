/*
 * Loads the tunnel core at the first call that needs it and forwards calls through three resolved
 * function pointers. Each public call runs load() first, then tests its own pointer, so a failed
 * load and a missing function end the same way: nothing is called.
 */
#include "host/vpn/corelibrary.h"

#include <cstdio>

namespace corvalen::host {

CoreLibrary::CoreLibrary(QString path)
    : m_path(std::move(path))
{}

// The core stays loaded for the process: the tunnel code may keep threads of its own.
CoreLibrary::~CoreLibrary() = default;

void CoreLibrary::load()
{
    // Threads arriving together wait here until the first has finished, so the pointers are set
    // before anyone reads them. A failed load counts as done and is not tried again.
    std::call_once(m_loaded, [this]() {
        m_library.setFileName(m_path);
        if (!m_library.load()) {
            std::fprintf(stdout, "[vpn] core library not loaded: %s\n",
                         qPrintable(m_library.errorString()));
            std::fflush(stdout);
            return;
        }
        // resolve() gives null for a missing name, so one absent function leaves the others
        // usable.
        m_init = reinterpret_cast<InitFn>(m_library.resolve("TunnelInit"));
        m_property = reinterpret_cast<PropertyFn>(m_library.resolve("TunnelProperty"));
        m_version = reinterpret_cast<VersionFn>(m_library.resolve("TunnelVersion"));
    });
}

void CoreLibrary::tunnelInit(const std::optional<QString> &deviceApp,
                             const std::optional<QString> &deviceName,
                             const std::optional<QString> &deviceBrand,
                             const std::optional<QString> &deviceModel,
                             const std::optional<QString> &deviceOsVersion)
{
    load();
    if (!m_init)
        return;
    const auto utf8 = [](const std::optional<QString> &s) {
        return s ? std::optional<QByteArray>(s->toUtf8()) : std::nullopt;
    };
    // These byte arrays own the texts that m_init gets pointers into, so they must stay alive
    // until it returns.
    const auto app = utf8(deviceApp), name = utf8(deviceName), brand = utf8(deviceBrand),
               model = utf8(deviceModel), os = utf8(deviceOsVersion);
    const auto ptr = [](const std::optional<QByteArray> &b) {
        return b ? b->constData() : nullptr;
    };
    m_init(ptr(app), ptr(name), ptr(brand), ptr(model), ptr(os));
}

std::optional<QString> CoreLibrary::tunnelProperty(const QString &key)
{
    load();
    if (!m_property)
        return std::nullopt;
    // The converted key lives only to the end of this statement, so its pointer is valid only
    // during the call.
    const char *value = m_property(key.toUtf8().constData());
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

std::optional<QString> CoreLibrary::tunnelVersion()
{
    load();
    if (!m_version)
        return std::nullopt;
    const char *value = m_version();
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

} // namespace corvalen::host
