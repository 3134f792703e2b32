/*
 * Fetches a site's logo as text from a web service through layered coroutines: the request itself,
 * a wrapper that turns exceptions into an error callback, and a time limit on top. The limited
 * form reads its result from a shared slot, because the wrapped fetch hands the logo to a callback
 * and does not return it.
 */
#include "app/content/state/weblogo.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "toolkit/async/timeout.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

// Arrays and objects come back as their JSON text, so a structured "reason" still reaches the
// error message.
QString webLogoText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

// Shared by the fetch and its waiter, which may give up first: the logo lands here.
struct WebLogoSlot {
    QString logo;
};

void keepWebLogo(const std::shared_ptr<WebLogoSlot> &slot, const QString &logo)
{
    slot->logo = logo;
}

QCoro::Task<void> fetchWebLogoInto(QString address, std::shared_ptr<WebLogoSlot> slot)
{
    // The callback owns a share of the slot, so a logo that arrives after the waiter has gone is
    // still written to live memory.
    co_await fetchWebLogo(std::move(address), std::bind_front(&keepWebLogo, slot));
}

} // namespace

QCoro::Task<QString> requestWebLogo(ApiClient &api, QString address)
{
    ApiRequestOptions options;
    options.params = Json{{"url", address.toStdString()}};
    options.mode = QStringLiteral("post");
    const Json reply =
        co_await api.apiRequest(QStringLiteral("/api/v3/web-logo"), std::move(options));
    if (reply.contains("error"))
        throw ApiException(reply["error"]);
    // A reply without "data" gets an empty object here and then fails the status check below with
    // an empty message.
    const Json data = reply.value("data", Json::object());
    if (!data.is_object() || webLogoText(data.value("status", Json())) != QLatin1String("ok"))
        throw std::runtime_error(
            webLogoText(data.is_object() ? data.value("reason", Json()) : Json()).toStdString());
    co_return webLogoText(data.value("base64_logo", Json()));
}

QCoro::Task<void> fetchWebLogo(QString address, std::function<void(const QString &)> onLogo,
                               std::function<void(const QString &)> onError)
{
    QString failure;
    bool failed = false;
    try {
        // Holding the shared pointer keeps the client alive while the request is suspended.
        const auto api = ApiClient::shared();
        if (!api)
            throw std::runtime_error("no API client");
        const QString logo = co_await requestWebLogo(*api, std::move(address));
        if (!logo.isEmpty() && onLogo)
            onLogo(logo);
    } catch (const ApiException &e) {
        failed = true;
        failure = e.message();
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    if (failed)
        handleLocaleModelError(failure, onError);
}

QCoro::Task<void> fetchWebLogoWithTimeout(const LocaleModel *locale, int position, QString address,
                                          WebLogoHandler handler, std::chrono::milliseconds limit)
{
    Q_UNUSED(locale); // the service is reached through the registered client
    auto slot = std::make_shared<WebLogoSlot>();
    bool inTime = false;
    try {
        inTime = co_await toolkit::withTimeout(fetchWebLogoInto(std::move(address), slot), limit);
    } catch (const std::exception &) {
        inTime = false;
    }
    // A fetch that ended in time may still have failed, since fetchWebLogo catches the failure;
    // the slot's logo is then empty.
    if (handler)
        handler(inTime ? slot->logo : QString(), position);
}

} // namespace corvalen::app
