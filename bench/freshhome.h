#pragma once
// A fresh home folder for one run of the Corvalen executable: its own config, data, cache
// and runtime folders, and a settings file whose API host and outside IP services are a
// closed local port, so that nothing leaves the machine.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace corvalen::bench {

// The caller's environment with `home` as the home of every folder the app uses.
inline QProcessEnvironment freshEnvironment(const QString &home)
{
    QDir(home).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString settings = home + QStringLiteral("/settings.json");
    QFile f(settings);
    if (f.open(QIODevice::WriteOnly))
        f.write(R"({"api_hosts": ["http://127.0.0.1:9"], "pointer_pages": [],
                   "channel_default_hosts": {}, "ip_info_service": "http://127.0.0.1:9",
                   "public_ip_url": "http://127.0.0.1:9",
                   "ip_country_url": "http://127.0.0.1:9"})");
    env.insert(QStringLiteral("CORVALEN_SETTINGS"), settings);
    return env;
}

} // namespace corvalen::bench
