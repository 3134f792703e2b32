/*
 * Finds an API host that answers and maintains the host and needle lists that later searches start
 * from. A heartbeat walks through five groups of candidates, probes the hosts of a group side by
 * side, and stops after the first group that leaves a host ready. It then sends a report, and the
 * lists in the answer replace the known ones and are saved to secure storage. The working state
 * lives in the API client, so coroutines that suspend check a QPointer before they touch the
 * search or that state again.
 */
#include "app/service/discovery/hostsearch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/applog.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/currentuser.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/discovery/builtinhosts.h"
#include "app/service/discovery/failuresummary.h"
#include "app/service/discovery/hostranking.h"
#include "app/service/discovery/hubreport.h"
#include "app/service/discovery/needlepage.h"
#include "app/service/endpoints.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/async/waitall.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

const QString kCustomProtocolMode = QStringLiteral("crv");
const QString kHostListKey = QStringLiteral("hostList");
const QString kNeedleListKey = QStringLiteral("needleList");
const QString kManualHostKey = QStringLiteral("host");

// Strings are taken directly because dump() would keep their quotes. Null becomes an empty text,
// and a number such as 5 becomes "5".
QString text(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

// The presence of "mark" alone decides whether a probe succeeded; its value is not looked at.
bool hasMark(const Json &reply)
{
    return reply.is_object() && reply.contains("mark");
}

// Failure maps are replies without "mark" that name their host.
bool isFailure(const Json &reply)
{
    return reply.is_object() && !reply.contains("mark") && reply.contains("host");
}

// Every element must have "host", which the const operator[] needs. The heartbeat guarantees it by
// collecting only replies that pass isFailure.
QStringList failureHosts(const std::vector<Json> &failures)
{
    QStringList hosts;
    for (const Json &f : failures)
        hosts.append(text(f["host"]));
    return hosts;
}

// A reported list as texts, without empty entries or repeats.
QStringList cleanTextList(const Json &list)
{
    QStringList out;
    if (!list.is_array())
        return out;
    for (const Json &item : list) {
        const QString entry = text(item).trimmed();
        if (!entry.isEmpty() && !out.contains(entry))
            out.append(entry);
    }
    return out;
}

// Keeps the order of `hosts` and also drops empty entries and repeats: [a, "", b, a] without [b]
// gives [a].
QStringList withoutHosts(const QStringList &hosts, const QStringList &skip)
{
    QStringList out;
    for (const QString &h : hosts)
        if (!h.isEmpty() && !skip.contains(h) && !out.contains(h))
            out.append(h);
    return out;
}

// The check runs against the growing list, so a host repeated within `hosts` is also added once.
void appendNew(QStringList &list, const QStringList &hosts)
{
    for (const QString &h : hosts)
        if (!list.contains(h))
            list.append(h);
}

Json toJsonList(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

// Missing, unparsable or non-array text gives an empty list, not an error, which lets
// loadSavedHostLists turn to its second source.
QStringList fromJsonText(const std::optional<QString> &stored)
{
    if (!stored || stored->isEmpty())
        return {};
    const auto parsed = toolkit::parseBoundedJson(stored->toStdString());
    if (!parsed || !parsed.value->is_array())
        return {};
    QStringList out;
    for (const Json &item : *parsed.value)
        out.append(text(item));
    return out;
}

// Splits on "|" and trims: "a| b||a" gives [a, b].
QStringList configList(const QString &value)
{
    QStringList out;
    for (const QString &part : value.split(QLatin1Char('|'))) {
        const QString entry = part.trimmed();
        if (!entry.isEmpty() && !out.contains(entry))
            out.append(entry);
    }
    return out;
}

// A stored empty text counts as no manual host, so callers never probe or report an empty name.
std::optional<QString> manualHost()
{
    const auto store = existingKeyValueStore();
    if (!store)
        return std::nullopt;
    auto host = store->getString(kManualHostKey);
    if (host && host->isEmpty())
        return std::nullopt;
    return host;
}

} // namespace

// Shared by the reply callbacks of one probeHosts call. `chosen` stays empty until the group has
// settled on a host; `firstWebHost` remembers the first host that answered without the custom
// protocol while that protocol is preferred.
struct HostSearch::Choice {
    QString chosen;
    std::optional<QString> firstWebHost;
};

// Shared by the page reads of one resolveNeedles call. `skip` grows as pages are read, so a host
// named by two pages is probed once, and `probes` gathers the started probes for the caller to
// await.
struct HostSearch::NeedleRound {
    HostChosenCallback onChosen;
    bool keepHost = false;
    QStringList skip;
    std::chrono::milliseconds timeout{};
    std::vector<ProbeTask> probes;
};

HostSearch::HostSearch(ApiClient &api, QObject *parent)
    : QObject(parent)
    , m_api(&api)
{}

HostSearch::~HostSearch() = default;

namespace {

// A QPointer turns null when the client that owns the search deletes it, and shared() then makes a
// new one.
QPointer<HostSearch> &sharedHostSearch()
{
    static QPointer<HostSearch> instance;
    return instance;
}

// Kept apart from the search so that hooks can be set before the first search exists and carry
// over to one that replaces it.
HostSearchHooks &sharedHostSearchHooks()
{
    static HostSearchHooks hooks;
    return hooks;
}

} // namespace

void HostSearch::setSharedHooks(HostSearchHooks hooks)
{
    sharedHostSearchHooks() = std::move(hooks);
    if (const QPointer<HostSearch> &instance = sharedHostSearch())
        instance->m_hooks = sharedHostSearchHooks();
}

HostSearch &HostSearch::shared()
{
    QPointer<HostSearch> &instance = sharedHostSearch();
    // A client replaced in the locator (tests do it) may still be kept alive by tasks that
    // run on; the search must follow the registered one.
    auto api = ApiClient::shared();
    // A new search is made when there is none or when another client is registered. If no client
    // is registered but a search still exists, that search is returned.
    if (!instance || (api && instance->m_api != api.get())) {
        if (!api)
            throw toolkit::ServiceLocatorError("host search used before the API client exists");
        // Parented to the client, which lives as long as the process.
        instance = new HostSearch(*api, api.get());
        instance->m_hooks = sharedHostSearchHooks();
        // The hook looks the search up on each call instead of capturing this one, so it still
        // reaches the right object after a replacement.
        RemoteConfig::shared().hooks().mergeConfigHostLists = []() {
            HostSearch::shared().mergeConfigHostLists();
        };
    }
    return *instance;
}

ApiHostState &HostSearch::state() const
{
    return m_api->hostState();
}

// Seeds the working lists from the saved ones, once and only where they are empty. The flag is set
// even if nothing was saved, so lists loaded after the first search do not seed it any more.
void HostSearch::useHubLists()
{
    if (m_hubListsUsed)
        return;
    m_hubListsUsed = true;
    auto &st = state();
    if (st.hubHosts.isEmpty())
        st.hubHosts = st.savedHosts;
    if (st.hubNeedles.isEmpty())
        st.hubNeedles = st.savedNeedles;
}

// Resolves to the ping data or throws. The host and its mode are given explicitly, because the
// host being probed need not be the current one.
QCoro::Task<Json> HostSearch::pingHost(QString host, std::chrono::milliseconds timeout)
{
    QPointer self(this);
    const QString mode = m_api->apiModeFor(host);
    ApiRequestOptions options;
    options.absoluteUrl = true;
    options.baseUrl = host;
    options.mode = mode;
    options.withCommonParams = false;
    options.sign = true;
    options.timeout = timeout;
    const QString path = endpointPath(*m_api, endpoints::kPing, host, mode);
    Json result = co_await m_api->apiRequest(path, std::move(options));
    // There is no data to return for a search that is gone. probeHost catches this and then ends
    // through its own check of the pointer.
    if (!self)
        throw std::runtime_error("the host search ended");
    Json data = endpointData(result, EndpointReply::Data);
    // A reply can arrive intact and still say "ok": "fail". It is turned into an exception so that
    // it takes the same path as a request error, with "reason" standing in when there is no
    // "message".
    if (data.is_object() && data.contains("ok") && data["ok"] == Json("fail")) {
        if (!data.contains("message") && data.contains("reason"))
            data["message"] = data["reason"];
        throw ApiException(data);
    }
    co_return data;
}

// Probes one host, records the result in the host statistics and hands the reply to `onReply`.
// Errors of the request become failure maps instead of exceptions; an empty result means that the
// search ended or that handling the reply threw.
ProbeTask HostSearch::probeHost(QString host, ProbeReplyCallback onReply,
                                std::optional<std::chrono::milliseconds> timeout)
{
    QPointer self(this);
    // Marks this probe as the latest for its host. If probes 7 and 8 of one host overlap, probe 7
    // later finds 8 in the map and leaves the duration and the answered status to it.
    const quint64 serial = ++m_probeSerial;
    m_latestProbe.insert(host, serial);
    {
        HostStat &entry = state().hostStats.entry(host);
        // Status 0 puts the host back to pending, so the ranking does not use the result of an
        // earlier probe while this one runs.
        entry.start = QDateTime::currentDateTime();
        entry.duration = 0;
        entry.status = 0;
        entry.protocol = m_api->apiModeFor(host) == kCustomProtocolMode ? kCustomProtocolMode
                                                                        : QStringLiteral("http");
    }
    QElapsedTimer clock;
    clock.start();
    // The caller's limit applies only while no host is ready; otherwise, or without such a limit,
    // the ready limit is used.
    const auto limit = (state().hostReady || !timeout) ? m_timings.readyProbeLimit : *timeout;

    Json reply = Json::object();
    bool answered = false;
    try {
        // The request has its own limit; the watchdog only keeps a probe whose transport
        // overstays it from holding up the whole group.
        auto data =
            co_await toolkit::withTimeout(pingHost(host, limit), limit + m_timings.probeGrace);
        // No value means that the watchdog ran out. The reply then stays an empty object, has no
        // "mark" and is handled below as a failure.
        if (data) {
            reply = std::move(*data);
            answered = true;
        }
    } catch (const ApiException &e) {
        reply = Json::object();
        reply["error"] = e.errorMap().value_or(Json::object());
    } catch (...) {
        reply = Json::object();
    }
    // This check comes before any use of members, since the search may have been deleted while the
    // request ran, on the failing paths as well as on success.
    if (!self)
        co_return std::nullopt;

    // Hooks and `onReply` are foreign code that may throw. Catching here keeps one such error from
    // reaching whoever awaits the group.
    try {
        if (answered && reply.is_object()) {
            // The country is passed on only while the tunnel is down; without a tunnelUp hook it
            // counts as down.
            const bool tunnelUp = m_hooks.tunnelUp && m_hooks.tunnelUp();
            const QString country =
                reply.contains("country_code") ? text(reply["country_code"]) : QString();
            if (!tunnelUp && !country.isEmpty() && m_hooks.countryDetected)
                m_hooks.countryDetected(country);
        }
        HostStat &entry = state().hostStats.entry(host);
        if (m_latestProbe.value(host) == serial) {
            // The duration is written before the mark is checked, so a failed host has one too,
            // which compareHostsByStats needs to order two failed hosts. The status of 1 is
            // provisional and becomes -1 below if the mark is missing.
            entry.duration = clock.elapsed();
            entry.status = 1;
        }
        const bool failed = !hasMark(reply);
        if (failed) {
            reply = failureReply(host, reply);
            entry.status = -1;
            const Json &error = reply.contains("error") ? reply["error"] : Json(nullptr);
            Json details = Json::object();
            details["host"] = host.toStdString();
            details["reason"] =
                error.is_object() && error.contains("reason") ? error["reason"] : Json(nullptr);
            reportToLogService(QStringLiteral("domain_error_single"),
                               QStringLiteral("Single Domain Failed: ") + host, details);
        }
        // Runs after the statistics are written, so a callback that ranks or saves hosts already
        // sees this result.
        if (onReply)
            onReply(reply);
    } catch (...) {
        toolkit::reportUncaught(std::current_exception());
        co_return std::nullopt;
    }
    co_return reply;
}

// Copies the reply into a map headed by the probed host. A "host" in the reply itself is left out,
// because failureHosts must return the name exactly as it stands in the candidate lists.
ProbeReply HostSearch::failureReply(const QString &host, const Json &reply) const
{
    Json failure = Json::object();
    failure["host"] = host.toStdString();
    if (reply.is_object())
        for (auto it = reply.begin(); it != reply.end(); ++it)
            if (it.key() != "host")
                failure[it.key()] = it.value();
    // summarizeHostFailures passes over errors without a "message", so a general text is filled
    // in. A failure that has no error map stays without one and does not appear in that summary.
    if (failure.contains("error") && failure["error"].is_object() &&
        !failure["error"].contains("message"))
        failure["error"]["message"] = translate(QStringLiteral("error_9500")).toStdString();
    return failure;
}

// Starts a probe for each host and returns without waiting; the caller awaits the tasks. An empty
// list gives no tasks, and then `onChosen` is not called.
std::vector<ProbeTask> HostSearch::probeHosts(HostChosenCallback onChosen, bool keepHost,
                                              ProbeHostsOptions options)
{
    useHubLists();
    // Copied, because replies and other groups may change the hub list while these probes run.
    const QStringList hosts = options.hosts ? *options.hosts : state().hubHosts;
    auto choice = std::make_shared<Choice>();
    std::vector<ProbeTask> probes;
    probes.reserve(std::size_t(hosts.size()));
    const qsizetype count = hosts.size();
    QPointer self(this);
    for (qsizetype i = 0; i < count; ++i) {
        const QString host = hosts.at(i);
        const bool acceptAfterReady = options.acceptAfterReady;
        probes.push_back(probeHost(
            host,
            [self, host, i, count, choice, onChosen, keepHost,
             acceptAfterReady](const ProbeReply &reply) {
                if (self)
                    self->onProbeReply(reply, host, i, count, choice, onChosen, keepHost,
                                       acceptAfterReady);
            },
            options.timeout));
    }
    return probes;
}

// Decides whether an answer makes its host the current one. Once a group has chosen, its later
// answers are ignored, and groups that do not accept answers after readiness stop as soon as any
// host is ready.
void HostSearch::onProbeReply(const ProbeReply &reply, const QString &host, qsizetype index,
                              qsizetype count, const std::shared_ptr<Choice> &choice,
                              const HostChosenCallback &onChosen, bool keepHost,
                              bool acceptAfterReady)
{
    auto &st = state();
    if (!choice->chosen.isEmpty() || !hasMark(reply) || (!acceptAfterReady && st.hostReady))
        return;

    QString chosen;
    // Without a preference for the custom protocol the first answer wins. With it, a web host is
    // only remembered: if w answers and then c, which uses the custom protocol, c is chosen
    // provided the group accepts answers after readiness.
    if (!st.preferCustomProtocol || m_api->apiModeFor(host) == kCustomProtocolMode)
        chosen = host;
    else if (!choice->firstWebHost)
        choice->firstWebHost = host;

    if (!chosen.isEmpty()) {
        // `index` is the position in the list, not the order of arrival. When the host at the last
        // position answers without the custom protocol, the choice falls on the first web host
        // that answered, which may be this one.
        m_api->setCurrentHost(chosen);
    } else if (index == count - 1) {
        chosen = choice->firstWebHost.value_or(host);
        m_api->setCurrentHost(chosen);
    }
    // Even an undecided group gives the app a host to use, so the ready flag set next does not go
    // with an empty host.
    if (st.currentHost.isEmpty())
        m_api->setCurrentHost(host);
    m_api->setHostReady(true);
    updateTestHubParameter();

    if (chosen.isEmpty())
        return;
    // Set before `onChosen` runs, which limits the callback to one call for each probeHosts call.
    choice->chosen = chosen;
    // With `keepHost` the saved list is left alone, so the host is used now but not remembered by
    // this step.
    if (!keepHost && !st.savedHosts.contains(st.currentHost)) {
        st.savedHosts.append(st.currentHost);
        saveHostList();
    }
    if (onChosen)
        onChosen();
}

// Reads all pages side by side and returns the probes they started. Only the page reads are
// awaited here; the probes may still be running when the caller receives them.
QCoro::Task<std::vector<ProbeTask>> HostSearch::resolveNeedles(QStringList pages,
                                                               HostChosenCallback onChosen,
                                                               bool keepHost, QStringList skip,
                                                               std::chrono::milliseconds timeout)
{
    QPointer self(this);
    auto round = std::make_shared<NeedleRound>();
    round->onChosen = std::move(onChosen);
    round->keepHost = keepHost;
    round->skip = std::move(skip);
    round->timeout = timeout;
    std::vector<QCoro::Task<void>> reads;
    for (const QString &page : std::as_const(pages))
        reads.push_back(resolveNeedlePage(page, round));
    co_await toolkit::waitAll(std::move(reads));
    if (!self)
        co_return std::vector<ProbeTask>{};
    co_return std::move(round->probes);
}

QCoro::Task<void> HostSearch::resolveNeedlePage(QString page, std::shared_ptr<NeedleRound> round)
{
    QPointer self(this);
    const QStringList hosts = co_await fetchNeedleHosts(*m_api, page, round->timeout);
    if (!self)
        co_return;
    // The skip list is read after the page has arrived, so it includes hosts that faster pages of
    // the same round have added.
    const QStringList fresh = withoutHosts(hosts, round->skip);
    // Once some host is ready, hosts from slower pages are neither probed nor added to the hub
    // list.
    if (fresh.isEmpty() || state().hostReady)
        co_return;
    round->skip.append(fresh);
    // Added before probing, so that updateTestHubParameter finds a host that answers in the hub
    // list.
    appendNew(state().hubHosts, fresh);
    auto probes =
        probeHosts(round->onChosen, round->keepHost,
                   {.hosts = fresh, .acceptAfterReady = false, .timeout = round->timeout});
    for (auto &p : probes)
        round->probes.push_back(std::move(p));
}

// Runs one full search. Groups are tried in order, and a later group starts only when the earlier
// ones left no host ready. It ends either in reportAndApply or, after the last group, in
// `onFailed`.
QCoro::Task<void> HostSearch::runHostHeartbeat(HostChosenCallback onChosen,
                                               HostHeartbeatOptions options)
{
    QPointer self(this);
    auto &st = state();
    const QDateTime now = QDateTime::currentDateTime();
    // A first call takes the present as the last heartbeat. With a minimum of 60 s, a first call
    // at 12:00:00 therefore compares 12:01:00 with 12:00:00 and returns; calls skipped this way do
    // not move the stored time.
    if (!st.lastHeartbeatAt)
        st.lastHeartbeatAt = now;
    if (options.minInterval && st.lastHeartbeatAt->addMSecs(options.minInterval->count()) > now)
        co_return;
    st.lastHeartbeatAt = now;
    useHubLists();

    const bool keepHost = options.keepHost;
    std::vector<Json> failures;
    static const QStringList groupNames{
        QStringLiteral("hub domains"), QStringLiteral("hub needles"),
        QStringLiteral("channel default app hub domains"),
        QStringLiteral("default app hub domains"), QStringLiteral("default app needles")};

    for (int group = 0; group < groupNames.size(); ++group) {
        const bool last = group == groupNames.size() - 1;
        const auto limit = last ? m_timings.lastGroupLimit : m_timings.groupLimit;
        QStringList candidates;
        std::vector<ProbeTask> probes;
        switch (group) {
        case 0:
            if (failures.empty()) {
                candidates = st.hubHosts;
                // Only this group accepts answers while a host is ready, so a repeated heartbeat
                // can move to whichever hub host answers first.
                probes =
                    probeHosts(onChosen, keepHost,
                               {.hosts = candidates, .acceptAfterReady = true, .timeout = limit});
            }
            break;
        // Group 4 leaves out the needles that group 1 has already read: with hub needles [p] and
        // built-in needles [p, q] it reads q alone. Hosts that failed in earlier groups are passed
        // on so that pages naming them do not cause a second probe.
        case 1:
        case 4: {
            const QStringList builtIn = builtInNeedles();
            if (group == 1)
                candidates = st.hubNeedles;
            else
                candidates =
                    st.hubNeedles.isEmpty() ? builtIn : withoutHosts(builtIn, st.hubNeedles);
            if (!candidates.isEmpty())
                probes = co_await resolveNeedles(candidates, onChosen, keepHost,
                                                 failureHosts(failures), limit);
            if (!self)
                co_return;
            break;
        }
        case 2:
        case 3: {
            // A channel without an entry gives an empty list, and the group then passes without
            // work.
            const QStringList groupHosts =
                group == 2 ? channelDefaultHosts().value(appChannel()) : builtInHosts();
            candidates = withoutHosts(groupHosts, failureHosts(failures));
            if (!candidates.isEmpty()) {
                appendNew(st.hubHosts, candidates);
                probes =
                    probeHosts(onChosen, keepHost,
                               {.hosts = candidates, .acceptAfterReady = false, .timeout = limit});
            }
            break;
        }
        default:
            break;
        }
        // Must be worked out before the probes are moved into waitAll. It keeps an empty group
        // from being logged as failed.
        const bool hadWork = !candidates.isEmpty() || !probes.empty();

        // Waits for every probe even after a host has been chosen, so the report covers all
        // failures of the group.
        const auto replies = co_await toolkit::waitAll(std::move(probes));
        if (!self)
            co_return;
        for (const auto &reply : replies)
            if (reply && isFailure(*reply))
                failures.push_back(*reply);

        // A host that was ready from an earlier heartbeat loses that state when its own probe
        // failed. Without this the search would stop here with a dead current host instead of
        // trying the next group.
        if (failureHosts(failures).contains(st.currentHost))
            m_api->setHostReady(false);

        if (st.hostReady) {
            co_await reportAndApply(failures, keepHost);
            co_return;
        }
        if (hadWork) {
            Json details = Json::object();
            details["group"] = groupNames.at(group).toStdString();
            details["list"] = toJsonList(candidates);
            reportToLogService(QStringLiteral("domain_error_group"),
                               QStringLiteral("Group domains failed: ") + groupNames.at(group),
                               details);
        }
    }

    // Nothing answered, but later requests still need some host to try, so the first hub host is
    // taken. The ready flag is not set for it.
    if (st.currentHost.isEmpty() && !st.hubHosts.isEmpty())
        m_api->setCurrentHost(st.hubHosts.first());
    // Runs in the background: `onFailed` below does not wait for it, and the manual host may still
    // become ready afterwards.
    if (const auto host = manualHost())
        toolkit::spawn(probeManualHost(*host));
    Json details = buildHubReport(failures, {});
    // The empty switch name makes reportToLogService skip its switch check, so this report is sent
    // whenever a log service exists.
    reportToLogService({}, QStringLiteral("All Domains failed"), details);
    debugLog(QStringLiteral("No valid host, all heartbeat failed"));
    if (options.onFailed)
        options.onFailed(summarizeHostFailures(failures));
}

QCoro::Task<void> HostSearch::reportAndApply(std::vector<Json> failures, bool keepHost)
{
    QPointer self(this);
    try {
        // The user's token goes along only while the app's window exists.
        const auto &hasWindow = RemoteConfig::shared().hooks().hasNavigatorContext;
        const QString token = hasWindow && hasWindow() ? currentUserToken() : QString();
        const Json result = co_await reportHubStatus(*m_api, buildHubReport(failures, token));
        if (!self)
            co_return;
        applyHubResult(result, keepHost, failures);
    } catch (const std::exception &e) {
        // The host that answered stays current and the lists stay as they were.
        debugLog(QStringLiteral("Hub report failed: ") + QString::fromUtf8(e.what()));
    }
}

// Takes over the lists from the report's answer. An empty or missing list leaves the known one as
// it was, and a result that is not an object counts as two empty lists.
void HostSearch::applyHubResult(const Json &result, bool keepHost,
                                const std::vector<Json> &failures)
{
    auto &st = state();
    const QStringList hub =
        result.is_object() ? cleanTextList(result.value("hub", Json())) : QStringList();
    const QStringList needle =
        result.is_object() ? cleanTextList(result.value("needle", Json())) : QStringList();

    if (!needle.isEmpty()) {
        st.hubNeedles = needle;
        st.savedNeedles = needle;
        saveNeedleList();
    }
    if (!hub.isEmpty()) {
        st.hubHosts = hub;
        updateTestHubParameter();
        // The current host is not on the new list, so the fastest known host replaces it, and then
        // the fastest custom-protocol host if that protocol is preferred and not yet in use. With
        // `keepHost` the current host stays.
        if (!hub.contains(st.currentHost) && !keepHost) {
            if (const auto fastest = m_api->fastestHost()) {
                m_api->setCurrentHost(*fastest);
                updateTestHubParameter();
            }
            if (st.preferCustomProtocol &&
                m_api->apiModeFor(st.currentHost) != kCustomProtocolMode) {
                if (const auto custom = m_api->fastestCustomProtocolHost()) {
                    m_api->setCurrentHost(*custom);
                    updateTestHubParameter();
                }
            }
        }
    }
    if (st.hubHosts.contains(st.currentHost) || keepHost) {
        st.savedHosts = st.hubHosts;
        saveHostList();
        return;
    }
    // The current host is working but unlisted, so it is added to the list instead of being
    // dropped. With hub [a, b] and current host x the list becomes [a, b, x], and a and b are
    // probed in the background unless they have just failed.
    m_api->setCurrentHostInHubList(true);
    st.hubHosts.append(st.currentHost);
    st.savedHosts = st.hubHosts;
    saveHostList();
    toolkit::spawn(
        probeHubListInBackground(withoutHosts(hub, failureHosts(failures)), hub, keepHost));
}

// Tries to move from an unlisted host to one of `hubList`. That argument is the list as received,
// without the host that applyHubResult appended.
QCoro::Task<void> HostSearch::probeHubListInBackground(QStringList hosts, QStringList hubList,
                                                       bool keepHost)
{
    QPointer self(this);
    // Also the way out when the answer had no hub list or when all its hosts had failed.
    if (hosts.isEmpty())
        co_return;
    // A host is normally ready at this point, so answers must be accepted after readiness or none
    // of them could change the current host.
    auto probes =
        probeHosts([]() {}, keepHost, {.hosts = hosts, .acceptAfterReady = true, .timeout = {}});
    co_await toolkit::waitAll(std::move(probes));
    if (!self)
        co_return;
    auto &st = state();
    // The appended host is dropped only after the move has succeeded: [a, b, x] goes back to [a,
    // b] once a or b is current. Otherwise the longer list stays.
    if (hubList.contains(st.currentHost)) {
        st.hubHosts = hubList;
        st.savedHosts = hubList;
        updateTestHubParameter();
        saveHostList();
    }
}

QCoro::Task<void> HostSearch::probeManualHost(QString host)
{
    QPointer self(this);
    // A named callback: GCC 12 destroys temporaries of an awaited call's arguments twice.
    ProbeReplyCallback onReply = [self, host](const ProbeReply &reply) {
        if (self)
            self->onManualHostReply(reply, host);
    };
    co_await probeHost(host, std::move(onReply));
}

// An answering manual host becomes current and ready regardless of the protocol preference. It
// enters neither the hub list nor the saved list.
void HostSearch::onManualHostReply(const ProbeReply &reply, const QString &host)
{
    if (!hasMark(reply))
        return;
    m_api->setCurrentHost(host);
    m_api->setHostReady(true);
    updateTestHubParameter();
}

void HostSearch::updateTestHubParameter(std::optional<QString> host)
{
    auto &st = state();
    const QString h = host.value_or(st.currentHost);
    // Written before the test below, which reads the flag back from the shared state. Call this
    // method after any change of the current host or the hub list, or the flag and the event
    // parameter go stale.
    m_api->setCurrentHostInHubList(st.hubHosts.contains(h));
    QVariant testHub;
    if (!st.currentHostInHubList) {
        if (const auto manual = manualHost())
            testHub = *manual;
    }
    setDefaultEventParameters({{QStringLiteral("test_hub"), testHub}});
}

// Returns the remembered host while it is on the hub list, even if another has become faster
// since. If it has left the list and no host qualifies anew, the remembered one is still returned.
std::optional<QString> HostSearch::fastestHttpHost()
{
    const auto &st = state();
    if (!m_fastestHttpHost.isEmpty() && st.hubHosts.contains(m_fastestHttpHost))
        return m_fastestHttpHost;
    auto pick = [&](bool hubOnly) -> const HostStat * {
        const HostStat *best = nullptr;
        for (const HostStat &e : st.hostStats.entries()) {
            if (e.status != 1 || !e.host.startsWith(QLatin1String("http")))
                continue;
            if (hubOnly && !st.hubHosts.contains(e.host))
                continue;
            if (!best || e.duration < best->duration)
                best = &e;
        }
        return best;
    };
    // Hub hosts go first whatever their speed: a listed host at 120 ms beats an unlisted one at 80
    // ms. Unlisted hosts count only when no listed one has answered.
    const HostStat *best = pick(true);
    if (!best)
        best = pick(false);
    if (best)
        m_fastestHttpHost = best->host;
    if (m_fastestHttpHost.isEmpty())
        return std::nullopt;
    return m_fastestHttpHost;
}

QCoro::Task<void> HostSearch::loadSavedHostLists()
{
    QPointer self(this);
    // Both reads are requested before the first is awaited, so the second need not wait for the
    // first to finish.
    auto hostsText = readSecure(kHostListKey);
    auto needlesText = readSecure(kNeedleListKey);
    QStringList hosts = fromJsonText(co_await std::move(hostsText));
    QStringList needles = fromJsonText(co_await std::move(needlesText));
    if (!self)
        co_return;
    // Each list falls back to the plain store on its own, only when secure storage gave nothing
    // for it.
    if (const auto store = existingKeyValueStore()) {
        if (hosts.isEmpty())
            hosts = store->getStringList(kHostListKey).value_or(QStringList());
        if (needles.isEmpty())
            needles = store->getStringList(kNeedleListKey).value_or(QStringList());
    }
    // An empty result does not wipe a list that is already in memory.
    if (!hosts.isEmpty())
        state().savedHosts = hosts;
    if (!needles.isEmpty())
        state().savedNeedles = needles;
}

// Puts the configured entries ahead of the saved ones and saves only if an entry is new. The
// working hub lists are not touched here; useHubLists may take the result over later.
void HostSearch::mergeConfigHostLists()
{
    auto &st = state();
    const auto merge = [](const QStringList &configured, const QStringList &saved) {
        QStringList merged = configured;
        appendNew(merged, saved);
        return merged;
    };
    // Order is ignored, since saveHostList stores the hosts in ranking order. Configured [c, a]
    // with saved [a, b, c] merges to [c, a, b], the same set, so nothing is written; with saved
    // [a, b] the new c causes a save.
    const auto sameSet = [](const QStringList &a, const QStringList &b) {
        return QSet<QString>(a.begin(), a.end()) == QSet<QString>(b.begin(), b.end());
    };
    const QStringList domains =
        configList(RemoteConfig::shared().value(QStringLiteral("hub_domains")));
    if (!domains.isEmpty()) {
        const QStringList merged = merge(domains, st.savedHosts);
        if (!sameSet(merged, st.savedHosts)) {
            st.savedHosts = merged;
            saveHostList();
        }
    }
    const QStringList needles =
        configList(RemoteConfig::shared().value(QStringLiteral("hub_needles")));
    if (!needles.isEmpty()) {
        const QStringList merged = merge(needles, st.savedNeedles);
        if (!sameSet(merged, st.savedNeedles)) {
            st.savedNeedles = merged;
            saveNeedleList();
        }
    }
}

void HostSearch::saveHostList()
{
    // Sorts a copy: the stored list has the best hosts first for the next start, while the order
    // in memory stays as it is.
    QStringList sorted = state().savedHosts;
    sortHostsByStats(sorted, state().hostStats);
    toolkit::spawn(saveList(kHostListKey, sorted));
}

void HostSearch::saveNeedleList()
{
    // Needles have no probe statistics, so they are stored in their present order.
    toolkit::spawn(saveList(kNeedleListKey, state().savedNeedles));
}

// Takes its arguments by value because it runs detached and outlives the caller's variables. The
// signal reports failed writes too, through `written`.
QCoro::Task<void> HostSearch::saveList(QString key, QStringList list)
{
    QPointer self(this);
    const bool written = co_await writeSecure(key, QString::fromStdString(toJsonList(list).dump()));
    if (self)
        Q_EMIT listSaved(key, written);
}

void HostSearch::reportToLogService(const QString &switchName, const QString &message,
                                    const Json &details) const
{
    debugLog(message);
    const auto logService = toolkit::ServiceLocator::instance().maybeGet<LogService>();
    // A missing log service is not an error. An empty switch name means that no switch governs the
    // message.
    if (!logService || (!switchName.isEmpty() && !logService->isReportOn(switchName)))
        return;
    // The details travel as JSON text, not as a nested map.
    QVariantMap event{{QStringLiteral("message"), message},
                      {QStringLiteral("details"), QString::fromStdString(details.dump())}};
    logService->reportToLogService(event);
}

} // namespace corvalen::app
