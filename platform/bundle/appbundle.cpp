/*
 * Derives the bundle's paths from one root folder, chosen when instance() first runs:
 * CORVALEN_BUNDLE_DIR if not empty, else the running executable's folder. The path getters only
 * join strings and do not check that the target exists, while hasPacketTunnel() looks at the disk
 * on each call. Info.json is read whenever the root is set, and info() then answers from memory.
 */
#include "platform/bundle/appbundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvalen::platform {

AppBundle &AppBundle::instance()
{
    static AppBundle bundle;
    return bundle;
}

AppBundle::AppBundle()
{
    QString root = qEnvironmentVariable("CORVALEN_BUNDLE_DIR");
    if (root.isEmpty()) {
        // The executable's resolved folder; works before QCoreApplication exists too.
        root = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        root = QFileInfo(root).absolutePath();
    }
    m_root = root;
    loadInfo();
}

void AppBundle::setRoot(const QString &dir)
{
    m_root = dir;
    loadInfo();
}

void AppBundle::loadInfo()
{
    // Cleared first, so that a new root without a readable Info.json does not keep the previous
    // root's values. Text that is not a JSON object also ends as an empty map.
    m_info.clear();
    QFile file(m_root + QStringLiteral("/Info.json"));
    if (file.open(QIODevice::ReadOnly))
        m_info = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

QString AppBundle::frameworksDir() const
{
    return m_root + QStringLiteral("/Frameworks");
}

QString AppBundle::pluginsDir() const
{
    return m_root + QStringLiteral("/PlugIns");
}

QString AppBundle::appLibraryPath() const
{
    return frameworksDir() + QStringLiteral("/libApp.so");
}

QString AppBundle::coreLibraryPath() const
{
    return frameworksDir() + QStringLiteral("/libcore.so");
}

QString AppBundle::packetTunnelPath() const
{
    return pluginsDir() + QStringLiteral("/PacketTunnel.appex");
}

QString AppBundle::iconPath() const
{
    return m_root + QStringLiteral("/assets/images/icon.png");
}

bool AppBundle::hasPacketTunnel() const
{
    return QFileInfo::exists(packetTunnelPath());
}

QString AppBundle::info(const QString &key) const
{
    return m_info.value(key).toString();
}

} // namespace corvalen::platform
