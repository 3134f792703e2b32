// The node list, the region names and the region extras. The nodes are the node farm's
// (tools/node-farm/demofarm.h): the run command starts the farm beside the service, so
// choosing a region probes real TLS listeners on 127.0.0.2-9. "--node-base-port=N" names
// the ports of a farm started with "--base-port=N".
#include "tools/demo-service/nodes.h"

#include <QJsonArray>
#include <QJsonObject>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"
#include "tools/node-farm/demofarm.h"

namespace {

// One row per region, read by both region routes: one sends the names, the other the group and
// weight. The codes and English names are plain ASCII, the Chinese names UTF-8, hence the
// different QString conversions where they are read.
struct DemoRegion {
    const char *code;
    const char *english;
    const char *chinese;
    const char *weight; // nullptr: no weight
};

// Region codes are country codes, some with a suffix for a city.
constexpr DemoRegion kRegions[] = {
    {"us_sjc", "United States - San Jose", "美国 - 圣何塞", "10"},
    {"us_nyc", "United States - New York", "美国 - 纽约", "10"},
    {"jp", "Japan", "日本", "5"},
    {"hk", "Hong Kong", "香港", "5"},
    {"sg", "Singapore", "新加坡", "not a number"},
    {"de", "Germany", "德国", nullptr},
    {"gb", "United Kingdom", "英国", "20"},
};

// Builds the JSON form of one farm entry. Type "vip", region "jp" and number 3 give the id
// "vip-jp-3" and the name "JP 03". Host, address and port all come from the farm's own helpers, so
// that they agree with the listeners that the farm opens from the same base port.
QJsonObject demoNodeObject(const corvalen::nodefarm::DemoFarmEntry &entry, quint16 basePort)
{
    using namespace corvalen::nodefarm;
    const QString type = QString::fromLatin1(entry.type);
    const QString region = QString::fromLatin1(entry.region);
    QJsonObject node{
        {QStringLiteral("id"), QStringLiteral("%1-%2-%3").arg(type, region).arg(entry.number)},
        {QStringLiteral("mode"), type},
        {QStringLiteral("name"),
         QStringLiteral("%1 %2").arg(region.toUpper()).arg(entry.number, 2, 10, QLatin1Char('0'))},
        {QStringLiteral("host"), demoFarmHost(entry.number)},
        {QStringLiteral("ip"), demoFarmIp(entry.number)},
        {QStringLiteral("port"), int(demoFarmPort(entry.number, basePort))},
        {QStringLiteral("region"), region},
        {QStringLiteral("provider"), QStringLiteral("demo")},
        {QStringLiteral("max_online"), type == QLatin1String("vip") ? 200 : 500},
        {QStringLiteral("tls_mode"), QStringLiteral("1")},
        {QStringLiteral("dns_protocol"), QStringLiteral("tls")},
        {QStringLiteral("linkup_limit"),
         type == QLatin1String("vip") ? QStringLiteral("0") : QStringLiteral("6400")},
        {QStringLiteral("linkdown_limit"), QStringLiteral("0")},
        {QStringLiteral("ipv6_enable"), false},
        {QStringLiteral("status"),
         entry.offline ? QStringLiteral("offline") : QStringLiteral("online")},
    };
    // The key is absent on an enabled node, not "false". Its value is text, unlike the boolean
    // "ipv6_enable" above.
    if (entry.disabled)
        node.insert(QStringLiteral("disable"), QStringLiteral("true"));
    return node;
}

// The nodes a user type sees from a country: the free nodes of the user's own country are
// left out; "free_signup" nodes only for new users; disabled ones only for administrators.
QList<QJsonObject> demoNodesFor(const QString &userType, const QString &country,
                                const corvalen::demo::DemoNodes &nodes)
{
    const QSet<QString> &withheld = nodes.withheldRegions;
    const bool admin = userType.endsWith(QLatin1String("-admin"));
    // The suffix "-admin" is six characters long: "new-admin" becomes "new".
    const QString base = admin ? userType.chopped(6) : userType;
    QList<QJsonObject> out;
    for (const auto &entry : corvalen::nodefarm::kDemoFarm) {
        const QString type = QString::fromLatin1(entry.type);
        // The country part of a region code: "us_sjc" and "us_nyc" both give "us", so the country
        // "US" hides the free nodes of both. This check has no exception for administrators,
        // unlike the two after it.
        const QString flag = QString::fromLatin1(entry.region).section(QLatin1Char('_'), 0, 0);
        if (type == QLatin1String("free") && flag.compare(country, Qt::CaseInsensitive) == 0)
            continue;
        if (type == QLatin1String("free_signup") && base != QLatin1String("new") && !admin)
            continue;
        if (entry.disabled && !admin)
            continue;
        // Matches the full region code: withholding "us_sjc" leaves "us_nyc" in the list.
        if (withheld.contains(QString::fromLatin1(entry.region)))
            continue;
        out.append(demoNodeObject(entry, nodes.farmBasePort));
    }
    return out;
}

// Records one node list request and runs the test hook. Both list routes call it after the
// signature check, so rejected requests leave no entry, and before demoNodesFor(), so a hook that
// changes withheldRegions already affects the reply being built.
QJsonObject demoNodeRequest(corvalen::demo::DemoNodes &nodes, const QHttpServerRequest &request)
{
    using corvalen::demo::requestParameter;
    QJsonObject seen{{QStringLiteral("path"), request.url().path()},
                     {QStringLiteral("token"), requestParameter(request, "token")},
                     {QStringLiteral("utype"), requestParameter(request, "utype")},
                     {QStringLiteral("node_type"), requestParameter(request, "node_type")},
                     {QStringLiteral("country_code"), requestParameter(request, "country_code")}};
    nodes.requests.append(seen);
    if (nodes.onRequest)
        nodes.onRequest(seen);
    return seen;
}

} // namespace

namespace corvalen::demo {

// Returns the service's single DemoNodes, made on first use. It is a direct child of the service,
// which therefore owns and deletes it; tests and routes that call this share the same object.
DemoNodes &DemoNodes::of(DemoService &service)
{
    auto *nodes = service.findChild<DemoNodes *>(QString(), Qt::FindDirectChildrenOnly);
    if (!nodes)
        nodes = new DemoNodes(&service);
    return *nodes;
}

} // namespace corvalen::demo

CORVALEN_DEMO_ROUTES(nodes)
{
    using corvalen::demo::DemoNodes;
    // The handlers capture this pointer. It stays valid as long as the service does, because the
    // service is the parent.
    DemoNodes *nodes = &DemoNodes::of(service);
    nodes->farmBasePort = corvalen::nodefarm::kDemoFarmBasePort;
    const QString basePrefix = QStringLiteral("--node-base-port=");
    for (const QString &argument : service.arguments()) {
        bool valid = false;
        // An argument without the prefix leaves valid false and is skipped. So is one whose rest
        // is not wholly a number, such as "--node-base-port=80x". The farm's default then stays,
        // and of several usable values the last one wins.
        const uint base =
            argument.startsWith(basePrefix) ? argument.mid(basePrefix.size()).toUInt(&valid) : 0;
        // The upper bound also keeps the cast to quint16 from cutting off digits.
        if (valid && base > 0 && base <= 65000)
            nodes->farmBasePort = quint16(base);
    }
    service.http().route(
        QStringLiteral("/api/v3/node/get"), [nodes](const QHttpServerRequest &request) {
            // QHttpServerResponse can be moved but not copied, so the rejection is moved out of
            // its holder.
            if (auto rejected = corvalen::demo::rejectUnsigned(request))
                return std::move(*rejected);
            // The filter below works on the parameters as recorded, so what a test reads in
            // requests is what the list was built from.
            const QJsonObject seen = demoNodeRequest(*nodes, request);
            QJsonArray list;
            for (const QJsonObject &node :
                 demoNodesFor(seen.value(QStringLiteral("utype")).toString(),
                              seen.value(QStringLiteral("country_code")).toString(), *nodes))
                list.append(node);
            return corvalen::demo::DemoService::ok(
                QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                            {QStringLiteral("node_list"), list}});
        });
    // The mode "1" form: the lists by node type in one map, beside values that are no list.
    service.addDispatchCommand(QStringLiteral("nodev2"), [nodes](
                                                             const QHttpServerRequest &request) {
        if (auto rejected = corvalen::demo::rejectUnsigned(request))
            return std::move(*rejected);
        const QJsonObject seen = demoNodeRequest(*nodes, request);
        // "count" is in the map from the start, so the size below is always one more than the
        // number of types, even when no node is left.
        QJsonObject byType{{QStringLiteral("count"), 0}};
        for (const QJsonObject &node :
             demoNodesFor(seen.value(QStringLiteral("utype")).toString(),
                          seen.value(QStringLiteral("country_code")).toString(), *nodes)) {
            const QString type = node.value(QStringLiteral("mode")).toString();
            // QJsonArray is a value: the list is taken out, extended and put back, since appending
            // to the copy alone would not change the map. A type seen for the first time starts
            // from an empty array.
            QJsonArray list = byType.value(type).toArray();
            list.append(node);
            byType.insert(type, list);
        }
        // Counts the types, not the nodes: with lists for "free" and "vip" the map holds three
        // keys, and "count" becomes 2.
        byType.insert(QStringLiteral("count"), int(byType.size() - 1));
        return corvalen::demo::DemoService::ok(QJsonObject{
            {QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("node"), byType}});
    });
    service.http().route(
        QStringLiteral("/api/v3/node/region"), [](const QHttpServerRequest &request) {
            if (auto rejected = corvalen::demo::rejectUnsigned(request))
                return std::move(*rejected);
            // Only the exact value "zh_hans" selects Chinese; any other or absent language gets
            // the English names.
            const bool chinese =
                corvalen::demo::requestParameter(request, "lang") == QLatin1String("zh_hans");
            QJsonObject names;
            for (const DemoRegion &region : kRegions)
                names.insert(QString::fromLatin1(region.code),
                             chinese ? QString::fromUtf8(region.chinese)
                                     : QString::fromLatin1(region.english));
            return corvalen::demo::DemoService::ok(names);
        });
    service.http().route(
        QStringLiteral("/api/v3/node/region/miscellaneous"), [](const QHttpServerRequest &request) {
            if (auto rejected = corvalen::demo::rejectUnsigned(request))
                return std::move(*rejected);
            QJsonObject extras;
            for (const DemoRegion &region : kRegions) {
                // The group joins the cities of one country: "us_sjc" and "us_nyc" both get "us",
                // while "jp" is its own group.
                QJsonObject entry{
                    {QStringLiteral("group"),
                     QString::fromLatin1(region.code).section(QLatin1Char('_'), 0, 0)}};
                // A region without a weight gets no "weight" key at all, as "de" does. The others
                // are sent as text, including the one for "sg" that does not parse as a number, so
                // a client meets all three cases.
                if (region.weight)
                    entry.insert(QStringLiteral("weight"), QString::fromLatin1(region.weight));
                extras.insert(QString::fromLatin1(region.code), entry);
            }
            return corvalen::demo::DemoService::ok(extras);
        });
}
