#pragma once

#include <functional>

#include <QHash>
#include <QHttpServer>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

namespace corvalen::demo {

// The local demo service: an HTTP server on 127.0.0.1 that answers the app's API the way
// the real service would, for the run command and for tests. Route groups register
// themselves (CORVALEN_DEMO_ROUTES below) and are installed, sorted by name, when the
// service is created. Main thread only.
class DemoService final : public QObject {
    Q_OBJECT
public:
    using RouteInstaller = void (*)(DemoService &service);

    // Called by CORVALEN_DEMO_ROUTES during static initialisation. Returns true.
    static bool addRouteGroup(const char *name, RouteInstaller installer);
    static QStringList routeGroups();

    // `arguments` is the command line without the program name; groups may read their own
    // options from it.
    explicit DemoService(QStringList arguments = {}, QObject *parent = nullptr);
    ~DemoService() override;
    Q_DISABLE_COPY_MOVE(DemoService)

    // Listens on 127.0.0.1 only; port 0 takes a free one. Returns the port, 0 on failure.
    quint16 listen(quint16 port = 0);
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    QHttpServer &http() { return m_http; }
    // The legacy dispatcher "/light/dispatch/v2" serves several groups: each registers its
    // commands ("?cmd=..."); an unknown command is refused.
    using DispatchHandler = std::function<QHttpServerResponse(const QHttpServerRequest &)>;
    void addDispatchCommand(const QString &command, DispatchHandler handler);
    const QStringList &arguments() const { return m_arguments; }
    // The country the demo seems to be in ("--country=XX", default "US").
    QString country() const;

    // The usual success envelope: {"status": "ok", "data": data}.
    static QHttpServerResponse ok(const QJsonObject &data);

private:
    QStringList m_arguments;
    QHttpServer m_http;
    QHash<QString, DispatchHandler> m_dispatch;
    quint16 m_port = 0;
};

} // namespace corvalen::demo

// Defines and registers a route group; the body installs its routes on `service`:
//   CORVALEN_DEMO_ROUTES(ping) { service.http().route(...); }
#define CORVALEN_DEMO_ROUTES(name)                                                                 \
    static void corvalenDemoRoutes_##name(::corvalen::demo::DemoService &service);                 \
    [[maybe_unused]] static const bool corvalenDemoRoutesAdded_##name =                            \
        ::corvalen::demo::DemoService::addRouteGroup(#name, &corvalenDemoRoutes_##name);           \
    static void corvalenDemoRoutes_##name(::corvalen::demo::DemoService &service)
