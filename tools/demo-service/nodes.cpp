// The node list and the region names: two tiers of nodes ("regular", shown as VIP, and
// "vip", shown as SVIP) in a handful of regions, with region names in both languages.
#include <QJsonArray>
#include <QJsonObject>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"

namespace {

struct DemoRegion {
    const char *code;
    const char *english;
    const char *chinese;
};

// Region codes are country codes, some with a suffix for a city.
constexpr DemoRegion kRegions[] = {
    {"us_sjc", "United States - San Jose", "美国 - 圣何塞"},
    {"us_nyc", "United States - New York", "美国 - 纽约"},
    {"jp", "Japan", "日本"},
    {"sg", "Singapore", "新加坡"},
    {"de", "Germany", "德国"},
    {"gb", "United Kingdom", "英国"},
};

struct DemoNode {
    const char *type;
    const char *region;
    int index;
    bool offline;
};

// The documentation address ranges (RFC 5737): nothing real answers them.
constexpr DemoNode kNodes[] = {
    {"regular", "us_sjc", 1, false}, {"regular", "us_sjc", 2, false}, {"regular", "us_nyc", 1, false},
    {"regular", "jp", 1, false},     {"regular", "sg", 1, false},     {"regular", "de", 1, true},
    {"vip", "us_sjc", 1, false},     {"vip", "jp", 1, false},         {"vip", "jp", 2, false},
    {"vip", "sg", 1, false},         {"vip", "gb", 1, false},
};

QJsonObject nodeObject(const DemoNode &node, int serial)
{
    const QString region = QString::fromLatin1(node.region);
    const QString type = QString::fromLatin1(node.type);
    const QString hostPart = QString(region).replace(QLatin1Char('_'), QLatin1Char('-'));
    const QString label = hostPart.toUpper();
    const QString ip = QStringLiteral("203.0.113.%1").arg(10 + serial);
    return QJsonObject{
        {QStringLiteral("id"), QStringLiteral("%1-%2-%3").arg(type, region).arg(node.index)},
        {QStringLiteral("mode"), type},
        {QStringLiteral("name"), QStringLiteral("%1 %2").arg(label).arg(node.index, 2, 10, QLatin1Char('0'))},
        {QStringLiteral("host"), QStringLiteral("%1-%2.nodes.corvalen.example").arg(hostPart).arg(serial)},
        {QStringLiteral("ip"), ip},
        {QStringLiteral("port"), 443},
        {QStringLiteral("region"), QString::fromLatin1(node.region)},
        {QStringLiteral("provider"), QStringLiteral("demo")},
        {QStringLiteral("max_online"), type == QLatin1String("vip") ? 200 : 500},
        {QStringLiteral("tls_mode"), QStringLiteral("1")},
        {QStringLiteral("dns_protocol"), QStringLiteral("tls")},
        {QStringLiteral("linkup_limit"), type == QLatin1String("vip") ? QStringLiteral("0") : QStringLiteral("6400")},
        {QStringLiteral("linkdown_limit"), QStringLiteral("0")},
        {QStringLiteral("ipv6_enable"), type == QLatin1String("vip")},
        {QStringLiteral("status"), node.offline ? QStringLiteral("offline") : QStringLiteral("online")},
    };
}

} // namespace

CORVALEN_DEMO_ROUTES(nodes)
{
    service.http().route(QStringLiteral("/api/v3/node/get"), [](const QHttpServerRequest &request) {
        if (auto rejected = corvalen::demo::rejectUnsigned(request))
            return std::move(*rejected);
        QJsonArray list;
        int serial = 0;
        for (const DemoNode &node : kNodes)
            list.append(nodeObject(node, ++serial));
        return corvalen::demo::DemoService::ok(
            QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("node_list"), list}});
    });
    service.http().route(QStringLiteral("/api/v3/node/region"), [](const QHttpServerRequest &request) {
        if (auto rejected = corvalen::demo::rejectUnsigned(request))
            return std::move(*rejected);
        const bool chinese = corvalen::demo::requestParameter(request, "lang") == QLatin1String("zh_hans");
        QJsonObject names;
        for (const DemoRegion &region : kRegions)
            names.insert(QString::fromLatin1(region.code),
                         chinese ? QString::fromUtf8(region.chinese) : QString::fromLatin1(region.english));
        return corvalen::demo::DemoService::ok(names);
    });
}
