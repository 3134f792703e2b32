#pragma once

namespace corvalen::app {

// Picks every region of the current language's ads once, forced, so that their pictures
// are fetched ahead; the picks are dropped. Runs after each load of the current
// language's ads and when the user's type changes. Main thread only.
void precacheRegionAds();

// How often precacheRegionAds ran: what the callers' tests look for.
int precacheRegionAdsCallCount();
void clearPrecacheRegionAdsCallsForTesting();

} // namespace corvalen::app
