/*
 * Counts precacheRegionAds calls in one process-wide integer, which starts at zero and can be
 * reset for tests.
 */
#include "app/content/regionadsseams.h"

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
    ++regionAdsCallCount();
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
