/*
 * Downloads a pointer page through ApiClient and hands its text, with decryptValue as the
 * decryptor, to hostsFromNeedlePage. fetchNeedleHosts picks the time limit and turns exceptions
 * from that read into an empty list.
 */
#include "app/service/discovery/needlepage.h"

#include <QPointer>

#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"

namespace corvalen::app {

QCoro::Task<QStringList> readNeedlePage(ApiClient &api, QString pageUrl,
                                        std::chrono::milliseconds timeout)
{
    // The client may be destroyed while the request is suspended; the guard is then null and the
    // reply is dropped.
    QPointer guard(&api);
    ApiRequestOptions options;
    options.absoluteUrl = true;
    options.withCommonParams = false;
    options.sign = false;
    options.timeout = timeout;
    const nlohmann::ordered_json result = co_await api.apiGet(pageUrl, std::move(options));
    if (!guard || !result.is_object() || result.contains("error"))
        co_return QStringList{};
    const auto data = result.find("data");
    if (data == result.end())
        co_return QStringList{};
    // Structured data is serialized back to text, because the markers are searched for in a
    // string.
    const QString text = data->is_string() ? QString::fromStdString(data->get<std::string>())
                                           : QString::fromStdString(data->dump());
    co_return hostsFromNeedlePage(text, [](const QString &value) { return decryptValue(value); });
}

QCoro::Task<QStringList> fetchNeedleHosts(ApiClient &api, QString pageUrl,
                                          std::optional<std::chrono::milliseconds> timeout)
{
    const auto limit = (!timeout || api.hostReady()) ? kNeedlePageTimeout : *timeout;
    try {
        // The await must stay inside the try: an exception from the read is rethrown at this
        // point.
        co_return co_await readNeedlePage(api, std::move(pageUrl), limit);
    } catch (const std::exception &) {
        co_return QStringList{};
    }
}

} // namespace corvalen::app
