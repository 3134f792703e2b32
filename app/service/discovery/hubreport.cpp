#include "app/service/discovery/hubreport.h"

#include <stdexcept>

#include "app/account/deviceidentity.h"
#include "app/foundation/buildvalues.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

std::function<Json()> &failedAdUnitsSource()
{
    static std::function<Json()> source;
    return source;
}

Json member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

} // namespace

void setFailedAdUnitsSource(std::function<Json()> source)
{
    failedAdUnitsSource() = std::move(source);
}

Json buildHubReport(const std::vector<Json> &failedHosts, const QString &token)
{
    Json hosts = Json::array();
    Json messages = Json::array();
    Json types = Json::array();
    Json codes = Json::array();
    for (const Json &failure : failedHosts) {
        hosts.push_back(member(failure, "host"));
        const Json error = member(failure, "error");
        const Json raw = member(error, "raw");
        messages.push_back(member(raw, "text"));
        types.push_back(member(raw, "type"));
        codes.push_back(member(error, "error_code"));
    }
    Json report = Json::object();
    report["hub_invalid"] = std::move(hosts);
    report["msg"] = std::move(messages);
    report["error_type"] = std::move(types);
    report["error_code"] = std::move(codes);
    if (!token.isEmpty())
        report["token"] = token.toStdString();
    return report;
}

QCoro::Task<Json> reportHubStatus(ApiClient &api, Json params)
{
    if (!params.is_object())
        params = Json::object();
    params["device_model"] = deviceIdentity().deviceModelText.toStdString();
    params["device_os_version"] = osVersion().toStdString();
    if (const auto &source = failedAdUnitsSource()) {
        Json failed = source();
        if (failed.is_object() && !failed.empty())
            params["failed_admob_ids"] = std::move(failed);
    }

    ApiRequestOptions options;
    options.params = std::move(params);
    options.mode = QStringLiteral("post");
    const QString path =
        api.pickApiPath(QStringLiteral("/api/v3/hub/report"), QStringLiteral("/api/v2/domain/report"));
    const Json result = co_await api.apiRequest(path, std::move(options));
    if (result.contains("error"))
        throw ApiException(result["error"]);
    const Json data = member(result, "data");
    if (member(data, "status") == Json("ok"))
        co_return data;
    const Json reason = member(data, "reason");
    throw std::runtime_error(reason.is_string() ? reason.get<std::string>() : reason.dump());
}

} // namespace corvalen::app
