#pragma once

#include <mutex>
#include <optional>

#include <QLibrary>
#include <QString>

namespace corvalen::host {

// The tunnel core library inside the host process, loaded from the bundle on first use.
// Its texts are copied; the host never frees them. Thread-safe to call; a library that
// cannot be loaded (or lacks a function) makes that call do nothing and give nothing.
class CoreLibrary final {
public:
    explicit CoreLibrary(QString path);
    ~CoreLibrary();
    Q_DISABLE_COPY_MOVE(CoreLibrary)

    const QString &path() const { return m_path; }

    // An absent text is passed as a null pointer.
    void tunnelInit(const std::optional<QString> &deviceApp,
                    const std::optional<QString> &deviceName,
                    const std::optional<QString> &deviceBrand,
                    const std::optional<QString> &deviceModel,
                    const std::optional<QString> &deviceOsVersion);
    std::optional<QString> tunnelProperty(const QString &key);
    std::optional<QString> tunnelVersion();

private:
    using InitFn = void (*)(const char *, const char *, const char *, const char *, const char *);
    using PropertyFn = const char *(*)(const char *);
    using VersionFn = const char *(*)();

    void load();

    const QString m_path;
    std::once_flag m_loaded;
    QLibrary m_library;
    InitFn m_init = nullptr;
    PropertyFn m_property = nullptr;
    VersionFn m_version = nullptr;
};

} // namespace corvalen::host
