/*
 * Normalises raw ad records, files them by language and region, and picks the one to show by
 * audience and weighted rotation. fileAdRecords replaces a language's lists; pickAdForRegion reads
 * the current language's list, filters it for the current user and indexes the rest with the
 * region's rotation count. A view has to begin its show after picking and end it when it goes, or
 * the region stays blocked. The stores and counters are process-wide and carry no locks, so use
 * them from one thread.
 */
#include "app/content/state/adselection.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include <QUrl>

#include "app/content/state/imageloader.h"
#include "app/content/state/webcontents.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/navigation.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/json/membertext.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// Both maps are keyed by region name alone, so counts carry over when the language or the ads
// change.
struct AdCounters {
    QHash<QString, int> active;
    QHash<QString, qint64> rotation;
};

AdCounters &adCounters()
{
    static AdCounters counters;
    return counters;
}

int &adPopupsAlive()
{
    static int count = 0;
    return count;
}

QString adJsonText(const Json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// Whole numbers only: JSON integers, integral floats and texts of digits.
std::optional<qint64> adWholeNumber(const Json &value)
{
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d == double(qint64(d)))
            return qint64(d);
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// Missing or unreadable members take the fallback, readable ones are clamped: with fallback 1 and
// minimum 1, "7" gives 7, "0" gives 1 and 2.5 gives 1.
qint64 adBoundedNumber(const Json &record, const char *key, qint64 fallback, qint64 minimum)
{
    const auto it = record.find(key);
    const std::optional<qint64> n = it == record.end() ? std::nullopt : adWholeNumber(*it);
    // The upper bound keeps sums of weights and timer periods far from overflowing.
    return std::clamp(n.value_or(fallback), minimum, qint64(std::numeric_limits<int>::max()));
}

// "|"-separated, empty items kept, duplicates dropped (it is a set), order kept.
Json adTextSet(const Json &record, const char *key)
{
    // "a||a" becomes ["a", ""]. A missing member reads as an empty text, which split turns into
    // one empty item, so the result is never an empty array.
    Json out = Json::array();
    const QStringList items = adJsonText(record, key).split(QLatin1Char('|'));
    QStringList seen;
    for (const QString &item : items) {
        if (seen.contains(item))
            continue;
        seen.append(item);
        out.push_back(item.toStdString());
    }
    return out;
}

// Looks only in arrays, so the record must have been through normaliseAdRecord; the raw "|" text
// matches nothing.
bool adSetHolds(const Json &record, const char *key, const std::string &value)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array())
        return false;
    for (const auto &item : *it)
        if (item.is_string() && item.get_ref<const std::string &>() == value)
            return true;
    return false;
}

struct AdAudience {
    bool admin = false;
    std::string userType = "free";
};

AdAudience currentAdAudience()
{
    const ContentAudience audience = currentContentAudience();
    return {audience.isAdmin, audience.userType.toStdString()};
}

// The admin marks only exclude; the user type must be listed as well. ["admin", "free"] reaches
// administrators of type free, and ["admin"] alone reaches nobody whose type is not "admin".
bool adTargetedFor(const Json &record, const AdAudience &audience)
{
    if (!audience.admin && adSetHolds(record, "field_target", "admin"))
        return false;
    if (audience.admin && adSetHolds(record, "field_target", "admin_exclude"))
        return false;
    return adSetHolds(record, "field_target", audience.userType);
}

// A record's weight in the rotation: its "field_frequency", at least 1.
int adWeightOf(const Json &record)
{
    const auto it = record.find("field_frequency");
    if (it == record.end() || !it->is_number_integer())
        return 1;
    return int(std::clamp<qint64>(it->get<qint64>(), 1, std::numeric_limits<int>::max()));
}

bool isImageAdType(const QString &type)
{
    return type == QLatin1String("image_media") || type == QLatin1String("image");
}

// A rewritten link or text; none stays none.
Json adRewritten(const Json &raw, const char *key, bool htmlBody, bool mayUseOfficialBase)
{
    const auto it = raw.find(key);
    if (it == raw.end())
        return nullptr;
    const std::optional<QString> value = rewriteWebContentLinks(*it, htmlBody, mayUseOfficialBase);
    return value ? Json(value->toStdString()) : Json(nullptr);
}

QCoro::Task<void> precacheAdPicture(QUrl url)
{
    QCoro::Task<bool> fetching = NetworkImageLoader::shared().precache(std::move(url));
    co_await std::move(fetching);
}

} // namespace

QString AdPick::title() const
{
    return record ? adJsonText(*record, "title") : QString();
}

QString AdPick::type() const
{
    return record ? adJsonText(*record, "field_type") : QString();
}

QString AdPick::nid() const
{
    return record ? toolkit::memberText(*record, "nid") : QString();
}

bool AdPick::hasBehavior(const QString &behavior) const
{
    return record && adSetHolds(*record, "field_behavior", behavior.toStdString());
}

QHash<QString, AdRegions> &adsByLanguage()
{
    static QHash<QString, AdRegions> store;
    return store;
}

std::optional<Json> normaliseAdRecord(const Json &raw)
{
    if (!raw.is_object())
        return std::nullopt;
    const QString type = adJsonText(raw, "field_type");
    const bool adNetwork = type == QLatin1String("admob");
    if (!isImageAdType(type) && type != QLatin1String("text") && !adNetwork)
        return std::nullopt;
    if (!passesContentFilters(ContentRecord{raw}))
        return std::nullopt;
    // Ad-network ads do not exist in this system.
    if (adNetwork)
        return std::nullopt;
    // The reads below come from raw and the writes go to the copy, so no step sees another's
    // result, and members not named here pass through unchanged.
    Json record = raw;
    // The setting is a JSON text that may carry HTML, so it is made plain before parsing.
    const QString extra = !raw.contains("field_extra_config")
                              ? QStringLiteral("{}")
                              : htmlToPlainText(ContentRecord{raw}.text("field_extra_config"));
    auto parsed = toolkit::parseBoundedJson(extra.toStdString());
    // A broken setting leaves the ad without extra settings.
    record["field_extra_config"] =
        parsed && parsed.value->is_object() ? std::move(*parsed.value) : Json::object();
    record["title"] = htmlToPlainText(ContentRecord{raw}.text("title")).toStdString();
    for (const auto &[key, htmlBody, official] :
         {std::tuple{"body", true, true}, std::tuple{"field_remote_media", false, false},
          std::tuple{"field_link", false, true}}) {
        if (raw.contains(key))
            record[key] = adRewritten(raw, key, htmlBody, official);
    }
    record["field_region"] = adTextSet(raw, "field_region");
    record["field_target"] = adTextSet(raw, "field_target");
    record["field_behavior"] = adTextSet(raw, "field_behavior");
    record["field_frequency"] = adBoundedNumber(raw, "field_frequency", 1, 1);
    record["field_display_time"] = adBoundedNumber(raw, "field_display_time", 0, 0);
    record["field_auto_dismiss_time"] = adBoundedNumber(raw, "field_auto_dismiss_time", 0, 0);
    return record;
}

AdFilings &adFilings()
{
    static AdFilings filings;
    return filings;
}

AdRecordPtr adRecordIn(const QString &language, const QString &region, const QString &nid)
{
    const auto regions = adsByLanguage().constFind(language);
    // An empty id is refused at once, or it would match the first record that has none.
    if (regions == adsByLanguage().constEnd() || nid.isEmpty())
        return nullptr;
    // The audience is not checked here, unlike in adsForRegion. With duplicate ids the record
    // filed first wins.
    for (const AdRecordPtr &record : regions->lists.value(region))
        if (AdPick{region, record}.nid() == nid)
            return record;
    return nullptr;
}

void fileAdRecords(const QString &language, const std::vector<Json> &records)
{
    AdRegions &regions = adsByLanguage()[language];
    // Emptied first, so an empty or wholly rejected batch leaves the language with no ads instead
    // of its old ones.
    regions = AdRegions{};
    for (const Json &raw : records) {
        std::optional<Json> normalised = normaliseAdRecord(raw);
        if (!normalised)
            continue;
        auto shared = std::make_shared<Json>(std::move(*normalised));
        for (const auto &region : (*shared)["field_region"]) {
            const QString name = QString::fromStdString(region.get<std::string>());
            if (!regions.lists.contains(name))
                regions.order.append(name);
            regions.lists[name].append(shared);
        }
    }
    // Emitted after the whole batch, also when nothing was accepted, so receivers can read the
    // finished lists.
    Q_EMIT adFilings().filed(language);
}

bool isAdTargeted(const Json &record, bool admin, const QString &userType)
{
    return adTargetedFor(record, AdAudience{admin, userType.toStdString()});
}

QList<AdRecordPtr> adsForRegion(const QString &region)
{
    const auto language = adsByLanguage().constFind(currentLanguage());
    if (language == adsByLanguage().constEnd())
        return {};
    const auto list = language->lists.constFind(region);
    if (list == language->lists.constEnd())
        return {};
    const AdAudience audience = currentAdAudience();
    QList<AdRecordPtr> out;
    out.reserve(list->size());
    // Filed order is kept, because rotateAdWeights works with positions: a changed candidate list
    // can change which ad the same count selects.
    for (const AdRecordPtr &record : *list)
        if (adTargetedFor(*record, audience))
            out.append(record);
    return out;
}

// Call it after pickAdForRegion: it marks the region as showing, which blocks unforced picks, and
// moves the rotation on by one, which is not undone when the show ends.
void beginRegionShow(const QString &region)
{
    ++adCounters().active[region];
    ++adCounters().rotation[region];
}

// Each call must match one earlier beginRegionShow. Looking up instead of indexing keeps a region
// that never showed out of the map.
void endRegionShow(const QString &region)
{
    const auto it = adCounters().active.find(region);
    if (it != adCounters().active.end())
        --*it;
}

bool isRegionShowing(const QString &region)
{
    return adCounters().active.value(region) > 0;
}

int activeRegionShows(const QString &region)
{
    return adCounters().active.value(region);
}

int regionRotation(const QString &region)
{
    return int(adCounters().rotation.value(region));
}

// Lays the weights end to end and finds the slot the count falls in, wrapping at the total.
// Weights {2, 1} have total 3: count 0 gives {0, 0}, count 1 is the last turn of the first ad and
// gives {0, 1}, count 2 gives {1, 0}, and count 3 starts over. Empty weights give {-1, -1}.
AdRotationStep rotateAdWeights(const std::vector<int> &weights, qint64 count)
{
    qint64 total = 0;
    for (int w : weights)
        total += std::max(w, 1);
    if (weights.empty())
        return {};
    const qint64 r = count < total ? std::max<qint64>(count, 0) : count % total;
    qint64 running = 0;
    const int n = int(weights.size());
    for (int i = 0; i < n; ++i) {
        running += std::max(weights[size_t(i)], 1);
        // r + 1 == running marks the last turn of this ad, the only case in which the next show
        // needs another picture, wrapping to index 0 after the last ad.
        if (running > r)
            return {i, r + 1 == running ? (i + 1) % n : i};
    }
    return {n - 1, 0};
}

// Picking changes no counter, so repeated picks return the same ad until beginRegionShow runs,
// provided the candidates stay the same. A forced pick while the region shows already uses the
// advanced count.
std::optional<AdPick> pickAdForRegion(const QString &region, bool force)
{
    if (!force && isRegionShowing(region))
        return std::nullopt;
    // The record as it is now, at every pick: a record filed under several regions is one
    // object, and what changes through one region holds in the others.
    const QList<AdRecordPtr> candidates = adsForRegion(region);
    // Also keeps rotateAdWeights from answering -1, which would be used as an index below.
    if (candidates.isEmpty())
        return std::nullopt;
    std::vector<int> weights;
    weights.reserve(std::size_t(candidates.size()));
    for (const AdRecordPtr &record : candidates)
        weights.push_back(adWeightOf(*record));
    const AdRotationStep step = rotateAdWeights(weights, adCounters().rotation.value(region));
    const AdRecordPtr &chosen = candidates[step.chosen];
    precacheContentImage(chosen);
    if (step.next != step.chosen)
        precacheContentImage(candidates[step.next]);
    return AdPick{region, chosen};
}

void precacheContentImage(const AdRecordPtr &record)
{
    // The kind is read afresh, since an image ad may have been turned into text after filing.
    if (!record || !isImageAdType(adJsonText(*record, "field_type")))
        return;
    const QString address = adJsonText(*record, "field_remote_media");
    if (address.isEmpty() || !navigatorKey().currentContext())
        return;
    toolkit::spawn(precacheAdPicture(QUrl(address)));
}

int openAdPopupCount()
{
    return adPopupsAlive();
}

// Every increase needs a matching decrease, or openAdPopupCount goes on reporting a view that is
// gone.
void addOpenAdPopup(int delta)
{
    adPopupsAlive() += delta;
}

bool adCacheEmpty()
{
    return true;
}

void resetAdsForTesting()
{
    adsByLanguage().clear();
    adCounters() = AdCounters{};
    adPopupsAlive() = 0;
}

} // namespace corvalen::app
