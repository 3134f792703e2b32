#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "app/content/state/htmlcheck.h"
#include "app/content/state/htmlprepass.h"

namespace corvalen::app {

class ApiClient;

// One record of the web-contents endpoint: a JSON object as received ("nid", "title",
// "body" and "field_*" keys; list values are one "|"-separated text). Loaders copy what
// they accept and put normalised values in place of some keys.
struct ContentRecord {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();

    bool has(const char *key) const;
    // A member as text: strings as they are, numbers and booleans in their JSON form, the
    // empty text for a missing or null member and for arrays and objects.
    QString text(const char *key) const;
};

// The content types the service knows, as sent in "content_type".
inline constexpr auto kContentTypeAds = "ads";
inline constexpr auto kContentTypeTour = "tour";
inline constexpr auto kContentTypeFaq = "faq";
inline constexpr auto kContentTypeTopSites = "top-sites";

inline constexpr auto kWebContentsPath = "/api/v3/web-contents";

struct WebContentsFetchOptions {
    std::optional<std::chrono::milliseconds> timeout{};
    // Send "zh_hans" as "zh-hans"; a 404 then repeats the request once with the raw text.
    bool hyphenateLanguage = true;
    // nullptr: ApiClient::shared().
    ApiClient *api = nullptr;
};

// Posts {"content_type", "content_language"} to the web-contents endpoint and answers the
// records in reply order. A reply of any unexpected shape gives no records; an error reply
// that is not retried raises ApiException. Main thread only.
QCoro::Task<std::vector<ContentRecord>> fetchWebContents(QString type, QString language,
                                                         WebContentsFetchOptions options = {});

// A content loader's fetch under its throttle key (`api` must be set): marked in progress
// while it runs and fetched for `language` once it succeeded. Answers the records' data;
// throws what fetchWebContents throws.
QCoro::Task<std::vector<nlohmann::ordered_json>>
fetchThrottledWebContents(QString throttleKey, QString type, QString language,
                          WebContentsFetchOptions options);

// The records of a successful reply (no "error" member). `customProtocol`: the reply came
// over the "crv" transport, where a bare array is never handed over as text.
std::vector<ContentRecord> webContentRecordsOf(const nlohmann::ordered_json &reply,
                                               bool customProtocol);

// Filters every loader applies; each answers whether the record may stay.
// "field_min_version"/"field_max_version" against the app's version.
bool passesVersionRange(const ContentRecord &record);
// "field_apps": empty (after dropping empty items) or holding appKey(), case-insensitively.
bool passesAppKey(const ContentRecord &record);
// Whether one lower-cased item of "field_exclude_channels" names the app's channel,
// exactly or as a glob.
bool isExcludedChannel(const QString &item);
// No item of "field_exclude_channels" is an excluded channel.
bool passesExcludedChannels(const ContentRecord &record);

struct ContentFilters {
    bool versionRange = true;
    bool appKey = true;
    bool excludedChannels = true;
};
// The chosen filters in the loaders' order.
bool passesContentFilters(const ContentRecord &record, ContentFilters filters = {});

// The user's side of the audience test.
struct ContentAudience {
    bool isAdmin = false;
    QString userType = QStringLiteral("free");
};
// From the UserModel of the root navigator's current context; without one: no
// administrator, type "free".
ContentAudience currentContentAudience();

// The "|"-separated audience of "field_target" (empty items dropped).
QStringList recordAudience(const ContentRecord &record);
// "admin" needs an administrator, "admin_exclude" refuses one; otherwise the audience must
// hold the user's type (an empty audience reaches nobody).
bool isRecordTargeted(const ContentRecord &record, bool isAdmin, const QString &userType);
bool isRecordTargeted(const ContentRecord &record, const ContentAudience &audience);

// Points "/" and "internal:" links of server content at the web-content proxy or the
// official web site. A null value stays none; other non-texts become their JSON text.
// Without `isHtmlBody` the value is first made plain text and only its start is rewritten.
std::optional<QString> rewriteWebContentLinks(const nlohmann::ordered_json &value,
                                              bool isHtmlBody = false,
                                              bool mayUseOfficialBase = true);
QString rewriteWebContentLinks(const QString &value, bool isHtmlBody = false,
                               bool mayUseOfficialBase = true);

} // namespace corvalen::app
