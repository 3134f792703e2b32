#pragma once

#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// True exactly when the value's text form, lower-cased, is "true", "1" or "on".
bool isSwitchOn(const QVariant &value);
bool isSwitchOn(const QString &value);
bool isSwitchOn(const nlohmann::ordered_json &value);

// Evaluates the switch object stored as JSON text under a configuration key: on when its
// "status" is on and one of the targets (channel, bundle id, channel::bundle id, "macos",
// macos::bundle id) enables the app's version. Never raises; any failure gives false.
bool isSwitchOnFor(const QString &configKey);

// The per-target test of a switch object. Throws std::invalid_argument when the app
// version cannot be compared.
bool isFeatureEnabled(const QString &target, const nlohmann::ordered_json &switchObject);
// Same, with the app version given (tests and callers that know it).
bool isFeatureEnabled(const QString &target, const nlohmann::ordered_json &switchObject,
                      const QString &appVersion);

// Negative, zero or positive; throws std::invalid_argument for a piece that is not a number.
int compareVersions(const QString &a, const QString &b);

} // namespace corvalen::app
