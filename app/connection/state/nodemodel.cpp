/*
 * Keeps the node list, region names, region weights and current selection in step with the API,
 * the secure store and the tunnel. loadNodeList drives the usual path: fetchNodes gets the list,
 * splitNodes sorts it into the maps, reselectNode checks the selection against them, and the
 * region loads are then spawned. A selection change goes through setNodeSelection; selectNode also
 * pushes and stores it, and clearNodeSelection removes it. Methods are coroutines on one thread,
 * so members may change or the model may be destroyed at each co_await, which is why they hold a
 * QPointer and test it before touching members again.
 */
#include "app/connection/state/nodemodel.h"

#include <QFile>
#include <QImageReader>
#include <QPointer>

#include "app/account/state/usermodel.h"
#include "app/connection/state/nodeprobe.h"
#include "app/connection/state/regionreselector.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/analyticsservice.h"
#include "app/foundation/assets.h"
#include "app/foundation/featureswitch.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/countrystate.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/spawn.h"
#include "toolkit/image/imagefile.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

// Keys under which ApiClient tracks whether a fetch is due or running. The region extras share
// kRegionsKey with the names and are told apart by the suffix, giving "node_regions_misc".
const QString kNodeListKey = QStringLiteral("node_list");
const QString kRegionsKey = QStringLiteral("node_regions");
const QString kMiscSuffix = QStringLiteral("_misc");

// Hands the choice of another node in the region to the RegionReselector, and does nothing when
// none is registered. The parameters are taken by value so that they live in the coroutine frame
// while it is suspended.
QCoro::Task<void> reselectInRegion(QString type, QString region, QList<NodeRecord> nodes)
{
    if (const auto reselector = toolkit::ServiceLocator::instance().maybeGet<RegionReselector>())
        co_await reselector->reselect(std::move(type), std::move(region), std::move(nodes));
}

// Two records are the same node only when id, host, ip and port all agree; a node that keeps its
// id but moves to another port counts as a different one.
bool sameNode(const NodeRecord &a, const NodeRecord &b)
{
    return a.id == b.id && a.host == b.host && a.ip == b.ip && a.port == b.port;
}

// Carries over the five fields that a probe fills in. probeFieldsDiffer compares the same five, so
// a field added to one function must be added to the other.
void copyProbeFields(const NodeRecord &from, NodeRecord &to)
{
    to.tls_mode = from.tls_mode;
    to.dns_protocol = from.dns_protocol;
    to.linkup_limit = from.linkup_limit;
    to.linkdown_limit = from.linkdown_limit;
    to.ipv6_enable = from.ipv6_enable;
}

// Tells whether a probe learnt something new, which is what makes reselectProbed select and store
// the record again.
bool probeFieldsDiffer(const NodeRecord &a, const NodeRecord &b)
{
    return a.tls_mode != b.tls_mode || a.dns_protocol != b.dns_protocol ||
           a.linkup_limit != b.linkup_limit || a.linkdown_limit != b.linkdown_limit ||
           a.ipv6_enable != b.ipv6_enable;
}

// Compares only the values that matter to a connection, so a new name or id alone makes no
// difference. A missing record is compared as a default NodeRecord, hence no node and a default
// node count as equal.
bool connectionValuesDiffer(const std::optional<NodeRecord> &a, const std::optional<NodeRecord> &b)
{
    const NodeRecord none;
    const NodeRecord &x = a ? *a : none;
    const NodeRecord &y = b ? *b : none;
    return x.ip != y.ip || x.port != y.port || x.host != y.host || x.ipv6_enable != y.ipv6_enable ||
           x.tls_mode != y.tls_mode || x.dns_protocol != y.dns_protocol ||
           x.linkup_limit != y.linkup_limit || x.linkdown_limit != y.linkdown_limit;
}

// The app's user model; nullptr while the app has none.
std::shared_ptr<UserModel> appUserModel()
{
    return toolkit::ServiceLocator::instance().maybeGet<UserModel>();
}

// The token and user type a node list request carries; both empty without a user model.
std::pair<QString, QString> nodeListUser()
{
    const auto users = appUserModel();
    if (!users)
        return {};
    // The admin role is added to the user type as a suffix, so a type "vip" is sent as
    // "vip-admin".
    QString type = userTypeOf(*users);
    if (userHasRole(*users, QStringLiteral("admin")))
        type += QStringLiteral("-admin");
    return {users->user() ? users->user()->token : QString(), type};
}

bool signedInToTheApp()
{
    const auto users = appUserModel();
    return users && isSignedIn(*users);
}

// Turns a JSON value of unknown type into text: the string "5" and the number 5 both give 5
// without quotes, null gives a null QString, and objects or arrays give their serialized form.
QString jsonText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

// Checks that the flag of the region code resolves to a file whose content the image reader
// recognises; canRead does this without decoding the whole picture.
bool flagImageLoads(const QString &code)
{
    const QString file = assetFile(flagAssetPath(code, {}, false));
    if (file.isEmpty())
        return false;
    QImageReader reader(file);
    toolkit::useFormatOfSuffix(reader);
    return reader.canRead();
}

// May return null, so each caller tests the result before use.
std::shared_ptr<VpnService> vpnService()
{
    return toolkit::ServiceLocator::instance().maybeGet<VpnService>();
}

} // namespace

// With the weights us=1 and jp=2, the codes de, jp and us sort as us, jp, de. A weight of 0 is
// still a weight, so such a region comes before those without an entry.
bool regionLess(const QString &a, const QString &b, const QHash<QString, int> &weights)
{
    const auto wa = weights.constFind(a);
    const auto wb = weights.constFind(b);
    const bool hasA = wa != weights.constEnd();
    const bool hasB = wb != weights.constEnd();
    if (hasA != hasB)
        return hasA;
    if (hasA && *wa != *wb)
        return *wa < *wb;
    return a.toLower() < b.toLower();
}

// The configuration apply reloads the region names of the app's model, once it is made.
static void loadRegionsOfTheApp(const QString &language,
                                std::optional<std::chrono::milliseconds> timeLimit)
{
    auto &locator = toolkit::ServiceLocator::instance();
    if (!locator.isCreated<NodeModel>())
        return;
    if (const auto model = locator.maybeGet<NodeModel>())
        toolkit::spawn(model->loadRegions(language, timeLimit));
}

NodeModel::NodeModel(QObject *parent)
    : toolkit::Model(parent)
{
    // The hook is a free function that looks the model up on each call, so it keeps no pointer to
    // this object.
    RemoteConfig::shared().hooks().loadRegions = &loadRegionsOfTheApp;
    // A language switch loads that language's region names (when due).
    m_language = TranslationStore::shared().currentLanguage();
    // The signal may arrive without the language having changed, so the last seen language is
    // compared first. Passing this as the context ends the connection when the model is destroyed.
    connect(&TranslationStore::shared(), &TranslationStore::changed, this, [this]() {
        const QString language = TranslationStore::shared().currentLanguage();
        if (language == m_language)
            return;
        m_language = language;
        toolkit::spawn(loadRegions(language));
    });
    // A constructor cannot await, so both tasks run in the background. Code that needs the
    // restored selection waits on whenRestored().
    toolkit::spawn(resolveAliasFlag());
    toolkit::spawn(restoreNodeSelection());
}

NodeModel::~NodeModel() = default;

QCoro::Task<void> NodeModel::resolveAliasFlag()
{
    QPointer self(this);
    const QString path = co_await resolveAssetOrIcon(QString::fromLatin1(kAliasFlagAsset));
    if (self)
        m_aliasFlagPath = path;
}

std::optional<NodeRecord> NodeModel::selectedNode() const
{
    if (!m_selection)
        return std::nullopt;
    return m_selection->selected;
}

QVariantMap NodeModel::selection() const
{
    if (!m_selection)
        return {};
    // A node without a name is reported with an empty string, so the three keys are present
    // whenever there is a selection.
    return {{QStringLiteral("type"), m_selection->type},
            {QStringLiteral("region"), m_selection->region},
            {QStringLiteral("selected"), m_selection->selected.name.value_or(QString())}};
}

void NodeModel::setNodeSelection(std::optional<NodeSelection> selection)
{
    // The old node is copied before the selection is replaced, because the check at the end
    // compares it with the new one.
    const std::optional<NodeRecord> previous = selectedNode();
    m_selection = std::move(selection);
    const std::optional<NodeRecord> current = selectedNode();
    setDefaultEventParameters({{QStringLiteral("node_name"),
                                current && current->name ? QVariant(*current->name) : QVariant()},
                               {QStringLiteral("node_type"),
                                current && current->type ? QVariant(*current->type) : QVariant()}});
    // Pushes only in helper mode, with the tunnel down and a connection value changed. The push is
    // spawned, so its outcome does not reach the caller; selectNode makes its own awaited push.
    const auto vpn = vpnService();
    if (vpn && helperMode() && !vpn->isTunnelUp() && connectionValuesDiffer(previous, current))
        toolkit::spawn(vpn->applyNodeSettings(current));
}

// Works in the order memory, tunnel, store, listeners. When the push throws, the result is false,
// the new selection is already in memory, and neither the store nor the listeners have been
// reached. Without a VpnService the push is skipped and the result is true.
QCoro::Task<bool> NodeModel::selectNode(QString type, QString region, NodeRecord record)
{
    QPointer self(this);
    setNodeSelection(NodeSelection{type, region, record});
    if (const auto vpn = vpnService()) {
        try {
            co_await vpn->applyNodeSettings(record);
        } catch (const std::exception &e) {
            qDebug("nodes: settings push failed: %s", e.what());
            co_return false;
        }
    }
    // The push has succeeded by now, so the answer is true even though a destroyed model stores
    // nothing.
    if (!self)
        co_return true;
    // Once the tunnel has the node, the choice stands even when it cannot be stored.
    try {
        // restoreNodeSelection reads back exactly these three keys, and ignores an entry that has
        // no "selected".
        const Json stored{{"type", type.toStdString()},
                          {"region", region.toStdString()},
                          {"selected", nodeToJson(record)}};
        co_await writeSecure(QStringLiteral("node"), QString::fromStdString(stored.dump()));
    } catch (const std::exception &e) {
        qDebug("nodes: the selection was not stored: %s", e.what());
    }
    if (self)
        notifyListeners();
    co_return true;
}

// Does nothing until an API host is ready, so a re-match made while offline cannot wipe the stored
// choice. Callers therefore cannot assume that the selection is empty afterwards.
QCoro::Task<void> NodeModel::clearNodeSelection()
{
    QPointer self(this);
    const auto api = ApiClient::shared();
    if (!api || !api->hostReady())
        co_return;
    // Stopping is spawned and not awaited, so the selection is cleared without waiting for the
    // tunnel to go down.
    if (const auto vpn = vpnService())
        toolkit::spawn(vpn->stopVpn());
    setNodeSelection(std::nullopt);
    co_await writeSecure(QStringLiteral("node"), std::nullopt);
    if (self)
        notifyListeners();
}

// The map is a function-local static that outlives any model, and callers get a mutable reference
// to it.
QHash<QString, QHash<QString, QString>> &NodeModel::maskedRegionNames()
{
    static QHash<QString, QHash<QString, QString>> names;
    return names;
}

QCoro::Task<void> NodeModel::whenRestored()
{
    // The copy of the completer lives in this coroutine's frame, so a waiter touches no member
    // after it is suspended and may outlast the model.
    const toolkit::Completer<void> restored = m_restored;
    co_await restored;
}

// Completes the signal on every way out: nothing stored, unreadable data, an exception or a
// destroyed model. A path that skipped it would leave the waiters of whenRestored() suspended.
QCoro::Task<void> NodeModel::restoreNodeSelection()
{
    QPointer self(this);
    toolkit::Completer<void> signal = m_restored; // shares its state; outlives the model
    try {
        const std::optional<Json> stored = co_await readSecureJson(QStringLiteral("node"));
        if (!self) {
            signal.complete();
            co_return;
        }
        if (stored && stored->is_object() && stored->contains("selected")) {
            NodeSelection restored;
            // A missing "type" or "region" falls back to a null JSON value, which jsonText turns
            // into a null string.
            restored.type = jsonText(stored->value("type", Json()));
            restored.region = jsonText(stored->value("region", Json()));
            restored.selected = nodeFromJson((*stored)["selected"]);
            setNodeSelection(restored);
            // With no node list loaded yet there are no candidates, and passing false for
            // clearWhenMissing then keeps the restored selection. The probe only happens if a list
            // has arrived in the meantime.
            co_await reselectNode(true, false);
            if (self)
                notifyListeners();
        }
        if (!self) {
            signal.complete();
            co_return;
        }
        const std::optional<Json> masked = co_await readSecureJson(QStringLiteral("maskedNoded"));
        QHash<QString, QHash<QString, QString>> names;
        if (masked && masked->is_object()) {
            for (auto type = masked->begin(); type != masked->end(); ++type) {
                // The subscript creates the entry before the value is checked, so a type whose
                // value is not an object still gets an empty map.
                QHash<QString, QString> &byRegion = names[QString::fromStdString(type.key())];
                if (!type->is_object())
                    continue;
                for (auto it = type->begin(); it != type->end(); ++it)
                    byRegion.insert(QString::fromStdString(it.key()), jsonText(it.value()));
            }
        }
        // The map belongs to the process, so it is filled even if the model has gone during the
        // read; only the notification needs the model.
        maskedRegionNames() = std::move(names);
        if (self && !maskedRegionNames().isEmpty())
            notifyListeners();
    } catch (const std::exception &e) {
        qDebug("nodes: stored selection not restored: %s", e.what());
    }
    signal.complete();
}

// Looks for the selected node among the current nodes of its type and region. If it is missing,
// the selection is cleared and, with reprobe, another node of the region is chosen; if it is
// found, it is kept and, with reprobe, probed. The probe runs on its own, and its outcome arrives
// later in reselectProbed or reselectFailed.
QCoro::Task<void> NodeModel::reselectNode(bool reprobe, bool clearWhenMissing)
{
    QPointer self(this);
    if (!m_selection)
        co_return;
    const QString type = m_selection->type;
    // value() returns a copy, so appending the disabled nodes below leaves m_enabledNodes as it
    // was.
    NodesByRegion candidates = m_enabledNodes.value(type);
    // Administrators may pick disabled nodes too.
    if (const auto users = appUserModel(); users && userHasRole(*users, QStringLiteral("admin"))) {
        const NodesByRegion disabled = m_disabledNodes.value(type);
        for (auto it = disabled.constBegin(); it != disabled.constEnd(); ++it)
            candidates[it.key()].append(it.value());
    }
    // No node of this type is known, which may only mean that no list has been loaded, so the
    // caller decides. loadNodeList asks for clearing; the restore at start does not.
    if (candidates.isEmpty()) {
        if (clearWhenMissing)
            co_await clearNodeSelection();
        co_return;
    }
    const QString region = m_selection->region;
    const auto found = candidates.constFind(region);
    // The type still has nodes but the region is gone. This clears whatever clearWhenMissing says,
    // and there are no nodes in the region to choose from instead.
    if (found == candidates.constEnd()) {
        co_await clearNodeSelection();
        co_return;
    }
    // A local copy, because match points into it and the node maps may be rebuilt during a
    // co_await.
    const QList<NodeRecord> nodes = *found;
    const bool signedIn = signedInToTheApp();
    const NodeRecord selected = m_selection->selected;
    const NodeRecord *match = nullptr;
    for (const NodeRecord &node : nodes) {
        // For a signed-out user the id alone is enough, so a node whose host, ip or port differs
        // in the new list is still found.
        if (sameNode(node, selected) || (!signedIn && node.id == selected.id)) {
            match = &node;
            break;
        }
    }
    if (!match) {
        co_await clearNodeSelection();
        // m_probing means that a visible region choice is running, which would compete with a
        // quiet one.
        if (self && reprobe && !m_probing)
            co_await reselectInRegion(type, region, nodes);
        co_return;
    }
    // The fresh record keeps what the last probe learnt.
    NodeRecord fresh = *match;
    copyProbeFields(selected, fresh);
    // Only a changed disable flag makes the fresh record replace the selection. Otherwise the
    // selection stays as it is and nothing is pushed or stored.
    if (fresh.disable != selected.disable) {
        co_await selectNode(type, region, fresh);
        if (!self)
            co_return;
    }
    // The selection is tested again because it may have been cleared while selectNode was
    // suspended.
    if (!reprobe || m_probing || !m_selection)
        co_return;
    // Read after the possible selectNode, so this is the record now in use. The callbacks carry it
    // along to recognise the node and to compare its probe fields.
    const NodeRecord probed = m_selection->selected;
    QPointer<NodeModel> model(this);
    // The result can arrive after the model has been destroyed, so the callback holds a QPointer
    // and copies of everything else.
    std::function<void(const NodeRecord &, std::chrono::milliseconds)> onResult =
        [model, type, region, nodes, probed](const NodeRecord &record,
                                             std::chrono::milliseconds delay) {
            if (model)
                toolkit::spawn(model->reselectProbed(type, region, nodes, probed, record, delay));
        };
    // If probe 1 is still running when a second re-match starts probe 2, the counter stands at 2
    // and the failure of probe 1 is ignored.
    const quint64 attempt = ++m_reselectAttempt;
    std::function<void(std::exception_ptr)> onFailure = [model, type, region, nodes, probed,
                                                         attempt](std::exception_ptr) {
        if (model)
            toolkit::spawn(model->reselectFailed(type, region, nodes, probed, attempt));
    };
    toolkit::spawn(probeNode(probed, std::move(onResult), std::move(onFailure)));
}

QCoro::Task<void> NodeModel::reselectProbed(QString type, QString region, QList<NodeRecord> nodes,
                                            NodeRecord before, NodeRecord record,
                                            std::chrono::milliseconds delay)
{
    // A result for a node that is no longer selected is dropped.
    if (!m_selection || !sameNode(m_selection->selected, record))
        co_return;
    const auto vpn = vpnService();
    const bool tunnelDown = !vpn || !vpn->tunneled();
    // A positive delay hands over to the region choice, but only when the region has another node,
    // no visible choice is running and the tunnel is down, so a tunnel in use is not moved to
    // another node. In all other cases the node is kept.
    if (delay > std::chrono::milliseconds(0) && nodes.size() > 1 && !m_probing && tunnelDown) {
        co_await reselectInRegion(type, region, nodes);
        co_return;
    }
    if (probeFieldsDiffer(before, record))
        co_await selectNode(type, region, record);
}

QCoro::Task<void> NodeModel::reselectFailed(QString type, QString region, QList<NodeRecord> nodes,
                                            NodeRecord probed, quint64 attempt)
{
    // A later re-match probes the node again (its probe supersedes this one, which then fails
    // with "Speed test cancelled"), or the selection moved on: neither says the kept node is
    // gone, and clearing would stop a tunnel just started on it.
    if (attempt != m_reselectAttempt || !m_selection || !sameNode(m_selection->selected, probed))
        co_return;
    QPointer self(this);
    co_await clearNodeSelection();
    // With a single node in the region, the only candidate would be the one that has just failed.
    if (self && nodes.size() > 1 && !m_probing)
        co_await reselectInRegion(type, region, nodes);
}

// Rebuilds both maps from scratch and adds each region code found to codes, whether its node is
// enabled or not. An enabled "vip" node in "us" ends up in m_enabledNodes["vip"]["us"]. Elements
// that are not objects, or lack a type or region, are dropped.
void NodeModel::splitNodes(const Json &list, QSet<QString> &codes)
{
    m_enabledNodes.clear();
    m_disabledNodes.clear();
    for (const Json &element : list) {
        if (!element.is_object())
            continue;
        const NodeRecord node = nodeFromJson(element);
        if (!node.type || !node.region)
            continue;
        auto &target = node.disable ? m_disabledNodes : m_enabledNodes;
        target[*node.type][*node.region].append(node);
        codes.insert(*node.region);
    }
}

// Unlike a fetch, this replaces the region codes without calling noteNewRegions, so the alias
// codes stay unchanged.
void NodeModel::setNodesForTesting(const Json &list)
{
    m_rawNodes = list;
    QSet<QString> codes;
    splitNodes(list, codes);
    m_regionCodes = codes;
}

// Must run before m_regionCodes is replaced, since codes already in it are skipped. Alias codes
// are only added here, never removed.
void NodeModel::noteNewRegions(const QSet<QString> &codes)
{
    for (const QString &code : codes) {
        if (m_regionCodes.contains(code))
            continue;
        // The flag is the lower-case part before the first underscore, so "US_west" gives "us".
        // Several regions can share one flag, and the test below then skips reading the image for
        // a flag already noted.
        QString flag = code.section(QLatin1Char('_'), 0, 0).toLower();
        if (flag == QLatin1String("tw"))
            flag = QStringLiteral("cn");
        if (!m_aliasCodes.contains(flag) && !flagImageLoads(code))
            m_aliasCodes.insert(flag);
    }
}

// When no fetch is due, only the re-match runs; the region loads follow in either case. A failed
// fetch is logged and the maps keep their previous nodes.
QCoro::Task<void> NodeModel::loadNodeList(bool reprobe,
                                          std::optional<std::chrono::milliseconds> timeLimit,
                                          bool force,
                                          std::optional<std::chrono::milliseconds> maxAge)
{
    QPointer self(this);
    const QString language = TranslationStore::shared().currentLanguage();
    const auto api = ApiClient::shared();
    bool forceRegions = false;
    // Without an ApiClient nothing is due. force only switches off useServerStamp; isFetchDue
    // still makes the decision.
    const bool due =
        api &&
        api->isFetchDue(kNodeListKey,
                        {.useServerStamp = !force, .notDueWithoutStamp = false, .maxAge = maxAge});
    if (!due) {
        co_await reselectNode(reprobe, true);
    } else {
        api->setFetchInProgress(kNodeListKey, true);
        bool reloadForCountry = false;
        try {
            const auto [token, userType] = nodeListUser();
            CountryState &country = countryState();
            // The request carries a country code, so detection is awaited when the choice is
            // automatic and still empty. When a code is already chosen, a missing detection runs
            // in the background and does not delay the list.
            if (country.chosenCode().isEmpty() && country.isAutomatic())
                co_await country.detectCountry(timeLimit);
            else if (country.detectedCode().isEmpty())
                toolkit::spawn(country.detectCountry());
            if (!self)
                co_return;
            // Remembered so that a change of country during the request can be noticed afterwards.
            const QString chosen = country.chosenCode();
            const Json list = co_await fetchNodes(timeLimit, token, userType);
            if (!self)
                co_return;
            m_rawNodes = list;
            // fetchNodes falls back to this copy when a later request fails with no host ready.
            toolkit::spawn(
                writeSecure(QStringLiteral("nodes"), QString::fromStdString(list.dump())));
            api->markFetched(kNodeListKey);
            QSet<QString> codes;
            splitNodes(list, codes);
            if (codes != m_regionCodes) {
                // Going from {us} to {us, de} forces the region names to load, since "de" may have
                // none yet. The first list after start finds an empty set and forces nothing.
                forceRegions = !m_regionCodes.isEmpty();
                noteNewRegions(codes);
                m_regionCodes = codes;
            }
            co_await reselectNode(reprobe, true);
            if (!self)
                co_return;
            api->setFetchInProgress(kNodeListKey, false);
            const QString now = country.chosenCode();
            // If "DE" was chosen at the request and "FR" is now, the list belongs to the wrong
            // country and is loaded again. An empty code now does not trigger this.
            reloadForCountry = now != chosen && !now.isEmpty();
        } catch (const std::exception &e) {
            qDebug("nodes: node list not loaded: %s", e.what());
            if (!self)
                co_return;
            api->setFetchInProgress(kNodeListKey, false);
        }
        if (reloadForCountry) {
            co_await loadNodeList(reprobe, timeLimit, true);
            co_return; // the forced run started the region loads
        }
        notifyListeners();
    }
    if (!self)
        co_return;
    toolkit::spawn(loadRegions(language, timeLimit, forceRegions));
    toolkit::spawn(loadRegionMisc());
}

// Sends one request and returns a flat array of nodes whichever form the reply has. Throws when
// the status is not "ok", or on an error for which the stored list cannot stand in.
QCoro::Task<Json> NodeModel::fetchNodes(std::optional<std::chrono::milliseconds> timeLimit,
                                        QString token, QString userType)
{
    QPointer self(this);
    const auto api = ApiClient::shared();
    if (!api)
        throw std::runtime_error("no API client");
    CountryState &country = countryState();
    QString code = country.chosenCode();
    const QString detected = country.detectedCode();
    const QString hidden = RemoteConfig::shared().value(QStringLiteral("country_setting_hidden"));
    // Where the configuration hides the country setting, the detected country replaces the chosen
    // one. With the value "fr|it", "IT" chosen and "DE" detected, the request sends "DE"; with
    // "ES" chosen, that value leaves "ES" in place unless isSwitchOn accepts it.
    if (!detected.isEmpty() && detected != code && !hidden.isNull()) {
        const QStringList parts = hidden.toUpper().split(QLatin1Char('|'));
        if (parts.contains(QLatin1String("ALL")) || parts.contains(code.toUpper()) ||
            isSwitchOn(hidden))
            code = detected;
    }
    const QString path = api->pickApiPath(QStringLiteral("/api/v3/node/get"),
                                          QStringLiteral("/light/dispatch/v2?cmd=nodev2"));
    ApiRequestOptions options;
    options.params = Json{{"token", token.toStdString()},
                          {"utype", userType.toStdString()},
                          {"node_type", "dnode"},
                          {"country_code", code.toStdString()}};
    options.timeout = timeLimit;
    const Json reply = co_await api->apiRequest(path, std::move(options));
    if (!self)
        throw std::runtime_error("node model gone");
    if (!reply.contains("error")) {
        const Json data = reply.value("data", Json::object());
        if (jsonText(data.value("status", Json())) != QLatin1String("ok"))
            throw std::runtime_error(jsonText(data.value("reason", Json())).toStdString());
        Json list = Json::array();
        // In this mode the nodes come as an object of arrays, which are joined in reply order:
        // {"a": [n1, n2], "b": [n3]} gives [n1, n2, n3]. Otherwise "node_list" is already one
        // array.
        if (api->apiMode() == QLatin1String("1")) {
            const Json nodes = data.value("node", Json::object());
            if (nodes.is_object()) {
                for (const auto &part : nodes) {
                    if (part.is_array())
                        list.insert(list.end(), part.begin(), part.end());
                }
            }
        } else if (data.contains("node_list") && data["node_list"].is_array()) {
            list = data["node_list"];
        }
        co_return list;
    }
    // The stored list is used only while no host is ready; an error from a ready host is passed
    // on. loadNodeList treats the stored list like a fetched one.
    if (!api->hostReady()) {
        const std::optional<Json> stored = co_await readSecureJson(QStringLiteral("nodes"));
        if (stored && stored->is_array())
            co_return *stored;
    }
    throw ApiException(reply["error"]);
}

QCoro::Task<void> NodeModel::loadRegions(QString language,
                                         std::optional<std::chrono::milliseconds> timeLimit,
                                         bool force)
{
    co_await loadRegionsWith(std::move(language), timeLimit, force, nullptr);
}

// Loads one language and, where needed, calls itself for the reference languages. A null stored
// marks the outermost call: it reads the secure entry, shares it with the nested calls by pointer
// and alone writes it back, so one run makes one write.
QCoro::Task<void> NodeModel::loadRegionsWith(QString language,
                                             std::optional<std::chrono::milliseconds> timeLimit,
                                             bool force, Json *stored)
{
    QPointer self(this);
    const auto api = ApiClient::shared();
    if (!api)
        co_return;
    if (language.isEmpty())
        language = TranslationStore::shared().currentLanguage();
    const bool due =
        api->isFetchDue(kRegionsKey, {.language = language, .notDueWithoutStamp = !force});
    if (!due)
        co_return;
    try {
        api->setFetchInProgress(kRegionsKey, true);
        const QHash<QString, QString> names = co_await fetchRegions(language, timeLimit);
        if (!self)
            co_return;
        // The names are in memory and announced before the secure store is touched, so a storage
        // error does not withhold them.
        m_regionNames.insert(language, names);
        api->markFetched(kRegionsKey, {.language = language});
        api->setFetchInProgress(kRegionsKey, false);
        notifyListeners();

        const bool outermost = stored == nullptr;
        Json ownStored;
        if (outermost) {
            ownStored = (co_await readSecureJson(QStringLiteral("remoteRegions"))).value_or(Json());
            if (!self)
                co_return;
            // Points into this coroutine's frame, which stays alive because the nested calls are
            // awaited and not spawned.
            stored = &ownStored;
        }
        Json namesJson = Json::object();
        for (auto it = names.constBegin(); it != names.constEnd(); ++it)
            namesJson[it.key().toStdString()] = it.value().toStdString();
        if (stored->is_object()) {
            (*stored)[language.toStdString()] = namesJson;
            // The stored "en" and "zh_hans" names are expected to cover the same region codes as
            // the names just loaded. If these have us, de and jp but the stored "en" has only us
            // and de, "en" is loaded as well. Equal size plus every key present means equal sets.
            // The language just loaded was written to stored above, so it matches itself and is
            // skipped.
            if (api->hostReady()) {
                for (const QString &other : {QStringLiteral("en"), QStringLiteral("zh_hans")}) {
                    const Json entry = stored->value(other.toStdString(), Json());
                    bool same = entry.is_object() && entry.size() == std::size_t(names.size());
                    for (auto it = names.constBegin(); same && it != names.constEnd(); ++it)
                        same = entry.contains(it.key().toStdString());
                    if (same)
                        continue;
                    // A failure in the nested call is caught there, so this call carries on and
                    // still writes what it has.
                    co_await loadRegionsWith(other, timeLimit, false, stored);
                    if (!self)
                        co_return;
                }
            }
        } else {
            // Nothing usable is stored, so the entry is rebuilt from all the languages in memory,
            // which already include the one just loaded.
            Json all = Json::object();
            for (auto lang = m_regionNames.constBegin(); lang != m_regionNames.constEnd(); ++lang) {
                Json entry = Json::object();
                for (auto it = lang->constBegin(); it != lang->constEnd(); ++it)
                    entry[it.key().toStdString()] = it.value().toStdString();
                all[lang.key().toStdString()] = entry;
            }
            *stored = all;
        }
        if (outermost)
            co_await writeSecure(QStringLiteral("remoteRegions"),
                                 QString::fromStdString(stored->dump()));
    } catch (const std::exception &e) {
        qDebug("nodes: region names not loaded: %s", e.what());
        if (self)
            api->setFetchInProgress(kRegionsKey, false);
    }
}

QCoro::Task<QHash<QString, QString>>
NodeModel::fetchRegions(QString language, std::optional<std::chrono::milliseconds> timeLimit)
{
    const auto api = ApiClient::shared();
    if (!api)
        throw std::runtime_error("no API client");
    const QString path = api->pickApiPath(QStringLiteral("/api/v3/node/region"),
                                          QStringLiteral("/api/all/node_region"));
    ApiRequestOptions options;
    options.language = language;
    options.timeout = timeLimit;
    const Json reply = co_await api->apiRequest(path, std::move(options));
    Json data;
    if (!reply.contains("error")) {
        data = reply.value("data", Json::object());
    } else {
        // With a ready host the error is passed on. Otherwise the names of this language come from
        // the stored entry, and a language that is not in it gives an empty map.
        if (api->hostReady())
            throw ApiException(reply["error"]);
        const Json stored =
            (co_await readSecureJson(QStringLiteral("remoteRegions"))).value_or(Json());
        if (stored.is_object())
            data = stored.value(language.toStdString(), Json::object());
    }
    QHash<QString, QString> names;
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it)
            names.insert(QString::fromStdString(it.key()), jsonText(it.value()));
    }
    co_return names;
}

QCoro::Task<void> NodeModel::loadRegionMisc()
{
    QPointer self(this);
    const auto api = ApiClient::shared();
    if (!api)
        co_return;
    const QString key = kRegionsKey + kMiscSuffix;
    // There is no co_await between this test and the mark set below, so two calls on the main
    // thread cannot both get through.
    if (api->isFetchInProgress(key) ||
        !api->isFetchDue(kRegionsKey, {.keySuffix = kMiscSuffix, .notDueWithoutStamp = true}))
        co_return;
    api->setFetchInProgress(key, true);
    try {
        const Json extras = co_await fetchRegionMisc();
        if (!self)
            co_return;
        // Stored before the fetch is marked as done: if the write throws, the fetch stays unmarked
        // and the previous weights remain in use.
        co_await writeSecure(QStringLiteral("regionData"), QString::fromStdString(extras.dump()));
        if (!self)
            co_return;
        api->markFetched(kRegionsKey, {.keySuffix = kMiscSuffix});
        api->setFetchInProgress(key, false);
        QHash<QString, int> weights;
        for (auto it = extras.begin(); it != extras.end(); ++it) {
            // Accepts a weight as number or text: 12, "12" and " 12 " all give 12. A missing
            // weight or one that is not an integer, such as "high" or 1.5, gives 0, which
            // regionLess places before the positive weights.
            const Json weight =
                it.value().is_object() ? it.value().value("weight", Json("0")) : Json("0");
            bool ok = false;
            const int value = jsonText(weight).trimmed().toInt(&ok);
            weights.insert(QString::fromStdString(it.key()), ok ? value : 0);
        }
        m_regionWeights = weights;
        notifyListeners();
    } catch (const std::exception &e) {
        qDebug("nodes: region extras not loaded: %s", e.what());
        if (self)
            api->setFetchInProgress(key, false);
    }
}

QCoro::Task<Json> NodeModel::fetchRegionMisc()
{
    const auto api = ApiClient::shared();
    if (!api)
        throw std::runtime_error("no API client");
    const QString path = api->pickApiPath(QStringLiteral("/api/v3/node/region/miscellaneous"),
                                          QStringLiteral("/api/all/node_region/miscellaneous"));
    const Json reply = co_await api->apiRequest(path);
    Json data = Json::object();
    if (!reply.contains("error")) {
        data = reply.value("data", Json::object());
    } else {
        // As with the names, the stored copy stands in only while no host is ready; otherwise the
        // error is thrown.
        if (api->hostReady())
            throw ApiException(reply["error"]);
        const Json stored =
            (co_await readSecureJson(QStringLiteral("regionData"))).value_or(Json());
        if (stored.is_object())
            data = stored;
    }
    // Keeps only the members that are objects, so that callers can look up fields in each entry.
    Json extras = Json::object();
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it) {
            if (it.value().is_object())
                extras[it.key()] = it.value();
        }
    }
    co_return extras;
}

} // namespace corvalen::app
