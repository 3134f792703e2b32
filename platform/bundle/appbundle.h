#pragma once

#include <QString>
#include <QVariantMap>

namespace corvalen::platform {

// The application bundle: the folder that holds the executable, its "Frameworks" (the app
// library, the tunnel core library) and "PlugIns" (the packet-tunnel extension), and the
// information values in "Info.json" beside the executable. Used by host and app alike.
// Reads are cheap after the first; main thread only.
class AppBundle final {
public:
    static AppBundle &instance();

    QString executableDir() const { return m_root; }
    QString frameworksDir() const;
    QString pluginsDir() const;
    QString appLibraryPath() const;   // Frameworks/libApp.so
    QString coreLibraryPath() const;  // Frameworks/libcore.so
    QString packetTunnelPath() const; // PlugIns/PacketTunnel.appex
    bool hasPacketTunnel() const;     // decides packet-tunnel mode versus helper mode
    QString iconPath() const;         // assets/images/icon.png, the desktop entry's icon

    // A value of Info.json (empty text when absent).
    QString info(const QString &key) const;
    QString shortVersion() const { return info(QStringLiteral("CFBundleShortVersionString")); }
    QString buildVersion() const { return info(QStringLiteral("CFBundleVersion")); }
    QString bundleIdentifier() const { return info(QStringLiteral("CFBundleIdentifier")); }

    // Tests and tools: treat another folder as the bundle.
    void setRoot(const QString &dir);

private:
    AppBundle();
    void loadInfo();

    QString m_root;
    QVariantMap m_info;
};

} // namespace corvalen::platform
