#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace corvalen::app {

class ApiClient;
struct ApiHostState;

// Time limits of a search. The defaults are the product's; tests shorten them.
struct HostSearchTimings {
    // Each group but the last, and the probes and page reads it starts.
    std::chrono::milliseconds groupLimit{30'000};
    // The last group (built-in pointer pages).
    std::chrono::milliseconds lastGroupLimit{60'000};
    // A probe started without a limit, or once a host is ready.
    std::chrono::milliseconds readyProbeLimit{60'000};
    // How much longer than its own limit a probe is waited for before it counts as failed.
    std::chrono::milliseconds probeGrace{2'000};
};

// A probe reply: the ping's "data" (an answer when it holds "mark"), or a failure map with
// "host" first, then the error's members (normally "error").
using ProbeReply = nlohmann::ordered_json;
using ProbeReplyCallback = std::function<void(const ProbeReply &)>;
using ProbeTask = QCoro::Task<std::optional<ProbeReply>>;
// Called once a probe has made its host current.
using HostChosenCallback = std::function<void()>;
// Receives the failure summary of a search that found no host (summarizeHostFailures).
using HostSearchFailedCallback = std::function<void(const std::vector<nlohmann::ordered_json> &)>;

struct ProbeHostsOptions {
    std::optional<QStringList> hosts; // none: a copy of hubHosts
    bool acceptAfterReady = true;
    std::optional<std::chrono::milliseconds> timeout;
};

struct HostHeartbeatOptions {
    bool keepHost = false;
    std::optional<std::chrono::milliseconds> minInterval;
    HostSearchFailedCallback onFailed;
};

// What the search needs of features outside the service layer; each owner installs its
// source. Unset hooks count as "no tunnel", "no report".
struct HostSearchHooks {
    // The VPN tunnel is up (country replies are then about the tunnel, not the user).
    std::function<bool()> tunnelUp;
    // A probe reply named the user's country.
    std::function<void(const QString &countryCode)> countryDetected;
};

// The search for a working API host: probes candidate hosts in parallel, group after group
// (hub hosts, hub pointer pages, channel defaults, built-in hosts, built-in pointer pages),
// makes the first that answers with a "mark" current, reports the failures to the service
// and applies the host and page lists it returns. It writes the host state that ApiClient
// keeps. Searches may overlap and share that state. Main thread only; the client must
// outlive it.
class HostSearch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HostSearch)

public:
    explicit HostSearch(ApiClient &api, QObject *parent = nullptr);
    ~HostSearch() override;

    // The process-wide search over ApiClient::shared(); created on first use, which must
    // come after the client's registration. It starts with the shared hooks below.
    static HostSearch &shared();
    // The hooks of the process-wide search (the app's wiring installs the VPN's and the
    // country's); one made before gets them too.
    static void setSharedHooks(HostSearchHooks hooks);

    ApiClient &api() const { return *m_api; }
    HostSearchHooks &hooks() { return m_hooks; }
    const HostSearchTimings &timings() const { return m_timings; }
    void setTimingsForTesting(const HostSearchTimings &timings) { m_timings = timings; }

    // The ping's "data"; raises ApiException for an error map or a "fail" reply.
    QCoro::Task<nlohmann::ordered_json> pingHost(QString host, std::chrono::milliseconds timeout);
    // One probe with its statistics: every probe pings. Calls `onReply` with the reply,
    // then returns it; nothing when the bookkeeping itself failed.
    ProbeTask probeHost(QString host, ProbeReplyCallback onReply,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Starts one probe per host at once, sharing one choice: the first answer wins (under
    // `preferCustomProtocol` the first custom-protocol answer, or the first web answer once
    // the last host of the list has answered).
    std::vector<ProbeTask> probeHosts(HostChosenCallback onChosen, bool keepHost,
                                      ProbeHostsOptions options = {});
    // One search; completes when it has ended (background probes after a hub report may
    // still run).
    QCoro::Task<void> runHostHeartbeat(HostChosenCallback onChosen,
                                       HostHeartbeatOptions options = {});

    // Whether `host` (default the current host) is a hub host; sets "test_hub".
    void updateTestHubParameter(std::optional<QString> host = std::nullopt);
    // The answered web host to build content links on while the API runs over the custom
    // protocol.
    std::optional<QString> fastestHttpHost();

    // Reads "hostList" and "needleList" (secure store, else preferences).
    QCoro::Task<void> loadSavedHostLists();
    // Adds the configuration's "hub_domains" and "hub_needles" to the saved lists.
    void mergeConfigHostLists();

Q_SIGNALS:
    // A stored list ("hostList" or "needleList") was written (or failed to be).
    void listSaved(const QString &key, bool written);

private:
    struct Choice;
    struct NeedleRound;

    ApiHostState &state() const;
    void useHubLists();
    void onProbeReply(const ProbeReply &reply, const QString &host, qsizetype index,
                      qsizetype count, const std::shared_ptr<Choice> &choice,
                      const HostChosenCallback &onChosen, bool keepHost, bool acceptAfterReady);
    ProbeReply failureReply(const QString &host, const nlohmann::ordered_json &reply) const;
    QCoro::Task<std::vector<ProbeTask>> resolveNeedles(QStringList pages,
                                                       HostChosenCallback onChosen, bool keepHost,
                                                       QStringList skip,
                                                       std::chrono::milliseconds timeout);
    QCoro::Task<void> resolveNeedlePage(QString page, std::shared_ptr<NeedleRound> round);
    QCoro::Task<void> reportAndApply(std::vector<nlohmann::ordered_json> failures, bool keepHost);
    void applyHubResult(const nlohmann::ordered_json &result, bool keepHost,
                        const std::vector<nlohmann::ordered_json> &failures);
    QCoro::Task<void> probeHubListInBackground(QStringList hosts, QStringList hubList,
                                               bool keepHost);
    QCoro::Task<void> probeManualHost(QString host);
    void onManualHostReply(const ProbeReply &reply, const QString &host);
    void saveHostList();
    void saveNeedleList();
    QCoro::Task<void> saveList(QString key, QStringList list);
    // Reports to the outside log service when the named switch is on (no switch: always).
    void reportToLogService(const QString &switchName, const QString &message,
                            const nlohmann::ordered_json &details) const;

    ApiClient *m_api;
    HostSearchHooks m_hooks;
    HostSearchTimings m_timings;
    bool m_hubListsUsed = false;
    QString m_fastestHttpHost;
    // The newest probe of each host, so that an older probe ending late keeps its hands off
    // the newer one's statistics.
    QHash<QString, quint64> m_latestProbe;
    quint64 m_probeSerial = 0;
};

} // namespace corvalen::app
