// Texts the service sends on top of the app's own translation files.
#include <QJsonObject>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"

// Serves one extra interface text, in Chinese or English, to requests whose signature holds.
CORVALEN_DEMO_ROUTES(translations)
{
    service.http().route(
        QStringLiteral("/api/v3/translations"), [](const QHttpServerRequest &request) {
            if (auto rejected = corvalen::demo::rejectUnsigned(request))
                return std::move(*rejected);
            // The match is exact: "zh_hans" selects Chinese, while other spellings, other
            // languages and a missing "lang" get English.
            const bool chinese =
                corvalen::demo::requestParameter(request, "lang") == QLatin1String("zh_hans");
            // Both branches need the same keys, or a text would exist in one language and not the
            // other; {{app}} goes out unreplaced.
            const QJsonObject texts =
                chinese
                    ? QJsonObject{{QStringLiteral("demo_welcome"),
                                   QStringLiteral("欢迎使用 {{app}} 本地演示服务。")}}
                    : QJsonObject{{QStringLiteral("demo_welcome"),
                                   QStringLiteral("Welcome to the {{app}} local demo service.")}};
            return QHttpServerResponse(QJsonObject{{QStringLiteral("data"), texts}});
        });
}
