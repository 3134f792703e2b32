/*
 * Tells the app, on request, what kind of network link the machine has. The plugin forwards each
 * check to its source, which tests can replace, and nothing is cached or pushed when the network
 * changes. The Qt source first decides whether the machine is offline, then names the transport.
 */
#include "platform/plugins/connectivityplugin.h"

#include <QNetworkInformation>

namespace corvalen::platform {

QStringList QtConnectivitySource::connectionTypes()
{
    // Loading is cheap after the first time; the instance lives for the process.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return {QStringLiteral("other")};
    // Fetched again because the load above may have just created it.
    const QNetworkInformation *info = QNetworkInformation::instance();
    if (!info)
        return {QStringLiteral("other")};
    // Only Disconnected counts as offline. Local and Site reachability go on to the medium like
    // Online, so a machine on a LAN without internet is still reported as connected.
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
        return {QStringLiteral("none")};
    case QNetworkInformation::Reachability::Unknown:
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        break;
    }
    // An unknown reachability can still yield a precise kind: Unknown with WiFi gives "wifi". Only
    // when the medium is unknown too does the answer fall to "other".
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return {QStringLiteral("ethernet")};
    case QNetworkInformation::TransportMedium::WiFi:
        return {QStringLiteral("wifi")};
    case QNetworkInformation::TransportMedium::Cellular:
        return {QStringLiteral("mobile")};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return {QStringLiteral("bluetooth")};
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    return {QStringLiteral("other")};
}

ConnectivityPlugin::ConnectivityPlugin(std::shared_ptr<ConnectivitySource> source)
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
    , m_source(std::move(source))
{}

ConnectivityPlugin *ConnectivityPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                     const PluginHost &)
{
    return registerWith(registry, std::make_shared<QtConnectivitySource>());
}

ConnectivityPlugin *ConnectivityPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                     std::shared_ptr<ConnectivitySource> source)
{
    return install(registry, std::make_shared<ConnectivityPlugin>(std::move(source)));
}

void ConnectivityPlugin::handleMethodCall(const toolkit::MethodCall &call,
                                          toolkit::MethodResultPtr result)
{
    if (call.method == QLatin1String("check")) {
        // Answered before the method returns, with a fresh reading from the source.
        result->success(m_source->connectionTypes());
        return;
    }
    result->notImplemented();
}

} // namespace corvalen::platform
