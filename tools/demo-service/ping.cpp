// The host probe: any answer whose data carries "mark" counts as a working API host; the
// probe also tells the app the country it seems to be in ("--country=XX", default "US").
#include "tools/demo-service/demoservice.h"

CORVALEN_DEMO_ROUTES(ping)
{
    const QString country = service.country();
    const auto answer = [country]() {
        return corvalen::demo::DemoService::ok(
            {{QStringLiteral("mark"), QStringLiteral("corvalen-demo")},
             {QStringLiteral("country_code"), country}});
    };
    service.http().route(QStringLiteral("/api/v3/ping"), answer);
    service.http().route(QStringLiteral("/light/link"), answer);
}
