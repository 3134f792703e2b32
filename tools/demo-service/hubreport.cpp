// The hub report: the app says which hosts failed; the service answers its current host
// and pointer-page lists, here the demo service itself and its own pointer page.
#include <QHttpServerRequest>
#include <QJsonArray>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/pointerpages.h"

CORVALEN_DEMO_ROUTES(hubreport)
{
    auto *self = &service;
    const auto answer = [self](const QHttpServerRequest &request) {
        if (request.method() != QHttpServerRequest::Method::Post)
            return QHttpServerResponse(
                QJsonObject{{QStringLiteral("status"), QStringLiteral("fail")},
                            {QStringLiteral("reason"), QStringLiteral("POST only")}},
                QHttpServerResponder::StatusCode::MethodNotAllowed);
        return corvalen::demo::DemoService::ok(
            {{QStringLiteral("status"), QStringLiteral("ok")},
             {QStringLiteral("hub"), QJsonArray{QJsonValue(self->baseUrl())}},
             {QStringLiteral("needle"),
              QJsonArray{
                  QJsonValue(QString(self->baseUrl() + corvalen::demo::kDemoPointerPagePath))}}});
    };
    service.http().route(QStringLiteral("/api/v3/hub/report"), answer);
    service.http().route(QStringLiteral("/api/v2/domain/report"), answer);
}
