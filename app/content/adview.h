#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// One ad to show in a region: its id and its record as the service sent it.
struct AdRecord {
    QString id;
    nlohmann::ordered_json data = nlohmann::ordered_json::object();

    // The record's "field_behavior" names "anchor": it lies over the page's bottom edge.
    bool anchored() const;
};

// Where the ads come from. The content feature installs its own; until then no region
// shows and nothing is loaded. Main thread only.
struct AdSource {
    std::function<std::optional<AdRecord>(const QString &region)> pick{};
    std::function<bool(const QString &region)> showing{};
    std::function<bool()> cacheEmpty{};
};
void setAdSource(AdSource source);

// The ad to show in `region` now, or none.
std::optional<AdRecord> pickAdForRegion(const QString &region);
// Whether `region` is active for display.
bool isRegionShowing(const QString &region);
// Whether no ad unit has been loaded yet.
bool adCacheEmpty();

// The view of one ad record: its "title" (or its id) as a banner. `onRebuild` asks the
// page that shows it to rebuild.
class AdView final : public QWidget {
    Q_OBJECT
public:
    AdView(AdRecord record, std::function<void()> onRebuild, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AdView)

    const AdRecord &record() const { return m_record; }
    // Called by the ad itself when its page should rebuild.
    void requestRebuild();

private:
    AdRecord m_record;
    std::function<void()> m_onRebuild;
};

} // namespace corvalen::app
