#pragma once

namespace corvalen::app {

// Picks, and so pre-loads, the ad of every region for the current language; not awaited.
// The ads come with the content feature; until then each call is only counted. Main
// thread only.
void precacheRegionAds();

int precacheRegionAdsCallCount();
void clearPrecacheRegionAdsCallsForTesting();

} // namespace corvalen::app
