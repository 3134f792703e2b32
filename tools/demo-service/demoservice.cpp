/*
 * Keeps a process-wide table of route groups and builds each service from it. Groups enter the
 * table during static initialisation; the constructor first sets up the dispatcher route, then
 * runs each installer on the new service. Installers may add dispatcher commands, which are looked
 * up per request. The port is set only by listen(), so baseUrl() is of use only after that call.
 */
#include "tools/demo-service/demoservice.h"

#include <map>
#include <string>

#include <QHostAddress>
#include <QUrlQuery>

namespace corvalen::demo {

namespace {
// Constructed on first use: groups register during static initialisation, in any order.
std::map<std::string, DemoService::RouteInstaller> &groups()
{
    static std::map<std::string, DemoService::RouteInstaller> registered;
    return registered;
}
} // namespace

bool DemoService::addRouteGroup(const char *name, RouteInstaller installer)
{
    // A second group with the same name replaces the first.
    groups()[name] = installer;
    return true;
}

QStringList DemoService::routeGroups()
{
    QStringList names;
    for (const auto &[name, installer] : groups())
        names.append(QString::fromStdString(name));
    return names;
}

QString DemoService::country() const
{
    // The first match wins; mid(10) drops the ten characters of "--country=", so "--country=DE"
    // gives "DE".
    for (const QString &a : m_arguments)
        if (a.startsWith(QLatin1String("--country=")))
            return a.mid(10);
    return QStringLiteral("US");
}

DemoService::DemoService(QStringList arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
{
    m_http.route(QStringLiteral("/light/dispatch/v2"), [this](const QHttpServerRequest &request) {
        const QString command = QUrlQuery(request.url()).queryItemValue(QStringLiteral("cmd"));
        // The table is read at request time, so commands added after this route was set up are
        // found too.
        const auto handler = m_dispatch.constFind(command);
        if (handler == m_dispatch.constEnd())
            return QHttpServerResponse(
                QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                            {QStringLiteral("reason"), QStringLiteral("unknown command")}});
        return (*handler)(request);
    });
    // Installers run inside the constructor, while m_port is still 0; they must not store
    // baseUrl() for later.
    for (const auto &[name, install] : groups())
        install(*this);
}

void DemoService::addDispatchCommand(const QString &command, DispatchHandler handler)
{
    // Adding a command again replaces its earlier handler.
    m_dispatch.insert(command, std::move(handler));
}

DemoService::~DemoService() = default;

quint16 DemoService::listen(quint16 port)
{
    m_port = m_http.listen(QHostAddress::LocalHost, port);
    return m_port;
}

QString DemoService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QHttpServerResponse DemoService::ok(const QJsonObject &data)
{
    return QHttpServerResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                           {QStringLiteral("data"), data}});
}

} // namespace corvalen::demo
