// Stand-ins for the three outside IP services the country detection asks, each under its
// own prefix so that the settings can point at them: "/ipinfo" answers "/json",
// "/publicip" its root with the address, "/ipcountry" "/v1/ip/country/<address>". The
// country is the probe's ("--country=XX", default "US").
#include <QHttpServerRequest>
#include <QJsonObject>

#include "tools/demo-service/demoservice.h"

namespace {

QString demoCountry(const QStringList &arguments)
{
    for (const QString &a : arguments)
        if (a.startsWith(QLatin1String("--country=")))
            return a.mid(10);
    return QStringLiteral("US");
}

// A documentation address (RFC 5737): the demo's "public" address.
const QString kDemoPublicIp = QStringLiteral("192.0.2.10");

} // namespace

CORVALEN_DEMO_ROUTES(ipservices)
{
    const QString country = demoCountry(service.arguments());
    service.http().route(QStringLiteral("/ipinfo/json"), [country]() {
        return QHttpServerResponse(QJsonObject{{QStringLiteral("ip"), kDemoPublicIp},
                                               {QStringLiteral("city"), QStringLiteral("Demo City")},
                                               {QStringLiteral("country"), country},
                                               {QStringLiteral("org"), QStringLiteral("Corvalen demo")}});
    });
    service.http().route(QStringLiteral("/publicip"), []() {
        return QHttpServerResponse("text/plain", kDemoPublicIp.toLatin1());
    });
    service.http().route(QStringLiteral("/ipcountry/v1/ip/country/<arg>"), [country](const QString &ip) {
        return QHttpServerResponse("text/plain", ip == kDemoPublicIp ? country.toLatin1() : QByteArray());
    });
}
