#pragma once

#include <optional>

#include <QString>

namespace corvalen::app {

// The process-wide values that say which brand, channel and source this run belongs to and
// which build and device it runs on. Each is computed on its first read and then kept,
// unless a setter below replaces it. Main thread only.

inline constexpr auto kProductAppKey = "corvalen";
inline constexpr auto kSecondBrandAppKey = "ruvo";

// The stored preference "app", else "corvalen". Read before the key-value store has its
// values it gives what the store holds so far (or "corvalen") without keeping it.
QString appKey();
// Replaces the app key for this run (the caller stores "app" and resets the theme).
void setAppKey(const QString &key);

// The stored preference "resetChannel", else "corvalen".
QString appChannel();
void setAppChannel(const QString &channel);

// The stored preference "resetSource", else "corvalen". May hold several source names
// joined by "|"; "corvalen" means no special source.
QString appSource();
void setAppSource(const QString &source);

// "en" until the localisation sets it.
QString currentLanguage();
void setCurrentLanguage(const QString &language);

// From the package information registered in the service locator (empty until it is).
QString bundleId();
QString appVersion();
QString buildNumber();

// The OS version as the platform's device information reports it; replaceable by the
// device identity step.
QString osVersion();
void setOsVersion(const QString &version);

// Set by the device identity step at start-up; empty before.
QString deviceId();
void setDeviceId(const QString &id);

// The store name of a bundle id ("com.corvalen.macos" -> "macappstore"), or nullopt.
std::optional<QString> storeNameOf(const QString &bundleId);
// True when the store name of bundleId() equals appChannel(), as at the first read once
// the bundle id is known; a later channel change leaves it as it is.
bool isStoreBuild();

// Tests: forget every computed value.
void resetBuildValuesForTesting();

} // namespace corvalen::app
