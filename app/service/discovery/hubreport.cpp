/*
 * Shapes the failures of a host search into parallel JSON arrays and sends a report body to the
 * hub endpoint. buildHubReport only rearranges data and sends nothing. reportHubStatus does not
 * call it: it takes whatever body it is handed, adds the device facts and awaits the endpoint's
 * reply.
 */
#include "app/service/discovery/hubreport.h"

#include <QVariant>

#include "app/foundation/adunitfailures.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/deviceidentity.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// Converts recursively, so nested maps and lists keep their structure. A type without a case of
// its own ends up as its QVariant text, which is empty when it has no text form.
Json jsonOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object[it.key().toStdString()] = jsonOf(it.value());
        return object;
    }
    case QMetaType::QVariantList: {
        Json list = Json::array();
        for (const QVariant &item : value.toList())
            list.push_back(jsonOf(item));
        return list;
    }
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    default:
        return value.toString().toStdString();
    }
}

// Gives null for a missing key and for a non-object alike, so lookups can be chained: a failure
// without "error" yields null for "raw" and then for "text" instead of raising.
Json member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

} // namespace

Json buildHubReport(const std::vector<Json> &failedHosts, const QString &token)
{
    Json hosts = Json::array();
    Json messages = Json::array();
    Json types = Json::array();
    Json codes = Json::array();
    // Each pass appends one entry to all four arrays, nulls included, so an index means the same
    // failure in each. {"host":"a","error":{"error_code":5}} adds "a", null, null and 5.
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
    // Setting a string key on a JSON array or plain value would raise, so such a body is replaced
    // by an empty object.
    if (!params.is_object())
        params = Json::object();
    params["device_model"] = deviceIdentity().deviceModelName.toStdString();
    params["device_os_version"] = osVersion().toStdString();
    if (!failedAdUnits().isEmpty())
        params["failed_admob_ids"] = jsonOf(failedAdUnits());

    ApiRequestOptions options;
    options.params = std::move(params);
    co_return co_await callEndpoint(api, endpoints::kHubReport, std::move(options),
                                    EndpointReply::Status);
}

} // namespace corvalen::app
