/*
 * Forwards ad and tour loads to one process-wide set of loaders, which setContentLoaders replaces
 * whole. An ad load must first pass the client's due test, if a client exists.
 */
#include "app/content/contenthooks.h"

#include "app/content/pagetour.h"
#include "app/service/apiclient.h"

namespace corvalen::app {

namespace {
ContentLoaders &loaders()
{
    static ContentLoaders l;
    return l;
}
} // namespace

void setContentLoaders(ContentLoaders l)
{
    loaders() = std::move(l);
}

QCoro::Task<bool> loadAds(QString language, std::optional<std::chrono::milliseconds> timeLimit)
{
    const auto client = ApiClient::shared();
    if (client) {
        FetchDueOptions due;
        due.language = language;
        due.useServerStamp = false;
        due.maxAge = kAdsMaxAge;
        if (!client->isFetchDue(QStringLiteral("ads"), due))
            co_return false;
    }
    // Calling an empty std::function throws, so a missing loader answers false here.
    if (!loaders().loadAds)
        co_return false;
    co_return co_await loaders().loadAds(std::move(language), timeLimit);
}

QCoro::Task<void> loadTours(QString language, std::optional<std::chrono::milliseconds> timeLimit)
{
    // Without an installed loader the page tours are loaded instead, so this call still does work.
    if (loaders().loadTours)
        co_await loaders().loadTours(std::move(language), timeLimit);
    else
        co_await loadPageTours(std::move(language), timeLimit);
}

QVariantMap &failedAdUnits()
{
    static QVariantMap units;
    return units;
}

} // namespace corvalen::app
