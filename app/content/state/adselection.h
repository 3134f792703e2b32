#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// One normalised ad record. A record filed under several regions is one shared object:
// a change made through one region (an image ad turned text) shows in every other.
using AdRecordPtr = std::shared_ptr<nlohmann::ordered_json>;

// What to show in a region now: the region's name and one of its records.
struct AdPick {
    QString region;
    AdRecordPtr record;

    QString title() const;
    QString type() const;
    QString nid() const;
    bool hasBehavior(const QString &behavior) const;
    // The record's behaviours name "anchor": its banner lies over the page's bottom edge.
    bool anchored() const { return hasBehavior(QStringLiteral("anchor")); }
};

// The ads of one language: region name -> records in the order they were filed.
struct AdRegions {
    QStringList order;
    QHash<QString, QList<AdRecordPtr>> lists;
};

// Process-wide: language -> its regions. Replaced per language at each successful load.
QHash<QString, AdRegions> &adsByLanguage();

// Tells, after each filing, which language's ads were replaced (main thread).
class AdFilings final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_DISABLE_COPY_MOVE(AdFilings)
Q_SIGNALS:
    void filed(const QString &language);
};
AdFilings &adFilings();

// The record of `language` filed under `region` with the id `nid`; none when that
// language has no such ad there.
AdRecordPtr adRecordIn(const QString &language, const QString &region, const QString &nid);

// The loader's steps for one raw record, in order: the kind ("image_media", "image",
// "text"; "admob" and every other kind are dropped), the version range, the app key and
// the excluded channels; then the normalised copy. None when the record is dropped.
std::optional<nlohmann::ordered_json> normaliseAdRecord(const nlohmann::ordered_json &raw);
// Replaces `language`'s ads by the accepted records of `records`, filed under each of
// their regions.
void fileAdRecords(const QString &language, const std::vector<nlohmann::ordered_json> &records);

// "admin" needs an administrator, "admin_exclude" refuses one, and the audience must
// name the user type; an empty audience reaches no one.
bool isAdTargeted(const nlohmann::ordered_json &record, bool admin, const QString &userType);
// The records of the current language filed under `region` that reach the current user
// (a user of type "free" and no administrator while no screen is shown).
QList<AdRecordPtr> adsForRegion(const QString &region);

// Per-region counters: views showing the region now, and shows begun since start.
void beginRegionShow(const QString &region);
void endRegionShow(const QString &region);
bool isRegionShowing(const QString &region);
int activeRegionShows(const QString &region);
int regionRotation(const QString &region);

// The weighted rotation over `weights` (each at least 1) at rotation count `count`: the
// index to show and the index whose picture the next show needs.
struct AdRotationStep {
    int chosen = -1;
    int next = -1;
};
AdRotationStep rotateAdWeights(const std::vector<int> &weights, qint64 count);

// The ad to show in `region` now: none while the region is showing (unless forced) or
// when no record reaches the user. Starts fetching the chosen picture, and the next one's
// when the next show moves on.
std::optional<AdPick> pickAdForRegion(const QString &region, bool force = false);

// Fetches an image ad's picture into the shared image cache in the background, while a
// screen is shown; failures are ignored.
void precacheContentImage(const AdRecordPtr &record);

// Ad popup views alive now; no page tour starts while one is.
int openAdPopupCount();
void addOpenAdPopup(int delta);

// Whether no ad-network unit is loaded. No ad-network ads exist in this system, so always.
bool adCacheEmpty();

// Empties the stores and the counters; the process never does.
void resetAdsForTesting();

} // namespace corvalen::app
