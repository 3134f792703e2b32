#include "app/service/configfetch.h"

#include <QGuiApplication>
#include <QPointer>

#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/endpoints.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// The desktop's counterpart of a resumed app: one of its windows has the focus. Asked of
// the focus window itself: a platform that never reports the focus leaving (offscreen)
// leaves the application state active after the focused window is gone.
bool isAppInForeground()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
           QGuiApplication::focusWindow() != nullptr;
}

} // namespace

QCoro::Task<Json> fetchConfigurations(ApiClient &client, QString host,
                                      std::optional<bool> cachedFallback, QString state,
                                      std::optional<std::chrono::milliseconds> timeLimit,
                                      QString token)
{
    QPointer clientGuard(&client);
    Json body = Json::object();
    const auto &isAppActive = RemoteConfig::shared().hooks().isAppActive;
    body["active"] = isAppActive ? isAppActive() : isAppInForeground();
    body["token"] = token.toStdString();
    if (!state.isEmpty())
        body["state"] = state.toStdString();

    QString mode;
    if (!host.isEmpty())
        mode = client.apiModeFor(host);
    ApiRequestOptions request;
    request.params = std::move(body);
    request.mode = mode;
    request.absoluteUrl = !host.isEmpty();
    request.baseUrl = host;
    request.timeout = timeLimit;
    Json result = co_await client.apiRequest(
        endpointPath(client, endpoints::kConfigurations, host, mode), std::move(request));
    if (!clientGuard)
        throw std::runtime_error("The configuration fetch was abandoned");

    if (!result.contains("error"))
        co_return endpointData(result, EndpointReply::Status);
    if (cachedFallback.value_or(!client.hostReady())) {
        const std::optional<Json> cached = co_await readSecureJson(kServerConfigKey);
        if (cached && cached->is_object())
            co_return *cached;
    }
    RemoteConfig::shared().setConfiguredApiVersion(QStringLiteral("3"));
    if (clientGuard)
        client.refreshApiMode();
    throw ApiException(result["error"]);
}

} // namespace corvalen::app
