/*
 * Fetches web-content records, tests them against this app and user, and rewrites the links in
 * their values. fetchThrottledWebContents keeps the client's throttle marks around
 * fetchWebContents, which posts the request and turns the reply into records or an ApiException.
 * The filters and the audience test look at one record at a time and leave it unchanged.
 * rewriteWebContentLinks works out its base addresses anew for each value, so a changed host or
 * remote setting takes effect with the next call.
 */
#include "app/content/state/webcontents.h"

#include <memory>

#include <QRegularExpression>
#include <QUrl>

#include "app/account/state/usermodel.h"
#include "app/content/state/globmatch.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/versiontests.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/discovery/hostsearch.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

QString webContentsLanguagePart()
{
    // Hyphenated for use as a path segment: "zh_Hans" becomes "zh-Hans".
    return currentLanguage().replace(QLatin1Char('_'), QLatin1Char('-'));
}

std::optional<QString> webContentsProxyHost()
{
    const auto api = ApiClient::shared();
    if (!api)
        return std::nullopt;
    // In this mode the host comes from the host search, not from the client's current host.
    if (api->apiMode() == QLatin1String("crv"))
        return HostSearch::shared().fastestHttpHost();
    if (api->currentHost().isEmpty())
        return std::nullopt;
    return api->currentHost();
}

// "scheme://host/" of "official_web_domain" (https when it names no scheme); none when it
// holds no host.
std::optional<QString> webContentsOfficialBase()
{
    const QString setting =
        RemoteConfig::shared().value(QStringLiteral("official_web_domain")).trimmed();
    if (setting.isEmpty())
        return std::nullopt;
    // The scheme is added before parsing because QUrl reads a bare host name as a path, which
    // would leave host() empty.
    const QString text =
        setting.contains(QLatin1String("://")) ? setting : QStringLiteral("https://") + setting;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // Rebuilt from scheme, host and port alone, so a path, query or user name in the setting is
    // dropped. The closing slash is a rule that the link rewriting relies on.
    QString base = (url.scheme().isEmpty() ? QStringLiteral("https") : url.scheme()) +
                   QStringLiteral("://") + url.host();
    // port() is -1 when the address names none.
    if (url.port() >= 0)
        base += QLatin1Char(':') + QString::number(url.port());
    return base + QLatin1Char('/');
}

// The prefixes that replace the start of a link: relative and internal for href attributes and
// plain values, proxy and proxyLanguage for src attributes. Each ends in a slash, so the link's
// own leading slash is dropped with the part replaced.
struct WebContentsBases {
    QString relative;
    QString internal;
    QString proxy;
    QString proxyLanguage;
};

std::optional<WebContentsBases> webContentsBases(bool mayUseOfficialBase)
{
    const std::optional<QString> proxyHost = webContentsProxyHost();
    std::optional<QString> official = webContentsOfficialBase();
    // The official site is given up only when a proxy host can take its place; without one it is
    // used even if the caller would rather not.
    if (!mayUseOfficialBase && proxyHost)
        official.reset();
    // Neither a host nor a site to point at: links stay as they are.
    if (!proxyHost && !official)
        return std::nullopt;
    const QString language = webContentsLanguagePart();
    WebContentsBases bases;
    // At least one of the two is set here. With a host and no official site, all four prefixes
    // lead to the proxy; with an official site and no host, all four lead to that site.
    bases.proxy = proxyHost ? *proxyHost + QStringLiteral("/proxy/web-content/") : *official;
    bases.proxyLanguage = bases.proxy + language + QLatin1Char('/');
    bases.relative = official ? *official : bases.proxy;
    bases.internal = official ? QString(*official).replace(QLatin1String("{{lang}}"), language)
                              : bases.proxyLanguage;
    return bases;
}

// A protocol-relative address ("//host/…") names its own host and is left alone.
bool webContentsIsRootRelative(QStringView value)
{
    return value.startsWith(QLatin1Char('/')) && !value.startsWith(QLatin1String("//"));
}

QString webContentsRewriteHtml(const QString &html, const WebContentsBases &bases)
{
    // The lookbehind wants white space before the name, so "data-href" is not matched. The second
    // group holds only the part to replace, "internal:" or a single slash; a slash followed by
    // another is refused.
    static const QRegularExpression attribute(
        QStringLiteral(R"((?<=\s)(href|src)="(internal:|/(?!/)))"));
    QString out;
    out.reserve(html.size() + 64);
    qsizetype last = 0;
    auto it = attribute.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies everything from the end of the last match up to the replaced part, including the
        // attribute name and the opening quote.
        out += QStringView(html).mid(last, m.capturedStart(2) - last);
        const bool isHref = m.capturedView(1) == QLatin1String("href");
        const bool isInternal = m.capturedView(2) == QLatin1String("internal:");
        // An href prefers the official site, while a src goes to the proxy whenever there is a
        // host. For href="/help" the slash gives way to bases.relative and "help" is copied with
        // the next piece.
        if (isHref)
            out += isInternal ? bases.internal : bases.relative;
        else
            out += isInternal ? bases.proxyLanguage : bases.proxy;
        last = m.capturedEnd(2);
    }
    // The rest after the last match, or the whole text when nothing matched.
    out += QStringView(html).mid(last);
    return out;
}

} // namespace

QCoro::Task<std::vector<ContentRecord>> fetchWebContents(QString type, QString language,
                                                         WebContentsFetchOptions options)
{
    // Keeps the shared client alive across the wait. A client passed in options.api is not held
    // here, so the caller must keep it alive until the task ends.
    std::shared_ptr<ApiClient> owner;
    ApiClient *api = options.api;
    if (!api) {
        owner = ApiClient::shared();
        api = owner.get();
    }
    if (!api)
        throw ApiException(Json{{"message", "No API client"}});

    const QString sentLanguage = options.hyphenateLanguage
                                     ? QString(language).replace(QLatin1Char('_'), QLatin1Char('-'))
                                     : language;
    ApiRequestOptions request;
    request.params = Json{{"content_type", type.toStdString()},
                          {"content_language", sentLanguage.toStdString()}};
    request.mode = QStringLiteral("post");
    request.timeout = options.timeout;
    const QString path = QString::fromLatin1(kWebContentsPath);
    const Json reply = co_await api->apiRequest(path, std::move(request));

    const auto error = reply.is_object() ? reply.find("error") : reply.end();
    // The presence of an "error" member decides, not the HTTP status; a reply that is no object
    // also goes to webContentRecordsOf.
    if (!reply.is_object() || error == reply.end())
        co_return webContentRecordsOf(reply, api->apiMode() == QLatin1String("crv"));

    const bool hyphenated = sentLanguage != language;
    // The types are tested before get(), which would throw a JSON type error on a code that is not
    // a number. A code sent as the text "404" therefore counts as an ordinary error.
    const bool notFound = error->is_object() && error->contains("code") &&
                          (*error)["code"].is_number_integer() &&
                          (*error)["code"].get<long long>() == 404;
    // Happens at most once: the repeat sends the language unchanged, so hyphenated is false there.
    // "zh_hans" is sent as "zh-hans" and then as "zh_hans", while "en" has no underscore and is
    // never repeated.
    if (hyphenated && notFound) {
        WebContentsFetchOptions raw;
        raw.hyphenateLanguage = false;
        raw.api = api;
        std::vector<ContentRecord> records =
            co_await fetchWebContents(std::move(type), std::move(language), raw);
        co_return records;
    }
    throw ApiException(*error);
}

QCoro::Task<std::vector<Json>> fetchThrottledWebContents(QString throttleKey, QString type,
                                                         QString language,
                                                         WebContentsFetchOptions options)
{
    ApiClient *client = options.api;
    client->setFetchInProgress(throttleKey, true);
    std::vector<ContentRecord> records;
    try {
        QCoro::Task<std::vector<ContentRecord>> fetching =
            fetchWebContents(std::move(type), language, options);
        records = co_await std::move(fetching);
    } catch (...) {
        // The mark must be cleared on every way out, or the key would look busy for good. As the
        // exception goes on from here, a failed fetch is never marked as fetched.
        client->setFetchInProgress(throttleKey, false);
        throw;
    }
    client->setFetchInProgress(throttleKey, false);
    MarkFetchedOptions mark;
    mark.language = language;
    client->markFetched(throttleKey, mark);
    std::vector<Json> data;
    data.reserve(records.size());
    for (ContentRecord &record : records)
        data.push_back(std::move(record.data));
    co_return data;
}

bool passesVersionRange(const ContentRecord &record)
{
    return !isOutsideVersionRange(record.text("field_max_version"),
                                  record.text("field_min_version"));
}

bool passesAppKey(const ContentRecord &record)
{
    // Empty items are dropped first, so a field holding only "|" restricts nothing, just like an
    // empty one.
    QStringList apps =
        record.text("field_apps").toLower().split(QLatin1Char('|'), Qt::SkipEmptyParts);
    return apps.isEmpty() || apps.contains(appKey().toLower());
}

bool isExcludedChannel(const QString &item)
{
    const QString channel = appChannel();
    return item == channel || globMatches(item, channel);
}

bool passesExcludedChannels(const ContentRecord &record)
{
    const QStringList items =
        record.text("field_exclude_channels").toLower().split(QLatin1Char('|'));
    for (const QString &item : items)
        if (isExcludedChannel(item))
            return false;
    return true;
}

bool passesContentFilters(const ContentRecord &record, ContentFilters filters)
{
    // Stops at the first test that refuses the record; a filter that is switched off is not run at
    // all.
    if (filters.versionRange && !passesVersionRange(record))
        return false;
    if (filters.appKey && !passesAppKey(record))
        return false;
    return !filters.excludedChannels || passesExcludedChannels(record);
}

ContentAudience currentContentAudience()
{
    ContentAudience audience;
    const QWidget *context = navigatorKey().currentContext();
    if (!context)
        return audience;
    if (const UserModel *users = toolkit::readModel<UserModel>(context)) {
        audience.isAdmin = userHasRole(*users, QStringLiteral("admin"));
        audience.userType = userTypeOf(*users);
    }
    return audience;
}

QStringList recordAudience(const ContentRecord &record)
{
    QStringList audience;
    const auto it = record.data.is_object() ? record.data.find("field_target") : record.data.end();
    if (record.data.is_object() && it != record.data.end() && it->is_array()) {
        // A loader may have put the set in place of the text.
        for (const Json &item : *it)
            if (item.is_string() && !item.get_ref<const std::string &>().empty())
                audience << QString::fromStdString(item.get<std::string>());
        return audience;
    }
    return record.text("field_target").split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

bool isRecordTargeted(const ContentRecord &record, bool isAdmin, const QString &userType)
{
    // The two admin words can only refuse; they admit nobody by themselves. "admin|free" reaches
    // an administrator of type "free", but "admin" alone does not, because the list must still
    // hold the user's type.
    const QStringList audience = recordAudience(record);
    if (audience.contains(QLatin1String("admin")) && !isAdmin)
        return false;
    if (audience.contains(QLatin1String("admin_exclude")) && isAdmin)
        return false;
    return audience.contains(userType);
}

bool isRecordTargeted(const ContentRecord &record, const ContentAudience &audience)
{
    return isRecordTargeted(record, audience.isAdmin, audience.userType);
}

QString rewriteWebContentLinks(const QString &value, bool isHtmlBody, bool mayUseOfficialBase)
{
    // Made plain before the tests below, which look only at the very start of the text. This
    // happens even when there is no base to point at.
    const QString text = isHtmlBody ? value : htmlToPlainText(value);
    const std::optional<WebContentsBases> bases = webContentsBases(mayUseOfficialBase);
    if (!bases)
        return text;
    if (isHtmlBody)
        return webContentsRewriteHtml(text, *bases);
    QString out = text;
    // "/help" becomes bases->relative followed by "help"; mid(1) drops the slash because the
    // prefix already ends in one.
    if (webContentsIsRootRelative(out))
        out = bases->relative + out.mid(1);
    if (out.startsWith(QLatin1String("internal:")))
        out = bases->internal + out.mid(9);
    return out;
}

std::optional<QString> rewriteWebContentLinks(const Json &value, bool isHtmlBody,
                                              bool mayUseOfficialBase)
{
    if (value.is_null())
        return std::nullopt;
    // Numbers, booleans, arrays and objects are returned as JSON text without any rewriting: 5
    // gives "5".
    if (!value.is_string())
        return QString::fromStdString(value.dump());
    return rewriteWebContentLinks(QString::fromStdString(value.get<std::string>()), isHtmlBody,
                                  mayUseOfficialBase);
}

} // namespace corvalen::app
