// Stand-ins for the three outside IP services the country detection asks, each under its
// own prefix so that the settings can point at them: "/ipinfo" answers "/json",
// "/publicip" its root with the address, "/ipcountry" "/v1/ip/country/<address>". The
// country is the probe's ("--country=XX", default "US"); "--ip-info-fails" makes "/json"
// answer 500, so that the app falls back to the other two. "/check" is the internet
// check's address (the configuration's "internet_test_status" names it): 204, no body.
#include <QHttpServerRequest>
#include <QJsonObject>

#include "tools/demo-service/demoservice.h"

namespace {

// A documentation address (RFC 5737): the demo's "public" address.
const QString kDemoPublicIp = QStringLiteral("192.0.2.10");

} // namespace

CORVALEN_DEMO_ROUTES(ipservices)
{
    const QString country = service.country();
    const bool infoFails = service.arguments().contains(QStringLiteral("--ip-info-fails"));
    service.http().route(QStringLiteral("/ipinfo/json"), [country, infoFails]() {
        if (infoFails)
            return QHttpServerResponse(QHttpServerResponder::StatusCode::InternalServerError);
        return QHttpServerResponse(
            QJsonObject{{QStringLiteral("ip"), kDemoPublicIp},
                        {QStringLiteral("city"), QStringLiteral("Demo City")},
                        {QStringLiteral("country"), country},
                        {QStringLiteral("org"), QStringLiteral("Corvalen demo")}});
    });
    service.http().route(QStringLiteral("/publicip"), []() {
        return QHttpServerResponse("text/plain", kDemoPublicIp.toLatin1());
    });
    service.http().route(
        QStringLiteral("/ipcountry/v1/ip/country/<arg>"), [country](const QString &ip) {
            return QHttpServerResponse("text/plain",
                                       ip == kDemoPublicIp ? country.toLatin1() : QByteArray());
        });
    service.http().route(QStringLiteral("/check"), []() {
        return QHttpServerResponse(QHttpServerResponder::StatusCode::NoContent);
    });
}
