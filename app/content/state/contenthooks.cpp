/*
 * Loads the ads and the page tours of a language, through a replacement loader when one is
 * installed and through the built-in path otherwise. The built-in ads path asks the shared API
 * client whether a fetch is due, fetches, files the records and ends with the language that is
 * current by then. Installed loaders live in function-local statics that later calls read.
 */
#include "app/content/state/contenthooks.h"

#include <exception>
#include <vector>

#include "app/content/state/adselection.h"
#include "app/content/state/regionadsseams.h"
#include "app/content/state/webcontents.h"
#include "app/foundation/buildvalues.h"
#include "app/service/apiclient.h"

namespace corvalen::app {

namespace {

ContentLoaders &loaders()
{
    static ContentLoaders l;
    return l;
}

TourLoader &builtInTourLoader()
{
    static TourLoader load = nullptr;
    return load;
}

const QString kAdsThrottleKey = QStringLiteral("ads");

} // namespace

void setContentLoaders(ContentLoaders l)
{
    loaders() = std::move(l);
}

void setBuiltInTourLoader(TourLoader load)
{
    builtInTourLoader() = load;
}

QCoro::Task<bool> loadAds(QString language, std::optional<std::chrono::milliseconds> timeLimit)
{
    if (loaders().loadAds) {
        QCoro::Task<bool> replaced = loaders().loadAds(std::move(language), timeLimit);
        co_return co_await std::move(replaced);
    }
    const auto client = ApiClient::shared();
    if (!client)
        co_return false;
    // Resolved before the fetch, so that the comparison after it can tell whether the language
    // changed meanwhile.
    if (language.isEmpty())
        language = currentLanguage();
    FetchDueOptions due;
    due.language = language;
    // The server's stamp decides when there is one; without it the age does.
    due.useServerStamp = true;
    due.notDueWithoutStamp = false;
    due.maxAge = kAdsMaxAge;
    if (!client->isFetchDue(kAdsThrottleKey, due))
        co_return false;
    std::vector<nlohmann::ordered_json> records;
    try {
        WebContentsFetchOptions options;
        options.timeout = timeLimit;
        // Borrowed from `client`, which the coroutine frame holds until the fetch has ended.
        options.api = client.get();
        QCoro::Task<std::vector<nlohmann::ordered_json>> fetching = fetchThrottledWebContents(
            kAdsThrottleKey, QString::fromLatin1(kContentTypeAds), language, options);
        records = co_await std::move(fetching);
    } catch (const std::exception &) {
        co_return false;
    }
    fileAdRecords(language, records);
    // Read again after the await: if "de" was fetched while the user switched to "fr", the "de"
    // records are still filed, but the result is that of the "fr" load.
    const QString current = currentLanguage();
    if (language == current) {
        precacheRegionAds();
        co_return true;
    }
    QCoro::Task<bool> followUp = loadAds(current, timeLimit);
    co_return co_await std::move(followUp);
}

QCoro::Task<void> loadTours(QString language, std::optional<std::chrono::milliseconds> timeLimit)
{
    // The result of a built-in tour loader is dropped here.
    if (loaders().loadTours)
        co_await loaders().loadTours(std::move(language), timeLimit);
    else if (TourLoader load = builtInTourLoader())
        co_await load(std::move(language), timeLimit);
}

} // namespace corvalen::app
