#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace corvalen::app {

class VpnService;

// The per-mode domain rule lists (mode key -> list of rule maps with "name", "aliasURL",
// "matchType" and optionally "logo" and "desc"), stored as JSON text under
// "splitRouteRules". Main thread only.

// A fresh copy from the preferences. With nothing stored, the default (every mode holding
// only the default rule) is stored at once and returned; an unreadable value gives an
// empty map and leaves the stored text alone.
QVariantMap loadSplitRouteRules();
// The process-wide rules; loaded on first use.
QVariantMap &splitRouteRules();
// Writes splitRouteRules() whole, JSON-encoded; a failure goes to the debug log only.
void saveSplitRouteRules();
// The same, telling whether the value reached storage.
QCoro::Task<bool> saveSplitRouteRulesChecked();
// Tests: forget the process-wide rules.
void resetSplitRouteRulesForTesting();

// The regular-expression pattern of one alias for a match type ("equals", "wildcard",
// "startswith", "endswith"; anything else matches as "contains").
QString domainRulePattern(const QString &alias, const QString &matchType);
// The rules text the tunnel receives: the patterns joined into one group, combined with the
// configured rule text when the list holds the default rule, in the included or the
// excluded form as `modeKey` decides.
QString buildDomainRuleRegex(bool hasDefault, const QStringList &patterns, const QString &modeKey);

// The last "set_rules" arguments sent for `vpn` (empty before the first send).
QVariantMap ruleSettings(const VpnService &vpn);
// Computes the current mode's rules text and sends "set_rules" when it differs from the
// last one sent. Does not take the VPN call lock.
QCoro::Task<void> applyDomainRules(VpnService &vpn);

} // namespace corvalen::app
