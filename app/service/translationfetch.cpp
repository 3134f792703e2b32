/*
 * Fetches translated texts when a fetch is due and merges them into the store.
 * loadRemoteTranslations does the bookkeeping with the shared client and hands failures to the
 * error handler, while fetchTranslations makes the call and turns the reply into a map of texts.
 * The locale is marked ready at the end, provided the store still exists.
 */
#include "app/service/translationfetch.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/endpoints.h"

namespace corvalen::app {

namespace {

// JSON null gives a null text, and other non-strings give their JSON form: the number 12 becomes
// "12".
QString fetchedTranslationText(const nlohmann::ordered_json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

} // namespace

QCoro::Task<void> loadRemoteTranslations(TranslationStore &store, QString language,
                                         std::optional<std::chrono::milliseconds> timeLimit)
{
    // The store may be destroyed while the fetch is suspended, so from then on `self` is tested
    // before use and `store` is not touched.
    QPointer self(&store);
    // Settled before suspending, so the request, the fetched mark and the merge agree even if the
    // store's language changes meanwhile.
    if (language.isEmpty())
        language = store.currentLanguage();
    const QString key = QStringLiteral("translation");
    auto client = ApiClient::shared();
    if (client && client->isFetchDue(key, {.language = language})) {
        client->setFetchInProgress(key, true);
        try {
            const QHash<QString, QString> map =
                co_await fetchTranslations(*client, language, timeLimit);
            if (!self)
                co_return;
            client->markFetched(key, {.language = language});
            client->setFetchInProgress(key, false);
            self->mergeRemoteTranslations(language, map);
        } catch (const ApiException &error) {
            client->setFetchInProgress(key, false);
            if (self)
                handleLocaleModelError(error.message());
        } catch (const std::exception &error) {
            client->setFetchInProgress(key, false);
            if (self)
                handleLocaleModelError(QString::fromUtf8(error.what()));
        }
    }
    // Reached also when nothing was due, there was no client or the fetch failed, so readiness
    // does not depend on a successful fetch.
    if (self)
        self->markLocaleReady();
}

QCoro::Task<QHash<QString, QString>>
fetchTranslations(ApiClient &client, QString language,
                  std::optional<std::chrono::milliseconds> timeLimit)
{
    // Named, not a braced temporary: GCC 12 destroys a temporary argument of a coroutine
    // call inside co_await twice, which released the language text once too often.
    ApiRequestOptions options;
    options.language = language;
    options.timeout = timeLimit;
    const nlohmann::ordered_json data =
        co_await callEndpoint(client, endpoints::kTranslations, std::move(options));
    QHash<QString, QString> map;
    // A reply that is not an object gives an empty map, not an error.
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it)
            map.insert(QString::fromStdString(it.key()), fetchedTranslationText(it.value()));
    }
    co_return map;
}

} // namespace corvalen::app
