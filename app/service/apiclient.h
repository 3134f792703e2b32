#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "app/service/apiexception.h"

namespace corvalen::app {

struct HttpOutcome;
struct HttpResponse;

// How long one request may take, retries and their waits included.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{30'000};

// Options of one `apiRequest`.
struct ApiRequestOptions {
    // The JSON body (POST and custom protocol) or the query pairs (GET); an object.
    std::optional<nlohmann::ordered_json> params{};
    bool withCommonParams = true;
    bool sign = true;
    // Replaces the current API mode when not empty ("crv", "get", "1", anything else: POST).
    QString mode{};
    // `path` is a full address (with `baseUrl` as its beginning when given).
    bool absoluteUrl = false;
    QString baseUrl{};
    // Replaces the current language in "lang" when not empty.
    QString language{};
    std::optional<std::chrono::milliseconds> timeout{};
};

// Extra options of the GET transport.
struct ApiGetOptions {
    int retries = 3;
    bool skipLogReport = false;
    // Certificate callback: true accepts the certificate despite the errors. Without one,
    // certificate failures are failures.
    std::function<bool(const QUrl &url, const QList<QSslError> &errors)> onBadCertificate{};
    // Proxy callback for the request address.
    std::function<QNetworkProxy(const QUrl &url)> findProxy{};
};

// Probe statistics of one API host.
struct HostStat {
    QString host{};
    QDateTime start{};   // local time the latest probe started
    qint64 duration = 0; // milliseconds of that probe, 0 until it ends
    int status = 0;      // 0 pending, 1 answered, -1 failed
    QString protocol{};  // "crv" or "http"
};

// Host statistics in insertion order (setting an existing host keeps its place).
class HostStats {
public:
    HostStat *find(const QString &host);
    const HostStat *find(const QString &host) const;
    // The entry of `host`, appended when new.
    HostStat &entry(const QString &host);
    const std::vector<HostStat> &entries() const { return m_entries; }
    void clear() { m_entries.clear(); }

private:
    std::vector<HostStat> m_entries;
};

// The state of the API host search. Host discovery writes it; every request reads it as it
// is when the request starts and when its reply arrives. Main thread only.
struct ApiHostState {
    // Base address of the API host in use, without a trailing "/"; change it only through
    // ApiClient::setCurrentHost, which keeps `apiMode` in step.
    QString currentHost{};
    QString apiMode = QStringLiteral("3");
    // Change these two only through ApiClient's setters, which tell the host-state watchers.
    bool hostReady = false;
    bool currentHostInHubList = false;
    bool preferCustomProtocol = false;
    QStringList savedHosts{};
    QStringList savedNeedles{};
    QStringList hubHosts{};
    QStringList hubNeedles{};
    HostStats hostStats{};
    std::optional<QDateTime> lastHeartbeatAt{};
};

struct FetchDueOptions {
    QString language{}; // empty: the current language
    QString keySuffix{};
    bool useServerStamp = true;
    bool notDueWithoutStamp = true;
    std::optional<std::chrono::milliseconds> maxAge{};
};

struct MarkFetchedOptions {
    QString language{}; // empty: the current language
    QString keySuffix{};
    bool clear = false;
};

// Every call to the service's API goes through here. One instance lives in the service
// locator for the whole process (registered as a plain singleton). `apiRequest` never lets
// a transport problem escape: the caller receives the server's result map or an error map
// ({"error": {...}}). Error maps of transport failures carry "raw" as
// {"type": <failure type name>, "text": <failure text>}; server error maps carry
// "rawResponse" as {"status", "reason", "url", "headers"}. Main thread only; every request
// opens and closes its own client or socket.
class ApiClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiClient)

public:
    explicit ApiClient(QObject *parent = nullptr);
    ~ApiClient() override;

    // The instance in the service locator; nullptr before registration.
    static std::shared_ptr<ApiClient> shared();

    QCoro::Task<nlohmann::ordered_json> apiRequest(QString path, ApiRequestOptions options = {});

    // A null text stands for a missing path. Mode "1" prefers the legacy path, every other
    // mode the v3 path. An empty `mode` means the current `apiMode`.
    QString pickApiPath(const QString &v3Path, const QString &legacyPath,
                        const QString &mode = {}) const;
    // "crv" for a host that does not start with "http", else `configuredApiVersion`.
    QString apiModeFor(const QString &host) const;
    QString apiModeFor() const { return apiModeFor(m_host.currentHost); }

    // Host state.
    ApiHostState &hostState() { return m_host; }
    const ApiHostState &hostState() const { return m_host; }
    const QString &currentHost() const { return m_host.currentHost; }
    const QString &apiMode() const { return m_host.apiMode; }
    bool hostReady() const { return m_host.hostReady; }
    // Nothing when unchanged; otherwise sets the host, recomputes `apiMode`, logs
    // "chosen_domain" and sets the default event parameter and log context "host".
    void setCurrentHost(const QString &host);
    // Each emits hostStateChanged() when the value changes.
    void setHostReady(bool ready);
    void setCurrentHostInHubList(bool inHubList);
    void refreshApiMode() { m_host.apiMode = apiModeFor(); }
    // The answered host of `hubHosts` with the smallest probe time (the earlier on a tie).
    std::optional<QString> fastestHost() const;
    std::optional<QString> fastestCustomProtocolHost() const;

    // Fetch throttle, per key and language.
    bool isFetchDue(const QString &key, const FetchDueOptions &options = {}) const;
    void markFetched(const QString &key, const MarkFetchedOptions &options = {});
    void storeLastModified(const nlohmann::ordered_json &stamps, bool clearFirst = false);
    void clearFetchThrottles();
    void setFetchInProgress(const QString &key, bool inProgress);
    bool isFetchInProgress(const QString &key) const;
    // None until a fetch of `key` has set its flag.
    std::optional<bool> fetchInProgressFlag(const QString &key) const;
    std::optional<QDateTime> fetchTime(const QString &key, const QString &language = {}) const;
    std::optional<QDateTime> serverStamp(const QString &key) const;

    // Transports; `apiRequest` chooses one of them. Public for callers with special needs
    // (pointer pages use the GET transport directly).
    QCoro::Task<nlohmann::ordered_json> apiPost(QString path, ApiRequestOptions options);
    QCoro::Task<nlohmann::ordered_json> apiGet(QString path, ApiRequestOptions options,
                                               ApiGetOptions getOptions = {});
    QCoro::Task<nlohmann::ordered_json> apiCustomRequest(QString path, ApiRequestOptions options);

    // The JSON body of a POST or custom-protocol request: a copy of the caller's params,
    // the common parameters, the launch-parameter extras, then "timestamp" and "sign".
    // nullopt when nothing is to be sent. Throws std::invalid_argument for params that are
    // not an object.
    std::optional<nlohmann::ordered_json> buildRequestBody(const ApiRequestOptions &options) const;

    // Reply stages. readApiResponse decodes and parses the body (on a worker thread), then
    // checks the envelope; every failure becomes an error map through mapRequestError.
    // checkApiEnvelope (no response for the custom protocol) throws std::runtime_error("Host
    // changed") when the request's base has left the candidates.
    QCoro::Task<nlohmann::ordered_json> readApiResponse(HttpOutcome outcome, QUrl url, QString base,
                                                        bool absoluteUrl, bool skipLogReport);
    nlohmann::ordered_json checkApiEnvelope(const HttpResponse *response,
                                            std::optional<nlohmann::ordered_json> body,
                                            const QString &base, bool absoluteUrl);

Q_SIGNALS:
    void currentHostChanged(const QString &host);
    // `currentHost`, `hostReady` or `currentHostInHubList` changed.
    void hostStateChanged();

private:
    QString currentLanguageOr(const QString &language) const;
    void addCommonParams(nlohmann::ordered_json &body, const QString &language) const;
    nlohmann::ordered_json formatErrorMap(const QString &reason) const;

    ApiHostState m_host;
    // language -> key -> time of the last successful fetch
    QHash<QString, QHash<QString, std::optional<QDateTime>>> m_fetchTimes;
    QHash<QString, std::optional<QDateTime>> m_serverStamps;
    QHash<QString, bool> m_fetchInProgress;
};

// "?" when `text` holds no "?", else "&".
QString querySeparator(const QString &text);
// key=value pairs of an object joined by "&" in member order. Each value is
// percent-encoded (encodeQueryValue) so that it cannot rewrite the query.
QString joinQueryPairs(const nlohmann::ordered_json &pairs);
// joinQueryPairs with `separator` in front when both are non-empty.
QString buildQueryString(const nlohmann::ordered_json &pairs, const QString &separator);
// The launch parameters named by "req_append_clipboard_data" that are present, as texts.
nlohmann::ordered_json launchParameterExtras();
// What a reply whose "config" stamp is newer than the held configuration starts (the
// configuration refresh puts itself in once it has fetched); none: nothing.
using StaleConfigHandler = void (*)();
void setStaleConfigHandler(StaleConfigHandler handler);
// Where launchParameterExtras finds the launch parameters; without one, the ones the
// start-up read (launchParameters()).
void setLaunchParametersSource(std::function<QHash<QString, QString>()> source);

// The full-URI encoding of a path text: every character but letters, digits and
// !#$&'()*+,-./:;=?@_~ as upper-case %XX of its UTF-8 bytes ("%" too, unless
// `keepEscapes` and it starts a valid %XX escape).
QString encodeFullUri(const QString &text, bool keepEscapes = false);
// A query value that survives encodeFullUri(…, true) unchanged and decodes to `value`:
// the full-URI encoding plus "&", "=", "+" and "#".
QString encodeQueryValue(const QString &value);

} // namespace corvalen::app
