/*
 * Keeps the domain rule lists of each routing mode and turns the current mode's list into the
 * regular expression the tunnel receives. The lists are loaded once into a process-wide map,
 * edited in place through splitRouteRules, and reach the preferences only when a save is asked
 * for. applyDomainRules takes the text from the remote configuration in fixed mode, or builds it
 * from the lists in dynamic mode, and sends it only if it changed. The member order is kept beside
 * the map, and numbered saves keep an older text from replacing a newer one.
 */
#include "app/connection/state/splitrules.h"

#include <QSet>

#include <nlohmann/json.hpp>

#include "app/connection/state/vpnservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/remoteconfig.h"
#include "platform/analytics/variantjson.h"
#include "toolkit/async/background.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

const QString kSplitRulesKey = QStringLiteral("splitRouteRules");
// The last rules text sent lives on the service itself, so it goes with the service.
constexpr char kRuleSettingsProperty[] = "corvalenRuleSettings";

// The keys have the form routingModeKey returns, which is how dynamicRulesText finds its list.
// They are also the member order of a freshly stored default.
const QStringList kSplitRulesModeKeys = {
    QStringLiteral("split_tun_domain_included"),
    QStringLiteral("split_proxy_domain_included"),
    QStringLiteral("split_net_ext_domain_included"),
    QStringLiteral("split_tun_domain_excluded"),
    QStringLiteral("split_proxy_domain_excluded"),
    QStringLiteral("split_net_ext_domain_excluded"),
};

// An empty slot means not loaded yet; an empty map inside it means loaded with nothing usable, and
// is not read again.
std::optional<QVariantMap> &splitRulesSlot()
{
    static std::optional<QVariantMap> rules;
    return rules;
}

// The members in the order they were read (or the default order): a QVariantMap keeps
// none, and the stored object is written back as it came.
QStringList &splitRulesOrder()
{
    static QStringList order;
    return order;
}

// The members in `order` (the stored order), those added since after them. Written
// straight from the variants: no JSON tree of thousands of rules is built on the way. Pure.
QString splitRulesText(const QVariantMap &rules, const QStringList &order)
{
    std::string out = "{";
    // A rule takes some 100 bytes: one allocation for most lists, not one per doubling.
    std::size_t entries = 0;
    for (const QVariant &value : rules)
        entries +=
            value.typeId() == QMetaType::QVariantList ? std::size_t(value.toList().size()) : 1;
    // The six default lists with one rule each give 128 * 6 + 64 = 832 bytes.
    out.reserve(128 * entries + 64);
    QSet<QString> written;
    // `written` serves twice: it stops the second pass from repeating a member, and while it is
    // empty no comma is due.
    const auto member = [&](const QString &key, const QVariant &value) {
        if (written.contains(key))
            return;
        if (!written.isEmpty())
            out += ',';
        written.insert(key);
        platform::appendVariantJson(out, key);
        out += ':';
        platform::appendVariantJson(out, value);
    };
    // A key in `order` that has since left the map is skipped. With the order b, a and a map of a,
    // b and c, the two passes write b, a, c.
    for (const QString &key : order)
        if (rules.contains(key))
            member(key, rules.value(key));
    for (auto it = rules.cbegin(); it != rules.cend(); ++it)
        member(it.key(), it.value());
    out += '}';
    return QString::fromStdString(out);
}

// Saves finish in the order they were asked, by their numbers.
struct SaveOrder {
    quint64 asked = 0;
    quint64 written = 0;
};

SaveOrder &saveOrder()
{
    static SaveOrder order;
    return order;
}

// May return null, so callers have to test it.
std::shared_ptr<KeyValueStore> splitRulesStore()
{
    if (auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>())
        return store;
    return existingKeyValueStore();
}

QVariantMap defaultSplitRouteRules()
{
    const QVariantList onlyDefault{
        QVariantMap{{QStringLiteral("name"), QStringLiteral("default")}}};
    QVariantMap rules;
    for (const QString &key : kSplitRulesModeKeys)
        rules.insert(key, onlyDefault);
    return rules;
}

// One stored member: a list of rule records or of texts; anything else is dropped.
// Throws when an object list holds something else than objects.
std::optional<QVariantList> readSplitRouteRuleEntry(const Json &value)
{
    if (!value.is_array())
        return std::nullopt;
    QVariantList list;
    if (value.empty() || value.front().is_string()) {
        for (const auto &item : value)
            list.append(item.is_string() ? QString::fromStdString(item.get<std::string>())
                                         : QString::fromStdString(item.dump()));
        return list;
    }
    if (!value.front().is_object())
        return std::nullopt;
    for (const auto &item : value) {
        // The throw makes loadSplitRouteRules give up the whole stored value, not just this
        // member.
        if (!item.is_object())
            throw std::runtime_error("a rule list mixes records with other values");
        list.append(platform::jsonToVariant(item));
    }
    return list;
}

// Makes user text match literally: example.com becomes example\.com, so its dot no longer stands
// for any character.
QString escapeRulePattern(const QString &text)
{
    static const QString special = QStringLiteral("$()*+.?[\\]^{|}");
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString configuredRuleText(const QString &modeKey)
{
    const QString kind = modeKey.contains(QLatin1String("excluded")) ? QStringLiteral("excluded")
                                                                     : QStringLiteral("included");
    const QString text = RemoteConfig::shared().value(QStringLiteral("split_routing_domain_") +
                                                      kind + QStringLiteral("_rules"));
    return text.isNull() ? QString() : text;
}

// The first key with a value that is not null wins, even if that value is an empty text; the
// second is then not looked at.
QString fixedRulesText()
{
    const RemoteConfig &config = RemoteConfig::shared();
    for (const char *key : {"split_tunnel_rules", "split_routing_domain_included_rules"}) {
        const QString name = QString::fromLatin1(key);
        if (config.contains(name) && !config.value(name).isNull())
            return config.value(name);
    }
    return QString();
}

// Sets `send` to false when the current mode has no domain rules: a global mode, an apps filter,
// or a key the table does not list, such as split_tun_domain_included. The caller then leaves the
// last rules in place, which differs from sending an empty text.
QString dynamicRulesText(const VpnService &vpn, bool &send)
{
    const QString modeKey = vpn.routingModeKey();
    const Json table = vpn.routeMethodTable();
    QString filter;
    // Needed before the lookup below, because operator[] on a const JSON object requires the key
    // to exist.
    if (table.contains(modeKey.toStdString())) {
        const Json &entry = table[modeKey.toStdString()];
        if (entry.contains("filter") && entry["filter"].is_string())
            filter = QString::fromStdString(entry["filter"].get<std::string>());
    }
    if (!filter.contains(QLatin1String("domain"))) {
        send = false;
        return QString();
    }
    bool hasDefault = false;
    QStringList patterns;
    const QVariant list = splitRouteRules().value(modeKey);
    if (list.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : list.toList()) {
            if (item.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap rule = item.toMap();
            // The default record adds no pattern of its own, and its aliases are not read; it only
            // asks for the configured rule text to be joined in.
            if (rule.value(QStringLiteral("name")).toString().toLower() ==
                QLatin1String("default")) {
                hasDefault = true;
                continue;
            }
            const QVariant type = rule.value(QStringLiteral("matchType"));
            const QString matchType = type.isValid() ? type.toString() : QStringLiteral("contains");
            const QVariant aliases = rule.value(QStringLiteral("aliasURL"));
            // A rule without an alias list adds nothing, but the rest of the list still counts.
            if (aliases.typeId() != QMetaType::QVariantList &&
                aliases.typeId() != QMetaType::QStringList)
                continue;
            for (const QVariant &alias : aliases.toList()) {
                if (alias.typeId() == QMetaType::QString)
                    patterns.append(domainRulePattern(alias.toString(), matchType));
            }
        }
    }
    send = true;
    return buildDomainRuleRegex(hasDefault, patterns, modeKey);
}

} // namespace

// Also replaces the shared member order that later saves write by, so it is more than a plain
// read.
QVariantMap loadSplitRouteRules()
{
    const auto store = splitRulesStore();
    const std::optional<QString> text = store ? store->getString(kSplitRulesKey) : std::nullopt;
    if (!text) {
        QVariantMap rules = defaultSplitRouteRules();
        splitRulesOrder() = kSplitRulesModeKeys;
        if (store)
            toolkit::spawn(
                store->setString(kSplitRulesKey, splitRulesText(rules, kSplitRulesModeKeys)));
        return rules;
    }
    // The app's own text: bounded by size, so as many rules as it wrote read back.
    const auto parsed = toolkit::parseBoundedJson(text->toStdString(), toolkit::storedJsonLimits());
    if (!parsed || !parsed.value->is_object())
        return {};
    QVariantMap rules;
    QStringList order;
    try {
        for (auto it = parsed.value->begin(); it != parsed.value->end(); ++it) {
            if (auto entry = readSplitRouteRuleEntry(it.value())) {
                rules.insert(QString::fromStdString(it.key()), *entry);
                order.append(QString::fromStdString(it.key()));
            }
        }
    } catch (const std::exception &) {
        return {};
    }
    // Set only after the whole value was read; an unreadable one returns earlier and leaves the
    // previous order.
    splitRulesOrder() = order;
    return rules;
}

// The reference is to the shared map itself: callers edit it directly, and the edits stay in
// memory until a save.
QVariantMap &splitRouteRules()
{
    auto &slot = splitRulesSlot();
    if (!slot)
        slot = loadSplitRouteRules();
    return *slot;
}

// Each save takes its number and its copy of the rules without a wait in between, so a higher
// number never holds older rules. If saves 1 and 2 overlap and 2 has its text first, `written`
// becomes 2 and save 1 leaves without writing. Exceptions end up as a false result and a debug
// line.
QCoro::Task<bool> saveSplitRouteRulesChecked()
{
    const auto store = splitRulesStore();
    QString error;
    bool ok = false;
    if (!store) {
        error = QStringLiteral("no preferences store");
    } else {
        try {
            // The text is made on a worker, from a copy of the rules as they are now: for
            // thousands of rules that is more than a frame's worth of work.
            const quint64 mine = ++saveOrder().asked;
            // Captured by value, so the main thread can go on editing the rules while the worker
            // writes the text.
            auto write = [rules = splitRouteRules(), order = splitRulesOrder()]() {
                return splitRulesText(rules, order);
            };
            const QString text = co_await toolkit::runInBackground(std::move(write));
            // A later save already written holds this one's changes too: an older text
            // must not come after it.
            if (mine < saveOrder().written)
                co_return true;
            // Set before the wait on the store, so that an older save resuming during this write
            // already sees that it is outdated.
            saveOrder().written = mine;
            ok = co_await store->setString(kSplitRulesKey, text);
            if (!ok)
                error = QStringLiteral("the preferences store refused the value");
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
    }
    if (!ok)
        debugLog(QStringLiteral("Failed to save splitRouteRules: ") + error);
    co_return ok;
}

void saveSplitRouteRules()
{
    toolkit::spawn(saveSplitRouteRulesChecked());
}

void resetSplitRouteRulesForTesting()
{
    splitRulesSlot().reset();
    splitRulesOrder().clear();
}

// The alias is trimmed and escaped first, so even "wildcard" takes no pattern characters from it.
// For example.com that type gives (?:^|.*\.)example\.com$, which matches example.com and
// a.example.com but not myexample.com.
QString domainRulePattern(const QString &alias, const QString &matchType)
{
    const QString a = escapeRulePattern(alias.trimmed());
    if (matchType == QLatin1String("equals"))
        return QLatin1Char('^') + a + QLatin1Char('$');
    if (matchType == QLatin1String("wildcard"))
        return QStringLiteral("(?:^|.*\\.)") + a + QLatin1Char('$');
    if (matchType == QLatin1String("startswith"))
        return QLatin1Char('^') + a + QStringLiteral(".*");
    if (matchType == QLatin1String("endswith"))
        return QStringLiteral(".*") + a + QLatin1Char('$');
    return QStringLiteral(".*") + a + QStringLiteral(".*");
}

QString buildDomainRuleRegex(bool hasDefault, const QStringList &patterns, const QString &modeKey)
{
    // With no patterns the group must match nothing, whereas an empty group would match every
    // text. In (?:-^-^-) a start anchor follows a consumed character, which can never hold.
    const QString group =
        patterns.isEmpty()
            ? QStringLiteral("(?:-^-^-)")
            : QStringLiteral("(?:") + patterns.join(QLatin1Char('|')) + QLatin1Char(')');
    const QString configured = hasDefault ? configuredRuleText(modeKey) : QString();
    // The excluded form matches the domains that no pattern hits. For an "equals" alias a.com
    // without the default rule it is ^(?!.*(?:^a\.com$)).*$, which refuses a.com and accepts
    // b.com; the anchored pattern still works after .* because that can match nothing. Without
    // patterns the lookahead always holds.
    if (modeKey.contains(QLatin1String("excluded"))) {
        QString text = QStringLiteral("^(?!.*") + group + QLatin1Char(')');
        if (hasDefault)
            text += QLatin1Char('(') + configured + QLatin1Char(')');
        return text + QStringLiteral(".*$");
    }
    // In the included form either side is enough: the list's own patterns or the configured text.
    if (!hasDefault)
        return group;
    return QLatin1Char('(') + group + QStringLiteral(")|(") + configured + QLatin1Char(')');
}

QVariantMap ruleSettings(const VpnService &vpn)
{
    return vpn.property(kRuleSettingsProperty).toMap();
}

QCoro::Task<void> applyDomainRules(VpnService &vpn)
{
    QVariantMap settings = ruleSettings(vpn);
    const QVariant previous = settings.value(QStringLiteral("rules"));
    QString text;
    if (splitModeFlags().domainModeDynamic) {
        bool send = false;
        text = dynamicRulesText(vpn, send);
        if (!send)
            co_return;
    } else {
        text = fixedRulesText();
    }
    settings.insert(QStringLiteral("rules"), text);
    // Stored before the call, so a failed call is not repeated until the text changes.
    vpn.setProperty(kRuleSettingsProperty, settings);
    // The validity test matters for the first send: an unset value also reads as an empty text, so
    // without it an empty first rules text would never go out.
    if (previous.isValid() && previous.toString() == text)
        co_return;
    const QString method = QStringLiteral("set_rules");
    co_await vpn.invokeVpn(method, settings);
}

} // namespace corvalen::app
