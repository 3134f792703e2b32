/*
 * Turns an endpoint's description into a request, and the reply or failure into what a caller
 * uses. callEndpoint() picks the path, fills in the options, awaits apiRequest() and passes the
 * result to endpointData(), which returns the data or throws. A caller that catches the exception
 * can hand it to handleEndpointFailure() for display.
 */
#include "app/service/endpoints.h"

#include "app/foundation/currentuser.h"
#include "app/foundation/localization.h"
#include "app/service/apiexception.h"
#include "toolkit/json/membertext.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

QString pathText(const char *path)
{
    return path ? QString::fromLatin1(path) : QString();
}

} // namespace

QString endpointPath(const ApiClient &api, const Endpoint &endpoint, const QString &host,
                     const QString &mode)
{
    const QString path = api.pickApiPath(pathText(endpoint.v3), pathText(endpoint.legacy), mode);
    return host.isEmpty() ? path : host + path;
}

Json endpointData(const Json &result, EndpointReply reply)
{
    if (result.is_object() && result.contains("error"))
        throw ApiException(result["error"]);
    const Json data = result.is_object() ? result.value("data", Json()) : Json();
    if (reply == EndpointReply::Data)
        return data;
    // A missing status falls back to null and so counts as a refusal:
    // {"status":"failed","reason":"expired"} raises EndpointRefusal with "expired".
    if (data.is_object() && data.value("status", Json()) == Json("ok"))
        return data;
    throw EndpointRefusal(toolkit::memberText(data, "reason").toStdString());
}

QCoro::Task<Json> callEndpoint(ApiClient &api, Endpoint endpoint, ApiRequestOptions options,
                               EndpointReply reply)
{
    // The path follows the client's current mode, because it is picked before "post" is filled in
    // below.
    const QString path = endpointPath(api, endpoint);
    if (endpoint.post && options.mode.isEmpty())
        options.mode = QStringLiteral("post");
    if (!endpoint.sign)
        options.sign = false;
    const Json result = co_await api.apiRequest(path, std::move(options));
    co_return endpointData(result, reply);
}

QString endpointFailureMessage(std::exception_ptr failure)
{
    QString message;
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        message = e.message();
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
    }
    return message.isEmpty() ? translate(QStringLiteral("unexpected_error")) : message;
}

void handleEndpointFailure(std::exception_ptr failure,
                           const std::function<void(const QString &)> &onError)
{
    const QString message = endpointFailureMessage(failure);
    // A revoked sign-in takes over onError, so the function returns here instead of reporting the
    // message a second time.
    if (isRevokedSignInMessage(message)) {
        handleRevokedSignIn(message, onError);
        return;
    }
    if (onError)
        onError(message);
}

} // namespace corvalen::app
