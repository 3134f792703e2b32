/*
 * Sends API requests by POST, GET or custom-protocol message and turns the outcome into a JSON
 * result or an error map. The request mode picks the transport, which builds and encodes the
 * address, adds common parameters, launch extras and a signature as the options ask, then awaits
 * the exchange. Both HTTP and custom replies end in checkApiEnvelope, which refuses a reply whose
 * host is no longer a candidate and feeds its "last_modified" stamps to the fetch throttle. That
 * throttle compares stamps with fetch times to tell callers what is due. Host state is shared by
 * all of this and may change while a request is suspended.
 */
#include "app/service/apiclient.h"

#include <stdexcept>

#include <QPointer>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/launchparameters.h"
#include "app/foundation/localization.h"
#include "app/foundation/logservice.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/servertime.h"
#include "app/service/apierrors.h"
#include "app/service/customprotocol.h"
#include "app/service/httpexchange.h"
#include "app/service/requestsigner.h"
#include "toolkit/async/background.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// The handler sits in a function-local static, so it exists from the first use whatever the
// start-up order of other files. Null means that nothing reacts to a stale configuration.
StaleConfigHandler &staleConfigHandler()
{
    static StaleConfigHandler handler = nullptr;
    return handler;
}

// An empty function here makes launchParameterExtras fall back to launchParameters().
std::function<QHash<QString, QString>()> &launchParametersSource()
{
    static std::function<QHash<QString, QString>()> source;
    return source;
}

// Gives strings without the quotes that dump() would add: "abc" yields abc, 5 yields 5, null
// yields a null text, and arrays or objects yield their JSON text.
QString jsonText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// The characters encodeFullUri copies unchanged. "%" is not among them, because whether it stays
// depends on keepEscapes and on the two characters after it.
bool isUriAllowed(char16_t u)
{
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    switch (u) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '_':
    case '~':
        return true;
    default:
        return false;
    }
}

// Reads a server stamp: milliseconds since the epoch, else a server time text.
std::optional<QDateTime> parseStamp(const Json &value)
{
    // Going through text lets 1500 and "1500" take the same path, as both read as the integer
    // 1500.
    const QString text = jsonText(value).trimmed();
    bool ok = false;
    const qint64 ms = text.toLongLong(&ok);
    if (ok)
        return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    // A float such as 1500.0 is dumped with its decimal point and so fails the integer parse
    // above; its fraction of a millisecond is cut off here.
    if (value.is_number_float()) {
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(value.get<double>()))
            .toLocalTime();
    }
    // JSON null and blank strings end here and count as no time, which storeLastModified uses to
    // clear a stamp.
    if (text.isEmpty())
        return std::nullopt;
    return parseServerTime(Json(text.toStdString()));
}

struct BuiltAddress {
    QString base;
    QString encodedPath;
    QUrl url;
    bool parsed = false;
};

// Steps shared by every transport: leading "/", the base (current host or `baseUrl`)
// and the full-URI encoding of the path text.
BuiltAddress buildAddress(const QString &pathText, const ApiRequestOptions &options,
                          const QString &currentHost, bool keepEscapes)
{
    // base and encodedPath stay separate because GET signs the path alone and checkApiEnvelope
    // later compares the base with the candidate hosts.
    BuiltAddress out;
    QString path = pathText;
    if (!options.absoluteUrl && !path.isEmpty() && !path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    out.base = options.absoluteUrl ? QString() : currentHost;
    // The beginning of the path is cut by length and not compared, so the path must really begin
    // with baseUrl. With a baseUrl of 10 characters and a path of 14, the last 4 remain and
    // baseUrl becomes the base. A shorter path leaves both as they were.
    if (!options.baseUrl.isEmpty() && path.size() >= options.baseUrl.size()) {
        path = path.mid(options.baseUrl.size());
        out.base = options.baseUrl;
    }
    out.encodedPath = encodeFullUri(path, keepEscapes);
    return out;
}

// The suffix is added after encoding and goes into the address exactly as given, which is how GET
// appends its signature. Strict mode makes a malformed address invalid instead of having QUrl
// repair it.
bool parseAddress(BuiltAddress &address, const QString &suffix = {})
{
    address.url =
        QUrl::fromEncoded((address.base + address.encodedPath + suffix).toUtf8(), QUrl::StrictMode);
    address.parsed = address.url.isValid();
    return address.parsed;
}

std::optional<RequestFailure> addressProblem(const QUrl &url)
{
    // A relative address is valid to QUrl, so parseAddress lets it pass. With an empty current
    // host, "/list" parses well but has no scheme or host, and it must be stopped here before the
    // exchange.
    if (url.isRelative() || url.host().isEmpty())
        return RequestFailure::other(
            QStringLiteral("ArgumentError"),
            QStringLiteral("Invalid argument(s): No host specified in URI ") +
                QString::fromUtf8(url.toEncoded()));
    return std::nullopt;
}

// A request that carries nothing of the user or the device (no signature, no common
// parameters, no parameters of its caller: a pointer page, an outside check) may follow a
// redirect anywhere on the web; every other one stays within its origin, or a host could
// send its token and signature on to another.
RedirectRule redirectRuleFor(const ApiRequestOptions &options)
{
    // An empty params object counts as no parameters, the same as an absent one.
    const bool carriesNothing =
        !options.sign && !options.withCommonParams && (!options.params || options.params->empty());
    return carriesNothing ? RedirectRule::AnyWebAddress : RedirectRule::SameOrigin;
}

} // namespace

// A linear search. The pointer leads into the vector, so it holds only until a new host is
// appended or the list is cleared.
HostStat *HostStats::find(const QString &host)
{
    for (auto &e : m_entries)
        if (e.host == host)
            return &e;
    return nullptr;
}

const HostStat *HostStats::find(const QString &host) const
{
    for (const auto &e : m_entries)
        if (e.host == host)
            return &e;
    return nullptr;
}

HostStat &HostStats::entry(const QString &host)
{
    if (HostStat *e = find(host))
        return *e;
    // Appending may move the whole vector, so references and pointers from earlier calls must not
    // be kept across this one.
    m_entries.push_back(HostStat{.host = host});
    return m_entries.back();
}

ApiClient::ApiClient(QObject *parent)
    : QObject(parent)
{}
ApiClient::~ApiClient() = default;

std::shared_ptr<ApiClient> ApiClient::shared()
{
    return toolkit::ServiceLocator::instance().maybeGet<ApiClient>();
}

// Falls back to the other path when the preferred one is null. Only null counts as missing: an
// empty but non-null text is returned as it stands.
QString ApiClient::pickApiPath(const QString &v3Path, const QString &legacyPath,
                               const QString &mode) const
{
    const QString m = mode.isEmpty() ? m_host.apiMode : mode;
    if (m == QLatin1String("1"))
        return legacyPath.isNull() ? v3Path : legacyPath;
    return v3Path.isNull() ? legacyPath : v3Path;
}

// The test for "http" covers "https" as well. An empty host counts as an HTTP one and takes the
// configured version.
QString ApiClient::apiModeFor(const QString &host) const
{
    if (!host.isEmpty() && !host.startsWith(QLatin1String("http")))
        return QStringLiteral("crv");
    return configuredApiVersion();
}

void ApiClient::setCurrentHost(const QString &host)
{
    // An unchanged host returns before the mode is recomputed, so a change of the configured
    // version alone needs a call to refreshApiMode.
    if (host == m_host.currentHost)
        return;
    m_host.currentHost = host;
    // The mode must follow the host before the signals go out, or a directly connected slot would
    // see the new host with the old mode.
    refreshApiMode();
    logEvent(QStringLiteral("chosen_domain"), {{QStringLiteral("host"), host}});
    setDefaultEventParameters({{QStringLiteral("host"), host}});
    addLogContext({{QStringLiteral("chosen_domain"), host}});
    Q_EMIT currentHostChanged(host);
    Q_EMIT hostStateChanged();
}

void ApiClient::setHostReady(bool ready)
{
    if (ready == m_host.hostReady)
        return;
    m_host.hostReady = ready;
    Q_EMIT hostStateChanged();
}

void ApiClient::setCurrentHostInHubList(bool inHubList)
{
    if (inHubList == m_host.currentHostInHubList)
        return;
    m_host.currentHostInHubList = inHubList;
    Q_EMIT hostStateChanged();
}

std::optional<QString> ApiClient::fastestHost() const
{
    const HostStat *best = nullptr;
    for (const auto &e : m_host.hostStats.entries()) {
        // Pending probes have to be skipped, since their duration of 0 would beat every finished
        // one.
        if (e.status != 1 || !m_host.hubHosts.contains(e.host))
            continue;
        // The strict comparison keeps the earlier entry on a tie: with 80, 35 and 35 ms the second
        // entry wins.
        if (!best || e.duration < best->duration)
            best = &e;
    }
    return best ? std::optional<QString>(best->host) : std::nullopt;
}

// Works like fastestHost, but also asks that the probe used "crv". The result is empty when no hub
// host answered that way.
std::optional<QString> ApiClient::fastestCustomProtocolHost() const
{
    const HostStat *best = nullptr;
    for (const auto &e : m_host.hostStats.entries()) {
        if (e.status != 1 || e.protocol != QLatin1String("crv") ||
            !m_host.hubHosts.contains(e.host))
            continue;
        if (!best || e.duration < best->duration)
            best = &e;
    }
    return best ? std::optional<QString>(best->host) : std::nullopt;
}

// Fetch times are written and read through this, so an empty language and the current one named
// outright share one set of times. After a language switch the times of the old language no longer
// count.
QString ApiClient::currentLanguageOr(const QString &language) const
{
    return language.isEmpty() ? currentLanguage() : language;
}

bool ApiClient::isFetchDue(const QString &key, const FetchDueOptions &options) const
{
    // Fetch times and progress flags use the key with its suffix, while server stamps use the bare
    // key, so variants of one key share a stamp. The progress flag is not kept per language.
    const QString full = key + options.keySuffix;
    if (m_fetchInProgress.value(full))
        return false;
    const auto last = fetchTime(full, options.language);
    if (!last)
        return true;
    if (options.useServerStamp) {
        const auto stamp = serverStamp(key);
        // With a stamp held, it alone decides and maxAge is not looked at. A fetch at 10:00 is due
        // against a stamp of 10:05 and not due against one of 09:55 or exactly 10:00.
        if (stamp)
            return *last < *stamp;
        if (options.notDueWithoutStamp)
            return false;
    }
    // Reached when stamps are not used, or when none is held and notDueWithoutStamp is off.
    // Without an age limit the data is then due at once.
    if (!options.maxAge)
        return true;
    // For a fetch at 12:00:00 and a maxAge of 60000 ms, the key becomes due once the clock has
    // passed 12:01:00.
    return last->addMSecs(options.maxAge->count()) < QDateTime::currentDateTime();
}

void ApiClient::markFetched(const QString &key, const MarkFetchedOptions &options)
{
    // Nothing is recorded until the host is ready, so data fetched earlier stays due. This also
    // drops a request to clear.
    if (!m_host.hostReady)
        return;
    const QString full = key + options.keySuffix;
    if (options.clear) {
        // Clearing covers every language; options.language plays no part in it.
        for (auto &byKey : m_fetchTimes)
            byKey.remove(full);
        return;
    }
    m_fetchTimes[currentLanguageOr(options.language)].insert(full, QDateTime::currentDateTime());
}

// Merges the stamps so that each key only moves forward: with 10:00 held, 09:00 is ignored and
// 11:00 replaces it. Anything but an object is ignored, and clearFirst then has no effect either.
void ApiClient::storeLastModified(const Json &stamps, bool clearFirst)
{
    if (!stamps.is_object())
        return;
    if (clearFirst)
        m_serverStamps.clear();
    for (auto it = stamps.begin(); it != stamps.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const std::optional<QDateTime> time = parseStamp(it.value());
        const auto existing = m_serverStamps.find(key);
        if (existing == m_serverStamps.end()) {
            if (time)
                m_serverStamps.insert(key, time);
        } else if (!time) {
            // An unreadable or null stamp empties the held one, after which any time is accepted,
            // even an older one. For a key not yet held, such a stamp adds no entry.
            existing.value() = std::nullopt;
        } else if (!existing.value() || *time > *existing.value()) {
            existing.value() = time;
        }
    }
}

void ApiClient::clearFetchThrottles()
{
    m_fetchTimes.clear();
    m_serverStamps.clear();
    // The progress flags go too, so a fetch still running no longer keeps isFetchDue from
    // reporting its key as due.
    m_fetchInProgress.clear();
}

// The key is used as given. A caller that uses a suffix must add it here itself, because
// isFetchDue looks under key plus suffix.
void ApiClient::setFetchInProgress(const QString &key, bool inProgress)
{
    m_fetchInProgress.insert(key, inProgress);
}

bool ApiClient::isFetchInProgress(const QString &key) const
{
    return m_fetchInProgress.value(key);
}

// Setting a flag to false keeps its entry, so a finished fetch gives false and a key never flagged
// gives nothing; isFetchInProgress reports false for both.
std::optional<bool> ApiClient::fetchInProgressFlag(const QString &key) const
{
    const auto it = m_fetchInProgress.constFind(key);
    if (it == m_fetchInProgress.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QDateTime> ApiClient::fetchTime(const QString &key, const QString &language) const
{
    const auto byLanguage = m_fetchTimes.constFind(currentLanguageOr(language));
    if (byLanguage == m_fetchTimes.cend())
        return std::nullopt;
    // value() yields an empty optional for an unknown key, so a missing key and a missing language
    // look the same to the caller.
    return byLanguage->value(key);
}

std::optional<QDateTime> ApiClient::serverStamp(const QString &key) const
{
    return m_serverStamps.value(key);
}

// Assignment replaces members of the same name in the caller's parameters.
void ApiClient::addCommonParams(Json &body, const QString &language) const
{
    body["app"] = appKey().toStdString();
    body["version"] = appVersion().toStdString();
    body["lang"] = currentLanguageOr(language).toStdString();
    body["platform"] = "macos";
    body["device"] = deviceId().toStdString();
    body["channel"] = appChannel().toStdString();
}

std::optional<Json> ApiClient::buildRequestBody(const ApiRequestOptions &options) const
{
    std::optional<Json> body = options.params;
    if (body && !body->is_object())
        throw std::invalid_argument("The request parameters are not a map");
    // Creates the body only when something has to go in. Without params, common parameters, extras
    // or a signature, the result stays empty and apiPost sends neither a body nor a Content-Type.
    auto ensureBody = [&body]() -> Json & {
        if (!body)
            body = Json::object();
        return *body;
    };
    if (options.withCommonParams)
        addCommonParams(ensureBody(), options.language);
    const Json extras = launchParameterExtras();
    // Extras come after the common parameters and replace members of the same name, "lang" for
    // example.
    for (auto it = extras.begin(); it != extras.end(); ++it)
        ensureBody()[it.key()] = it.value();
    if (options.sign) {
        Json &signedBody = ensureBody();
        // Signing comes last so that signRequest receives the body with every parameter in it. A
        // member added or changed afterwards would not match the signature.
        const QString sign = signRequest(signedBody);
        signedBody["sign"] = sign.toStdString();
    }
    return body;
}

// Builds the error for requests that fail before anything is sent, from an unusable address or
// from params that are not an object.
Json ApiClient::formatErrorMap(const QString &reason) const
{
    Json error = Json::object();
    error["raw"] = RequestFailure::other(QStringLiteral("FormatException"), reason).toJson();
    error["reason"] = reason.toStdString();
    error["message"] = translate(QStringLiteral("error_9500")).toStdString();
    error["error_code"] = "error_9500";
    return Json{{"error", std::move(error)}};
}

QCoro::Task<Json> ApiClient::apiRequest(QString path, ApiRequestOptions options)
{
    const bool absoluteWithBase = options.absoluteUrl && !options.baseUrl.isEmpty();
    QString mode;
    // A current mode of "crv" outranks the mode in the options: with "crv" current and "get" asked
    // for, the request still goes by custom protocol. Only a full address with its own baseUrl
    // escapes this, and its mode then comes from the options or from that base.
    if (!absoluteWithBase)
        mode = m_host.apiMode == QLatin1String("crv") ? m_host.apiMode : options.mode;
    else if (options.mode.isEmpty())
        mode = apiModeFor(options.baseUrl);
    else
        mode = options.mode;
    if (mode.isEmpty())
        mode = m_host.apiMode;
    mode = mode.toLower();

    if (mode == QLatin1String("crv"))
        co_return co_await apiCustomRequest(std::move(path), std::move(options));
    if (mode == QLatin1String("get") || mode == QLatin1String("1")) {
        // apiGet does not put params into the query itself, so they have to be part of the path
        // before the call. They stay in the options as well, where redirectRuleFor looks at them.
        if (options.params)
            path += querySeparator(path) + joinQueryPairs(*options.params);
        co_return co_await apiGet(std::move(path), std::move(options));
    }
    co_return co_await apiPost(std::move(path), std::move(options));
}

QCoro::Task<Json> ApiClient::apiPost(QString path, ApiRequestOptions options)
{
    // The client may be destroyed while the exchange is suspended. The guarded pointer turns null
    // then, and it must be tested after the wait before any member is used.
    QPointer self(this);
    // The host is read once here. address.base keeps it, so the reply is judged by the host it was
    // sent to even if currentHost changes meanwhile.
    BuiltAddress address = buildAddress(path, options, m_host.currentHost, false);
    if (!parseAddress(address))
        co_return formatErrorMap(QStringLiteral("Invalid address: ") + address.base +
                                 address.encodedPath);

    std::optional<Json> body;
    try {
        body = buildRequestBody(options);
    } catch (const std::invalid_argument &error) {
        co_return formatErrorMap(QString::fromUtf8(error.what()));
    }

    HttpRequest request;
    request.method = "POST";
    request.url = address.url;
    request.timeout = options.timeout.value_or(kDefaultRequestTimeout);
    request.redirects = redirectRuleFor(options);
    if (body) {
        // Compact output with non-ASCII text left as UTF-8. The replace handler substitutes
        // invalid bytes; the default one would throw out of this coroutine instead of giving an
        // error map.
        request.body =
            QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));
        request.headers.append({QByteArrayLiteral("Content-Type"),
                                QByteArrayLiteral("application/json; charset=utf-8")});
    }
    if (const auto problem = addressProblem(address.url))
        co_return mapRequestError(*this, *problem, address.url, false);
    const HttpOutcome outcome = co_await httpExchange(std::move(request));
    if (!self)
        co_return Json{{"error", Json{{"message", "cancelled"}}}};
    co_return co_await readApiResponse(outcome, address.url, address.base, options.absoluteUrl,
                                       false);
}

QCoro::Task<Json> ApiClient::apiGet(QString path, ApiRequestOptions options,
                                    ApiGetOptions getOptions)
{
    QPointer self(this);
    QString pathText = path;
    if (!options.absoluteUrl && !pathText.isEmpty() && !pathText.startsWith(QLatin1Char('/')))
        pathText.prepend(QLatin1Char('/'));
    // Common parameters go into the query here, since GET does not use buildRequestBody. Each
    // value is encoded on its own, so an "&" inside it cannot begin a new pair.
    if (options.withCommonParams) {
        pathText += querySeparator(pathText) + QStringLiteral("app=") + encodeQueryValue(appKey()) +
                    QStringLiteral("&version=") + encodeQueryValue(appVersion()) +
                    QStringLiteral("&lang=") +
                    encodeQueryValue(currentLanguageOr(options.language)) +
                    QStringLiteral("&platform=macos") + QStringLiteral("&device=") +
                    encodeQueryValue(deviceId()) + QStringLiteral("&channel=") +
                    encodeQueryValue(appChannel());
    }
    // The separator is worked out again because the common parameters may just have added the "?":
    // "/list" would get "?" here, "/list?app=x" gets "&".
    pathText += buildQueryString(launchParameterExtras(), querySeparator(pathText));

    // Values are already encoded, so their escapes must be kept. Otherwise the "%26" of an encoded
    // "&" would turn into "%2526" and reach the server as the text "%26".
    BuiltAddress address = buildAddress(pathText, options, m_host.currentHost, true);
    // The signature is made from the encoded path, the form that is sent, without the base.
    // Encoding again after this point would break the match.
    const QString suffix = options.sign ? signRequest(address.encodedPath) : QString();
    if (!parseAddress(address, suffix))
        co_return formatErrorMap(QStringLiteral("Invalid address: ") + address.base +
                                 address.encodedPath);

    HttpRequest request;
    request.method = "GET";
    request.url = address.url;
    request.redirects = redirectRuleFor(options);
    request.retries = getOptions.retries;
    request.timeout = options.timeout.value_or(kDefaultRequestTimeout);
    request.onBadCertificate = getOptions.onBadCertificate;
    request.findProxy = getOptions.findProxy;
    if (const auto problem = addressProblem(address.url))
        co_return mapRequestError(*this, *problem, address.url, getOptions.skipLogReport);
    const HttpOutcome outcome = co_await httpExchange(std::move(request));
    if (!self)
        co_return Json{{"error", Json{{"message", "cancelled"}}}};
    co_return co_await readApiResponse(outcome, address.url, address.base, options.absoluteUrl,
                                       getOptions.skipLogReport);
}

QCoro::Task<Json> ApiClient::apiCustomRequest(QString path, ApiRequestOptions options)
{
    QPointer self(this);
    BuiltAddress address = buildAddress(path, options, m_host.currentHost, false);
    if (!parseAddress(address))
        co_return formatErrorMap(QStringLiteral("Invalid address: ") + address.base +
                                 address.encodedPath);
    Json body;
    try {
        // Unlike POST, this transport sends an empty object when there is nothing to say.
        body = buildRequestBody(options).value_or(Json::object());
    } catch (const std::invalid_argument &error) {
        co_return formatErrorMap(QString::fromUtf8(error.what()));
    }

    std::optional<RequestFailure> failure;
    Json result;
    try {
        result = co_await exchangeCustomMessage(
            address.url, options.timeout.value_or(kDefaultRequestTimeout), std::move(body));
    } catch (const CRVException &error) {
        // Only noted here: turning it into an error map uses the client, which must first be known
        // to be still alive.
        failure = RequestFailure::custom(error.code(), error.toString());
    }
    if (!self)
        co_return Json{{"error", Json{{"message", "cancelled"}}}};
    if (failure)
        co_return mapRequestError(*this, *failure, address.url, false);
    try {
        // There is no HTTP response on this transport, hence the null pointer. A "Host changed"
        // error thrown inside is caught below and becomes an error map.
        co_return checkApiEnvelope(nullptr, std::move(result), address.base, options.absoluteUrl);
    } catch (const std::runtime_error &error) {
        failure =
            RequestFailure::other(QStringLiteral("Exception"), QString::fromUtf8(error.what()));
    }
    co_return mapRequestError(*this, *failure, address.url, false);
}

// The arguments are taken by value so that they live in the coroutine's own frame and outlast the
// caller's copies while it is suspended.
QCoro::Task<Json> ApiClient::readApiResponse(HttpOutcome outcome, QUrl url, QString base,
                                             bool absoluteUrl, bool skipLogReport)
{
    QPointer self(this);
    // A failure ends the matter here. Past this point outcome.response is dereferenced without a
    // test, so an outcome must hold one or the other.
    if (outcome.failure)
        co_return mapRequestError(*this, *outcome.failure, url, skipLogReport);
    // Up to the whole reply cap of text to decode and parse: a long one off the event loop,
    // a short one at once, where a trip to a worker would cost more than it saves. A named
    // closure: GCC 12 may destroy a temporary of a co_await expression twice.
    auto read = [body = outcome.response->body, contentType = outcome.response->contentType]() {
        return readReplyBody(body, contentType);
    };
    ReplyBody replyBody;
    if (outcome.response->body.size() > kReadInBackgroundBytes)
        replyBody = co_await toolkit::runInBackground(std::move(read));
    else
        replyBody = read();
    if (!self)
        co_return Json{{"error", Json{{"message", "cancelled"}}}};
    if (replyBody.problem)
        co_return mapRequestError(
            *this, RequestFailure::other(QStringLiteral("FormatException"), *replyBody.problem),
            url, skipLogReport);
    try {
        co_return checkApiEnvelope(&*outcome.response, std::move(replyBody.body), base,
                                   absoluteUrl);
    } catch (const std::runtime_error &error) {
        replyBody.problem = QString::fromUtf8(error.what());
    }
    co_return mapRequestError(
        *this, RequestFailure::other(QStringLiteral("Exception"), *replyBody.problem), url,
        skipLogReport);
}

Json ApiClient::checkApiEnvelope(const HttpResponse *response, std::optional<Json> body,
                                 const QString &base, bool absoluteUrl)
{
    // Refuses a reply whose base has left both the hub list and the stored "host". For a request
    // sent to A, with B and C now in the list and B stored, the reply is dropped. Full-address
    // requests and those with an empty base skip the check.
    if (!absoluteUrl && !base.isEmpty() && !m_host.hubHosts.contains(base)) {
        std::optional<QString> stored;
        if (const auto store = existingKeyValueStore())
            stored = store->getString(QStringLiteral("host"));
        if (!stored || *stored != base)
            throw std::runtime_error("Host changed");
    }

    if (body && body->is_object()) {
        try {
            const auto stamps = body->find("last_modified");
            if (stamps != body->end()) {
                // The stamps must be stored before the checks below, which compare the
                // configuration's fetch time with the stamp just received.
                storeLastModified(*stamps);
                const QString config = QStringLiteral("config");
                // A configuration that was never fetched in the current language is left alone:
                // there is no held copy that could be stale.
                if (stamps->is_object() && stamps->contains("config") && fetchTime(config)) {
                    if (isFetchDue(config)) {
                        if (staleConfigHandler())
                            staleConfigHandler()();
                    } else {
                        // The two checks differ only when no stamp is held. With no fetch in
                        // progress this one then answers due, so a "config" stamp that could not
                        // be read does not renew the fetch time. A readable stamp no newer than
                        // the last fetch does renew it.
                        FetchDueOptions withoutStamp;
                        withoutStamp.notDueWithoutStamp = false;
                        if (!isFetchDue(config, withoutStamp))
                            markFetched(config);
                    }
                }
            }
        } catch (const std::exception &) {
            // Stamps only steer refreshes; a bad one must not spoil the reply.
        }
    }

    return envelopeResult(response, std::move(body), [](int status, const QString &phrase) {
        return translateFirst({QStringLiteral("error_503_with_code"), QStringLiteral("error_503")},
                              {.params = {{QStringLiteral("code"), QString::number(status)},
                                          {QStringLiteral("phrase"),
                                           phrase.isEmpty() ? QStringLiteral("N/A") : phrase}}});
    });
}

QString querySeparator(const QString &text)
{
    return text.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
}

QString encodeFullUri(const QString &text, bool keepEscapes)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u < 0x80 && isUriAllowed(u)) {
            out += c;
            continue;
        }
        // Keeps "%41" but turns "100%" into "100%25" and "%zz" into "%25zz". Only the "%" is
        // copied here; the two hex digits follow in the next rounds as allowed characters, in
        // their own case.
        if (keepEscapes && u == '%' && i + 2 < text.size() + 0 && isHexDigit(text.at(i + 1)) &&
            isHexDigit(text.at(i + 2))) {
            out += c;
            continue;
        }
        QByteArray utf8;
        // A character outside the basic plane takes two UTF-16 units, which must be converted
        // together to give its UTF-8 bytes; the extra step skips the second unit.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            utf8 = text.mid(i, 2).toUtf8();
            ++i;
        } else {
            utf8 = QString(c).toUtf8();
        }
        for (const char b : utf8) {
            // char may be signed, and a byte above 0x7F would then give a negative index into hex.
            // Example: é is C3 A9 in UTF-8 and comes out as %C3%A9.
            const auto byte = static_cast<unsigned char>(b);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0xf]);
        }
    }
    return out;
}

QString encodeQueryValue(const QString &value)
{
    // The full encoding has to run first, as it would otherwise encode the "%" of the replacements
    // again. "a&b=50%" becomes "a&b=50%25" and then "a%26b%3D50%25".
    QString out = encodeFullUri(value, false);
    out.replace(QLatin1Char('&'), QLatin1String("%26"));
    out.replace(QLatin1Char('='), QLatin1String("%3D"));
    out.replace(QLatin1Char('+'), QLatin1String("%2B"));
    out.replace(QLatin1Char('#'), QLatin1String("%23"));
    return out;
}

// A null value gives "key=" with nothing after it, and nested values go in as encoded JSON text.
// Anything but an object gives an empty text.
QString joinQueryPairs(const Json &pairs)
{
    QStringList out;
    if (!pairs.is_object())
        return {};
    for (auto it = pairs.begin(); it != pairs.end(); ++it)
        out.append(QString::fromStdString(it.key()) + QLatin1Char('=') +
                   encodeQueryValue(jsonText(it.value())));
    return out.join(QLatin1Char('&'));
}

QString buildQueryString(const Json &pairs, const QString &separator)
{
    const QString joined = joinQueryPairs(pairs);
    if (joined.isEmpty() || separator.isEmpty())
        return joined;
    return separator + joined;
}

void setStaleConfigHandler(StaleConfigHandler handler)
{
    staleConfigHandler() = handler;
}

// The source is kept and called anew each time extras are built while the remote value names
// parameters, so whatever it captures must stay alive until it is replaced.
void setLaunchParametersSource(std::function<QHash<QString, QString>()> source)
{
    launchParametersSource() = std::move(source);
}

Json launchParameterExtras()
{
    Json extras = Json::object();
    const QString names = remoteConfig().value(QStringLiteral("req_append_clipboard_data"));
    if (names.isEmpty())
        return extras;
    const QHash<QString, QString> parameters =
        launchParametersSource() ? launchParametersSource()() : launchParameters();
    for (const QString &name : names.split(QLatin1Char('|'))) {
        const auto it = parameters.constFind(name);
        // A parameter that is present but empty is still sent; only absent and null ones are left
        // out.
        if (it != parameters.cend() && !it->isNull())
            extras[name.toStdString()] = it->toStdString();
    }
    return extras;
}

} // namespace corvalen::app
