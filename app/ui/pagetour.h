#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

class QWidget;

namespace corvalen::app {

class TourOverlay;

// Tour records are fetched again after this long when the service names no change stamp.
inline constexpr std::chrono::hours kToursMaxAge{24};

// Process-wide: language -> page key -> normalised tour records, in reply order. A load
// replaces its language's entry whole.
QHash<QString, QHash<QString, QList<nlohmann::ordered_json>>> &toursByLanguage();

// The loader's steps for one raw "tour" record: a non-empty "nid", the version range, the
// app key and the excluded channels; then the normalised copy ("field_medias",
// "field_app_page" and "field_target" as arrays, the next-step label as plain text,
// "field_extra_config" as an object). None when the record is dropped.
std::optional<nlohmann::ordered_json> normaliseTourRecord(const nlohmann::ordered_json &raw);
// Replaces `language`'s tours by the accepted records, filed under each of their pages.
void fileTourRecords(const QString &language, const std::vector<nlohmann::ordered_json> &records);

// Fetches the "tour" records of `language` (empty: the current one) when due (the
// service's stamp, else kToursMaxAge); for another language it goes on with the current
// one. True when tours of the current language were loaded now. Never raises.
QCoro::Task<bool> loadPageTours(QString language = {},
                                std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Whether the first load of the current language has finished (once per process).
bool toursLoaded();
// Whether a tour is on screen or being set up.
bool tourShowing();

// The stored "tours": page key -> array of the nids already shown there; an unreadable
// value reads as an empty object.
nlohmann::ordered_json readSeenTours();
// The page's records of the current language that are unseen and reach the current user;
// none while the language's records were filtered for another app key (before the tours
// of a brand switched to have been loaded).
QList<nlohmann::ordered_json> toursForPage(const QString &pageKey);

// The tour of one page, built from toursForPage in order.
struct PageTour {
    QString pageKey;
    nlohmann::ordered_json nids = nlohmann::ordered_json::array();
    QStringList medias;                          // one step each
    std::vector<int> configIndexList;            // per step, the record it came from
    std::vector<nlohmann::ordered_json> configs; // per record
    // Every record's fields merged in order (a later record wins), "field_medias" removed.
    nlohmann::ordered_json merged = nlohmann::ordered_json::object();
};

// Groups the page's tour and starts precaching its pictures.
PageTour groupTourSteps(const QString &pageKey);
bool pageHasTour(const QString &pageKey);
// Adds the tour's nids to the page's seen list and stores "tours"; not awaited.
void markToursSeen(const PageTour &tour);

// Shows the page's tour over the root navigator once tours are loaded and its turn has
// come in the navigator's order of overlays: it waits while a dialog, sheet, notice or ad
// is open, and is dropped while another tour shows or once the page is no longer the top
// route. A page closed while waiting is left alone. Returns at once; never fails. Main
// thread only.
void showPageTour(const QWidget *context, const QString &pageName);

// The overlay on screen, or nullptr.
TourOverlay *currentTourOverlay();

// The page names showPageTour was called with, oldest first.
const QStringList &pageTourCalls();
void clearPageTourCallsForTesting();
// Forgets the loaded tours, the loaded mark and the waiting pages.
void resetToursForTesting();

} // namespace corvalen::app
