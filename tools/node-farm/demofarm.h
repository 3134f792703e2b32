#pragma once

// The nodes the run command's farm plays and the demo service lists, in one table so that
// both agree on names, addresses and ports.

#include <QList>
#include <QString>

#include "tools/node-farm/nodefarm.h"

namespace corvalen::nodefarm {

// Node n<k> listens on 127.0.0.<2 + k % 8> at the base port + k; kDemoFarmBasePort unless
// the farm and the service are both told another (two demo set-ups side by side).
inline constexpr quint16 kDemoFarmBasePort = 24400;

struct DemoFarmEntry {
    const char *type;   // node type ("free", "free_signup", "regular", "vip")
    const char *region; // region code
    int number;         // n<number>.test
    FarmNode::Behaviour behaviour;
    int delayMs;    // how long the node takes to answer
    int askedDelay; // the "delay" it answers with
    bool disabled;  // listed with "disable" "true" (administrators only)
    bool offline;   // listed with "status" "offline"
};

inline constexpr DemoFarmEntry kDemoFarm[] = {
    {"free", "us_sjc", 1, FarmNode::Answer, 0, 0, false, false},
    {"free", "us_sjc", 2, FarmNode::Answer, 120, 0, false, false},
    {"free", "jp", 3, FarmNode::Answer, 40, 0, false, false},
    {"free", "sg", 4, FarmNode::Silent, 0, 0, false, false},
    {"free_signup", "hk", 5, FarmNode::Answer, 0, 0, false, false},
    {"free_signup", "hk", 6, FarmNode::Answer, 0, 1500, false, false},
    {"regular", "us_sjc", 7, FarmNode::Answer, 0, 0, false, false},
    {"regular", "us_sjc", 8, FarmNode::Answer, 200, 0, false, false},
    {"regular", "us_nyc", 9, FarmNode::Answer, 60, 0, false, false},
    {"regular", "jp", 10, FarmNode::Answer, 0, 0, false, false},
    {"regular", "sg", 11, FarmNode::WrongT, 0, 0, false, false},
    {"regular", "de", 12, FarmNode::Answer, 0, 0, false, true},
    {"regular", "gb", 13, FarmNode::Answer, 0, 0, true, false},
    {"vip", "us_sjc", 14, FarmNode::Answer, 0, 0, false, false},
    {"vip", "jp", 15, FarmNode::Answer, 0, 0, false, false},
    {"vip", "jp", 16, FarmNode::Answer, 300, 0, false, false},
    {"vip", "sg", 17, FarmNode::Refuse, 0, 0, false, false},
    {"vip", "gb", 18, FarmNode::NoBody, 0, 0, false, false},
};

inline QString demoFarmHost(int number)
{
    return QStringLiteral("n%1.test").arg(number);
}
inline QString demoFarmIp(int number)
{
    return QStringLiteral("127.0.0.%1").arg(2 + number % 8);
}
inline quint16 demoFarmPort(int number, quint16 basePort = kDemoFarmBasePort)
{
    return quint16(basePort + number);
}

inline QList<FarmNode> demoFarmPlan(quint16 basePort = kDemoFarmBasePort)
{
    QList<FarmNode> plan;
    for (const DemoFarmEntry &entry : kDemoFarm) {
        FarmNode node;
        node.name = demoFarmHost(entry.number);
        node.ip = QHostAddress(demoFarmIp(entry.number));
        node.port = demoFarmPort(entry.number, basePort);
        node.behaviour = entry.behaviour;
        node.delay = std::chrono::milliseconds(entry.delayMs);
        node.askedDelay = entry.askedDelay;
        node.extra = {{QStringLiteral("tls_mode"), QStringLiteral("1")},
                      {QStringLiteral("dns_protocol"), QStringLiteral("tls")},
                      {QStringLiteral("ip6"), QStringLiteral("false")}};
        plan.append(node);
    }
    return plan;
}

} // namespace corvalen::nodefarm
