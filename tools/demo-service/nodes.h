#pragma once

#include <functional>

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace corvalen::demo {

class DemoService;

// What the node routes saw, for tests: the parameters of every node list request, and a
// hook that runs (on the service's thread) while such a request is being answered.
class DemoNodes final : public QObject {
    Q_OBJECT
public:
    static DemoNodes &of(DemoService &service);

    // {"path", "token", "utype", "node_type", "country_code"} per node list request.
    QList<QJsonObject> requests;
    std::function<void(const QJsonObject &request)> onRequest;
    // Regions left out of every node list.
    QSet<QString> withheldRegions;
    // The node farm's base port ("--node-base-port=N"; tools/node-farm/demofarm.h).
    quint16 farmBasePort = 0;

private:
    explicit DemoNodes(QObject *parent)
        : QObject(parent)
    {}
};

} // namespace corvalen::demo
