/*
 * Runs the ad choice for each region of the current language and counts the runs in one
 * process-wide counter.
 */
#include "app/content/state/regionadsseams.h"

#include "app/content/state/adselection.h"
#include "app/foundation/buildvalues.h"

namespace corvalen::app {

namespace {

int &regionAdsCallCount()
{
    static int count = 0;
    return count;
}

} // namespace

void precacheRegionAds()
{
    // Counted before the lookup, so a run that finds no ads for the language counts too.
    ++regionAdsCallCount();
    const auto language = adsByLanguage().constFind(currentLanguage());
    if (language == adsByLanguage().constEnd())
        return;
    const QStringList regions = language->order;
    for (const QString &region : regions)
        pickAdForRegion(region, true);
}

int precacheRegionAdsCallCount()
{
    return regionAdsCallCount();
}

void clearPrecacheRegionAdsCallsForTesting()
{
    regionAdsCallCount() = 0;
}

} // namespace corvalen::app
