// The host probe: any answer whose data carries "mark" counts as a working API host; the
// probe also tells the app the country it seems to be in ("--country=XX", default "US").
#include "tools/demo-service/demoservice.h"

namespace {

QString demoCountry(const QStringList &arguments)
{
    for (const QString &a : arguments)
        if (a.startsWith(QLatin1String("--country=")))
            return a.mid(10);
    return QStringLiteral("US");
}

} // namespace

CORVALEN_DEMO_ROUTES(ping)
{
    const QString country = demoCountry(service.arguments());
    const auto answer = [country]() {
        return corvalen::demo::DemoService::ok({{QStringLiteral("mark"), QStringLiteral("corvalen-demo")},
                                                {QStringLiteral("country_code"), country}});
    };
    service.http().route(QStringLiteral("/api/v3/ping"), answer);
    service.http().route(QStringLiteral("/light/link"), answer);
}
