/*
 * Works out how traffic is routed and carries the result to the tunnel. applySplitModeConfig turns
 * the remote configuration into one process-wide set of flags, and the service's getters combine
 * those flags with choices read once from the preferences store, so an effective value can differ
 * from the stored one. The setters here store a choice and emit changed; applyRoutingState is what
 * sends it on, one run at a time: stop, force-routing state, domain rules, start. The text from
 * routingModeKey also picks the entry of routeMethodTable and the rule list to send, so these
 * spellings must agree.
 */
#include <QPointer>

#include "app/connection/state/splitrules.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/logservice.h"
#include "app/foundation/remoteconfig.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

// These texts are also the tail of keys such as split_proxy_domain_included, which
// routeMethodTable spells out by hand and the stored rule lists use, so they can only change
// together.
const QString kRoutingFilterIncluded = QStringLiteral("domain_included");
const QString kRoutingFilterExcluded = QStringLiteral("domain_excluded");

bool routingLogContextHas(const QString &key)
{
    return logContext().contains(key);
}

} // namespace

SplitModeFlags &splitModeFlags()
{
    static SplitModeFlags flags;
    return flags;
}

// Sets the flags before it asks the service anything, because currentSplitFilter and isGlobalMode
// read them. A configuration object without split_domain leaves the text "null", which is neither
// "off" nor "dynamic" and so gives the same flags as "fixed": available, but not configurable.
void applySplitModeConfig()
{
    const auto &modes = RemoteConfig::shared().routingModes();
    QString domain = QStringLiteral("null");
    nlohmann::ordered_json app;
    if (modes.is_object()) {
        if (modes.contains("split_domain")) {
            const auto &d = modes["split_domain"];
            domain = d.is_string() ? QString::fromStdString(d.get<std::string>())
                                   : QString::fromStdString(d.dump());
        }
        if (modes.contains("split_app"))
            app = modes["split_app"];
    } else {
        // The configuration's default when it sent nothing usable.
        domain = QStringLiteral("fixed");
    }
    domain = domain.toLower();
    SplitModeFlags &flags = splitModeFlags();
    flags.available = domain != QLatin1String("off");
    flags.appModeEnabled = isSwitchOn(app);
    flags.domainModeEnabled = domain != QLatin1String("off");
    flags.modeDefault = domain != QLatin1String("dynamic");
    flags.domainModeDynamic = domain == QLatin1String("dynamic");
    flags.modeConfigurable = domain == QLatin1String("dynamic");
    // Nothing needs withdrawing here: with split routing off, isGlobalMode answers true and
    // currentSplitFilter is empty, whatever the store holds.
    if (!flags.available)
        return;
    const auto vpn = toolkit::ServiceLocator::instance().maybeGet<VpnService>();
    if (!vpn)
        return;
    const QString filter = vpn->currentSplitFilter();
    bool governing = true;
    if (filter == QLatin1String("apps_included") || filter == QLatin1String("apps_excluded"))
        governing = flags.appModeEnabled;
    else if (filter == kRoutingFilterIncluded || filter == kRoutingFilterExcluded)
        governing = flags.domainModeEnabled;
    else
        return;
    // Clearing the filter alone would not end split routing, since routingScope also answers
    // "split" while global mode is off.
    if (!governing) {
        vpn->setSplitModeFilter(QString());
        vpn->setGlobalMode(true);
    }
}

void VpnService::loadRoutingSettings() const
{
    if (m_routingLoaded)
        return;
    const auto store = preferences();
    if (!store)
        return; // read again once the store is there
    // Must be set before the filter's fallback below: isGlobalMode can call globalMode, which
    // enters this method again and would recurse without end. m_globalMode is filled before that
    // point too, as the nested call returns it.
    m_routingLoaded = true;
    m_storedGlobalMode = store->getBool(QStringLiteral("globalMode"));
    m_globalMode = m_storedGlobalMode.value_or(true);
    m_proxyPreferred = store->getBool(QStringLiteral("proxyPreferred")).value_or(false);
    m_dnsMode = store->getString(QStringLiteral("dnsMode")).value_or(QStringLiteral("hide"));
    // Without a stored filter the scope decides: a stored globalMode of false gives
    // domain_included while split routing is available, and an empty filter otherwise.
    if (const auto filter = store->getString(QStringLiteral("splitModeFilter")))
        m_splitModeFilter = *filter;
    else
        m_splitModeFilter = isGlobalMode() ? QString() : kRoutingFilterIncluded;
}

// Empty when the store held no value, a case globalMode cannot tell from a stored true.
std::optional<bool> VpnService::storedGlobalMode() const
{
    loadRoutingSettings();
    return m_storedGlobalMode;
}

bool VpnService::globalMode() const
{
    loadRoutingSettings();
    return m_globalMode;
}

void VpnService::setGlobalMode(bool global)
{
    loadRoutingSettings();
    // An unchanged value is skipped only once it is known to the log context and, if there is an
    // analytics service, to its default parameters. The first call therefore goes through even
    // when it changes nothing.
    if (m_globalMode == global && routingLogContextHas(QStringLiteral("global_mode"))) {
        const auto analytics = toolkit::ServiceLocator::instance().maybeGet<AnalyticsService>();
        if (!analytics || analytics->defaultParameters().contains(QStringLiteral("global_mode")))
            return;
    }
    m_globalMode = global;
    // The effective value is saved and reported: while split routing is unavailable this is true
    // even if `global` is false.
    if (const auto store = preferences())
        toolkit::spawn(store->setBool(QStringLiteral("globalMode"), isGlobalMode()));
    followAnalyticsValue(QStringLiteral("global_mode"), isGlobalMode());
    Q_EMIT changed();
}

bool VpnService::proxyPreferred() const
{
    loadRoutingSettings();
    return m_proxyPreferred;
}

void VpnService::setProxyPreferred(bool preferred)
{
    loadRoutingSettings();
    if (m_proxyPreferred == preferred)
        return;
    m_proxyPreferred = preferred;
    if (const auto store = preferences())
        toolkit::spawn(store->setBool(QStringLiteral("proxyPreferred"), preferred));
    Q_EMIT changed();
}

QString VpnService::dnsMode() const
{
    loadRoutingSettings();
    return m_dnsMode.isEmpty() ? QStringLiteral("hide") : m_dnsMode;
}

QString VpnService::splitModeFilter() const
{
    loadRoutingSettings();
    return m_splitModeFilter;
}

void VpnService::setSplitModeFilter(const QString &filter)
{
    loadRoutingSettings();
    if (m_splitModeFilter == filter)
        return;
    m_splitModeFilter = filter;
    // Saves the effective filter: unless the mode is configurable, that is the one derived from
    // the scope and not the argument.
    if (const auto store = preferences())
        toolkit::spawn(store->setString(QStringLiteral("splitModeFilter"), currentSplitFilter()));
    Q_EMIT changed();
}

bool VpnService::isGlobalMode() const
{
    if (!splitModeFlags().available)
        return true;
    return globalMode();
}

bool VpnService::useProxy() const
{
    if (!helperMode())
        return false;
    // In helper mode a scope that is not global forces the proxy, whatever the user prefers.
    return proxyPreferred() || isWindows7() || !isGlobalMode();
}

QString VpnService::currentSplitFilter() const
{
    if (splitModeFlags().modeConfigurable)
        return splitModeFilter();
    return isGlobalMode() ? QString() : kRoutingFilterIncluded;
}

QString VpnService::routingScope() const
{
    return !isGlobalMode() || !currentSplitFilter().isEmpty() ? QStringLiteral("split")
                                                              : QStringLiteral("global");
}

// Builds scope, method and filter into one key. In helper mode with global mode off and a "fixed"
// configuration this is split_proxy_domain_included; with global mode on, no filter and no reason
// for the proxy it is global_tun.
QString VpnService::routingModeKey() const
{
    QString method;
    if (useProxy())
        method = QStringLiteral("proxy");
    else if (!helperMode())
        method = QStringLiteral("net_ext");
    else
        method = QStringLiteral("tun");
    QString key = routingScope() + QLatin1Char('_') + method;
    const QString filter = currentSplitFilter();
    if (!filter.isEmpty())
        key += QLatin1Char('_') + filter;
    return key;
}

nlohmann::ordered_json VpnService::routeMethodTable() const
{
    using Json = nlohmann::ordered_json;
    const SplitModeFlags &flags = splitModeFlags();
    const bool helper = helperMode();
    Json table = Json::object();
    // A null label, as the excluded entry passes, leaves out default_translation_key. The global
    // entries carry no filter, which dynamicRulesText takes as having no rules to send.
    const auto split = [&](const char *method, const QString &filter, bool available,
                           const char *label) {
        Json entry{{"global", false},
                   {"method", method},
                   {"filter", filter.toStdString()},
                   {"available", available}};
        if (label && flags.modeDefault)
            entry["default_translation_key"] = label;
        return entry;
    };
    if (helper) {
        if (!isWindows7())
            table["global_tun"] = Json{{"global", true}, {"method", "tun"}};
        table["global_proxy"] = Json{{"global", true}, {"method", "proxy"}};
    } else {
        table["global_net_ext"] = Json{{"global", true}, {"method", "net_ext"}};
    }
    const char *method = helper ? "proxy" : "net_ext";
    const std::string prefix = std::string("split_") + method + "_";
    table[prefix + "domain_included"] =
        split(method, kRoutingFilterIncluded, flags.available && flags.domainModeEnabled,
              helper ? "split_proxy" : "split_net_ext");
    table[prefix + "domain_excluded"] =
        split(method, kRoutingFilterExcluded, flags.available && flags.domainModeDynamic, nullptr);
    return table;
}

QCoro::Task<void> VpnService::applyRoutingState(bool restart)
{
    // The service may be destroyed during any wait, so `self` is tested after each co_await before
    // a member is touched again.
    QPointer self(this);
    auto settings = co_await m_settingsLock.lock();
    if (!self)
        co_return;
    const bool global = isGlobalMode();
    bool wasUp = false;
    if (restart) {
        // Read before the stop is started, since this is what later tells that the tunnel has to
        // come back up.
        wasUp = m_tunnelUp;
        if (wasUp)
            toolkit::spawn(stopVpn(false));
    }
    const QString state = global ? QStringLiteral("on") : QStringLiteral("off");
    if (!m_forceRoutingSettings.contains(QStringLiteral("state")) ||
        m_forceRoutingSettings.value(QStringLiteral("state")).toString() != state) {
        co_await pushForceRouting(global);
        if (!self)
            co_return;
    }
    if (!global) {
        co_await applyDomainRules(*this);
        if (!self)
            co_return;
    }
    // The scope may have changed during the waits above. If it did, starting now would use
    // settings of the old scope, so the start is left to a later run; m_restartPending makes that
    // run start the tunnel although it no longer finds it up.
    if (wasUp || m_restartPending) {
        if (isGlobalMode() == global) {
            co_await startVpnWithReply(true);
            if (!self)
                co_return;
            m_restartPending = false;
        } else {
            m_restartPending = true;
        }
    }
}

// Takes the call lock while applyRoutingState holds the settings lock; code that needs both has to
// take them in this order or the two can wait on each other.
QCoro::Task<void> VpnService::pushForceRouting(bool global)
{
    QPointer self(this);
    auto call = co_await m_callLock.lock();
    if (!self)
        co_return;
    // Updated before the call: a failed call is not repeated until the scope changes.
    m_forceRoutingSettings.insert(QStringLiteral("state"),
                                  global ? QStringLiteral("on") : QStringLiteral("off"));
    const QString method = QStringLiteral("set_force_routing");
    co_await invokeVpn(method, m_forceRoutingSettings);
}

} // namespace corvalen::app
