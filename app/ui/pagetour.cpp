/*
 * Fetches tours, files them by language and page, and runs a page's unseen ones as an overlay.
 * loadPageTours() fills the store and wakes the pages waiting for the first load; showPageTour()
 * starts runPageTour(), which waits for that load and for its turn among the overlays, gathers the
 * page's records with groupTourSteps(), shows them and waits for the end. A tour that was finished
 * or skipped is written to the seen list, which keeps toursForPage() from giving it again. The one
 * TourState is shared by all of this without a lock, so it belongs to one thread.
 */
#include "app/ui/pagetour.h"

#include <utility>

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "app/content/state/adselection.h"
#include "app/content/state/imageloader.h"
#include "app/content/state/webcontents.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/navigation.h"
#include "app/service/apiclient.h"
#include "app/ui/gotoroute.h"
#include "app/ui/largescreen.h"
#include "app/ui/routenames.h"
#include "app/ui/touroverlay.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/router.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

const QString kTourThrottleKey = QStringLiteral("tour");
const QString kSeenToursKey = QStringLiteral("tours");

struct TourState {
    bool loaded = false;
    bool showing = false;
    // Language -> the app key its records were filtered for: after a brand switch the
    // previous brand's tours are not this brand's, and count as none until they are loaded
    // again.
    QHash<QString, QString> filedFor;
    // Pages waiting for the first load, in the order they asked.
    std::vector<toolkit::Completer<bool>> waiters;
    QPointer<TourOverlay> overlay;
    QStringList calls;
};

TourState &tourState()
{
    static TourState state;
    return state;
}

QString tourText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null() || value.is_array() || value.is_object())
        return {};
    return QString::fromStdString(value.dump());
}

QString tourMember(const Json &record, const char *key)
{
    const auto it = record.find(key);
    return it == record.end() ? QString() : tourText(*it);
}

Json tourSplitSet(const QString &text)
{
    Json out = Json::array();
    // Keeps the first place of an item and drops empty and repeated ones: "home|news||home" gives
    // ["home", "news"].
    for (const QString &part : text.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const std::string item = part.toStdString();
        if (std::find(out.begin(), out.end(), item) == out.end())
            out.push_back(item);
    }
    return out;
}

bool tourContextMounted(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (const auto *page = qobject_cast<const toolkit::Page *>(w))
            return page->mounted();
    // A context outside any page has no page that could leave, so it counts as mounted.
    return true;
}

const toolkit::Page *tourPageOf(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (const auto *page = qobject_cast<const toolkit::Page *>(w))
            return page;
    return nullptr;
}

QString tourPathOf(const QString &location)
{
    // Just the path counts, so two locations that differ in their query are the same page.
    return toolkit::normalisedPath(QUrl(location).path());
}

void precacheTourPictures(const QStringList &medias)
{
    const QWidget *context = navigatorKey().currentContext();
    if (!context || !tourContextMounted(context))
        return;
    for (const QString &media : medias)
        if (!media.isEmpty())
            toolkit::spawn(NetworkImageLoader::shared().precache(QUrl(media)));
}

void completeToursLoaded()
{
    TourState &s = tourState();
    if (s.loaded)
        return;
    // The flag is set and the list emptied before any waiter is completed, so code that runs on
    // completion finds the finished state.
    s.loaded = true;
    auto waiters = std::move(s.waiters);
    s.waiters.clear();
    for (auto &w : waiters)
        w.complete(true);
}

// Waits for the first load; false when the asking page left (or the process quits) first.
QCoro::Task<bool> waitForToursLoaded(QPointer<const toolkit::Page> page, bool hadPage)
{
    if (tourState().loaded)
        co_return true;
    // One completer has three ways to end: the load completes it with true, the page's removal or
    // the pending work with false.
    toolkit::Completer<bool> go;
    tourState().waiters.push_back(go);
    QMetaObject::Connection gone;
    if (page)
        gone = QObject::connect(page.data(), &toolkit::Page::removedFromTree, page.data(),
                                [go]() mutable { go.complete(false); });
    toolkit::PendingWork work([go]() mutable { go.complete(false); });
    const bool loaded = co_await go;
    QObject::disconnect(gone);
    // The page is looked at again, since it may have gone before the connection to it was made or
    // before this resumed. hadPage keeps a caller that never had a page from being taken for one
    // whose page is gone.
    if (!loaded || (hadPage && (!page || !page->mounted())))
        co_return false;
    co_return true;
}

bool tourPageOnTop(const QString &pageKey)
{
    const QWidget *context = navigatorKey().currentContext();
    // No context gives nothing to compare with, and the page then counts as on top; an unmounted
    // context, no router or an unknown page name count as not.
    if (!context)
        return true;
    if (!tourContextMounted(context))
        return false;
    const toolkit::Router *router = toolkit::Router::of(context);
    const std::optional<QString> location = namedLocation(pageKey);
    if (!router || !location)
        return false;
    return tourPathOf(*location) == tourPathOf(router->location());
}

TourOverlayOptions tourOverlayOptions(const PageTour &tour)
{
    TourOverlayOptions o;
    // The background of the whole overlay comes from the first record's config, even when later
    // steps have their own.
    const Json first = tour.configs.empty() ? Json::object() : tour.configs.front();
    o.color = tourBackgroundColor(first);
    o.opacity = tourBackgroundOpacity(first);
    o.largeScreen = isLargeScreen();
    o.nextStepLabel = tourMember(tour.merged, "field_next_step_label");
    const QString nextPage = tourMember(tour.merged, "field_next_step_page");
    // A next page counts just when it is another page with tours left to show; pageHasTour() also
    // starts loading its pictures.
    o.hasNextPage = !nextPage.isEmpty() && nextPage != tour.pageKey && pageHasTour(nextPage);
    for (int n = 0; n < tour.medias.size(); ++n) {
        // configIndexList tells which record a picture came from: a first record with two pictures
        // and a second with one give 0, 0, 1, so the third picture takes configs[1].
        int k = n < int(tour.configIndexList.size()) ? tour.configIndexList[size_t(n)] : 0;
        TourStep step;
        step.picture = QUrl(tour.medias[n]);
        if (!tour.configs.empty()) {
            k = std::clamp(k, 0, int(tour.configs.size()) - 1);
            step.config = tour.configs[size_t(k)];
        }
        o.steps.push_back(std::move(step));
    }
    return o;
}

enum class TourEnd { Gone, Finished, Skipped };

QCoro::Task<void> runPageTour(QString pageKey, QPointer<const toolkit::Page> page, bool hadPage)
{
    TourState &s = tourState();
    const bool ready = co_await waitForToursLoaded(page, hadPage);
    // Fetched after the wait and held weakly, since a suspended run must not count on the
    // navigator still being there.
    QPointer<toolkit::Navigator> navigator = navigatorKey().navigator();
    if (!ready || s.showing || !navigator)
        co_return;
    // Never under a dialog, sheet, notice or ad: the tour waits for them to close, and is
    // weighed after the navigation that opened the page has settled.
    auto stillDue = [pageKey, page, hadPage]() {
        return (!hadPage || (page && page->mounted())) && !tourState().showing &&
               tourPageOnTop(pageKey);
    };
    QCoro::Task<bool> waiting = navigator->waitForOverlayTurn(toolkit::OverlayKind::Tour, stillDue);
    const bool turn = co_await std::move(waiting);
    // Asked again after the wait: of several runs that were waiting, the first to set `showing`
    // makes stillDue() false for the rest.
    if (!turn || !navigator || !stillDue() || openAdPopupCount() > 0)
        co_return;
    s.showing = true;
    const PageTour tour = groupTourSteps(pageKey);
    if (tour.medias.isEmpty()) {
        s.showing = false;
        co_return;
    }
    TourOverlayOptions options = tourOverlayOptions(tour);
    // Copied out because `options` is moved into the overlay just below.
    const bool hasNextPage = options.hasNextPage;
    auto *overlay = new TourOverlay(std::move(options));
    toolkit::OverlayEntry *entry = navigator->insertOverlay(overlay, toolkit::OverlayKind::Tour);
    s.overlay = overlay;

    // The overlay reports Finished or Skipped; the removal of its entry by others, or the process
    // quitting, gives Gone.
    toolkit::Completer<TourEnd> ended;
    QObject::connect(overlay, &TourOverlay::finished, overlay,
                     [ended]() mutable { ended.complete(TourEnd::Finished); });
    QObject::connect(overlay, &TourOverlay::skipped, overlay,
                     [ended]() mutable { ended.complete(TourEnd::Skipped); });
    QObject::connect(entry, &toolkit::OverlayEntry::removed, entry,
                     [ended]() mutable { ended.complete(TourEnd::Gone); });
    toolkit::PendingWork work([ended]() mutable { ended.complete(TourEnd::Gone); });
    // A show that did not come up releases the flag on the next turn.
    QPointer<TourOverlay> shown(overlay);
    QTimer::singleShot(0, overlay,
                       [shown]() { tourState().showing = shown && shown->isVisible(); });
    overlay->show();
    overlay->raise();

    const TourEnd end = co_await ended;
    s.showing = false;
    // A tour taken away this way is not marked as seen, so it is due again the next time its page
    // asks.
    if (end == TourEnd::Gone)
        co_return;
    markToursSeen(tour);
    if (QPointer<toolkit::OverlayEntry> guard(entry); guard && guard->isInserted())
        guard->remove();
    if (end == TourEnd::Finished && hasNextPage) {
        GoToRouteOptions go;
        go.go = true;
        goToRoute(navigatorKey().currentContext(), tourMember(tour.merged, "field_next_step_page"),
                  {}, go);
    }
}

} // namespace

QHash<QString, QHash<QString, QList<nlohmann::ordered_json>>> &toursByLanguage()
{
    static QHash<QString, QHash<QString, QList<Json>>> store;
    return store;
}

std::optional<nlohmann::ordered_json> normaliseTourRecord(const nlohmann::ordered_json &raw)
{
    if (!raw.is_object())
        return std::nullopt;
    ContentRecord record{raw};
    // A record without a nid is refused, since the seen list could not remember it.
    if (record.text("nid").isEmpty() || !passesContentFilters(record))
        return std::nullopt;
    Json out = raw;
    Json medias = Json::array();
    for (const QString &part : record.text("field_medias").split(QLatin1Char('|'))) {
        const QString media = rewriteWebContentLinks(part, false, false);
        // Duplicates are looked for after the rewriting, so two spellings that end as one link
        // give one picture.
        if (!media.isEmpty() &&
            std::find(medias.begin(), medias.end(), media.toStdString()) == medias.end())
            medias.push_back(media.toStdString());
    }
    out["field_medias"] = std::move(medias);
    out["field_app_page"] = tourSplitSet(record.text("field_app_page"));
    out["field_target"] = tourSplitSet(record.text("field_target"));
    out["field_next_step_label"] =
        htmlToPlainText(record.text("field_next_step_label")).toStdString();
    QString extra = record.has("field_extra_config")
                        ? htmlToPlainText(record.text("field_extra_config"))
                        : QStringLiteral("{}");
    const QByteArray extraBytes = extra.toUtf8();
    auto config = toolkit::parseBoundedJson(
        std::string_view(extraBytes.constData(), size_t(extraBytes.size())));
    // A missing, unreadable or non-object config ends as an empty object, so later steps can read
    // it without checking its type.
    out["field_extra_config"] =
        config.value && config.value->is_object() ? *config.value : Json::object();
    return out;
}

void fileTourRecords(const QString &language, const std::vector<nlohmann::ordered_json> &records)
{
    QHash<QString, QList<Json>> pages;
    for (const Json &raw : records) {
        const std::optional<Json> tour = normaliseTourRecord(raw);
        if (!tour)
            continue;
        // A record is copied to each page it names, so one for "home|news" is filed twice.
        for (const Json &page : (*tour)["field_app_page"])
            pages[QString::fromStdString(page.get<std::string>())].append(*tour);
    }
    // insert() replaces the language's earlier pages as a whole; tours that are no longer sent are
    // dropped with them.
    toursByLanguage().insert(language, std::move(pages));
    tourState().filedFor.insert(language, appKey());
}

QCoro::Task<bool> loadPageTours(QString language, std::optional<std::chrono::milliseconds> timeout)
{
    const std::shared_ptr<ApiClient> client = ApiClient::shared();
    // The early returns here and below leave the waiting pages as they are: just a load that gets
    // to its end calls completeToursLoaded().
    if (!client)
        co_return false;
    if (language.isEmpty())
        language = currentLanguage();
    FetchDueOptions due;
    due.language = language;
    due.maxAge = kToursMaxAge;
    due.notDueWithoutStamp = false;
    if (!client->isFetchDue(kTourThrottleKey, due))
        co_return false;
    std::vector<Json> raw;
    bool failed = false;
    try {
        WebContentsFetchOptions options;
        options.timeout = timeout;
        options.api = client.get();
        const QString type = QString::fromLatin1(kContentTypeTour);
        raw = co_await fetchThrottledWebContents(kTourThrottleKey, type, language, options);
    } catch (...) {
        failed = true;
    }
    if (failed)
        co_return false;
    fileTourRecords(language, raw);

    const QString current = currentLanguage();
    // The language may have changed during the fetch. What came is kept under its own language,
    // and the answer is then that of a load for the new one.
    if (language != current)
        co_return co_await loadPageTours(current, timeout);
    // Called for its side effect: grouping a page's tours starts the loading of their pictures.
    for (const QString &page : toursByLanguage().value(current).keys())
        groupTourSteps(page);
    completeToursLoaded();
    co_return true;
}

bool toursLoaded()
{
    return tourState().loaded;
}

bool tourShowing()
{
    return tourState().showing;
}

// The result is an object in every case, so callers can look up a page in it unchecked; no store,
// no text and unreadable text read as nothing seen.
nlohmann::ordered_json readSeenTours()
{
    const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    const std::optional<QString> text = store ? store->getString(kSeenToursKey) : std::nullopt;
    if (!text)
        return Json::object();
    const QByteArray bytes = text->toUtf8();
    auto seen =
        toolkit::parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!seen.value || !seen.value->is_object())
        return Json::object();
    return *seen.value;
}

QList<nlohmann::ordered_json> toursForPage(const QString &pageKey)
{
    const Json seenMap = readSeenTours();
    const std::string key = pageKey.toStdString();
    const Json seen =
        seenMap.contains(key) && seenMap[key].is_array() ? seenMap[key] : Json::array();
    const QString language = currentLanguage();
    const auto filed = tourState().filedFor.constFind(language);
    if (filed != tourState().filedFor.cend() && *filed != appKey())
        return {};
    const ContentAudience audience = currentContentAudience();
    QList<Json> out;
    for (const Json &record : toursByLanguage().value(language).value(pageKey)) {
        const auto nid = record.find("nid");
        // Nids are compared as JSON values, so a seen 7 does not match a record whose nid is the
        // text "7".
        if (nid == record.end() || nid->is_null() ||
            std::find(seen.begin(), seen.end(), *nid) != seen.end())
            continue;
        if (isRecordTargeted(ContentRecord{record}, audience))
            out.append(record);
    }
    return out;
}

PageTour groupTourSteps(const QString &pageKey)
{
    PageTour tour;
    tour.pageKey = pageKey;
    const QList<Json> records = toursForPage(pageKey);
    for (int i = 0; i < records.size(); ++i) {
        const Json &record = records[i];
        try {
            // Later records win field by field: if two name a field_next_step_page, the second
            // one's is used.
            for (const auto &[k, v] : record.items())
                tour.merged[k] = v;
            if (std::find(tour.nids.begin(), tour.nids.end(), record["nid"]) == tour.nids.end())
                tour.nids.push_back(record["nid"]);
            for (const Json &media : record.at("field_medias")) {
                tour.medias.append(QString::fromStdString(media.get<std::string>()));
                tour.configIndexList.push_back(i);
            }
            tour.configs.push_back(record.value("field_extra_config", Json::object()));
        } catch (const std::exception &) {
            continue; // the rest of a malformed record is skipped
        }
    }
    // The merged field would hold the last record's pictures alone; the whole list is in `medias`.
    tour.merged.erase("field_medias");
    precacheTourPictures(tour.medias);
    return tour;
}

bool pageHasTour(const QString &pageKey)
{
    return !groupTourSteps(pageKey).medias.isEmpty();
}

void markToursSeen(const PageTour &tour)
{
    if (tour.nids.empty())
        return;
    const auto store = toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
    if (!store)
        return;
    // Read afresh and added to, so that other pages' entries and earlier nids survive the write of
    // the whole map.
    Json seen = readSeenTours();
    const std::string key = tour.pageKey.toStdString();
    Json list = seen.contains(key) && seen[key].is_array() ? seen[key] : Json::array();
    for (const Json &nid : tour.nids)
        if (std::find(list.begin(), list.end(), nid) == list.end())
            list.push_back(nid);
    seen[key] = std::move(list);
    // The write is started and not waited for.
    toolkit::spawn(store->setString(kSeenToursKey, QString::fromStdString(seen.dump())));
}

void showPageTour(const QWidget *context, const QString &pageName)
{
    tourState().calls.append(pageName);
    const toolkit::Page *page = tourPageOf(context);
    // The pointer turns null when the page is deleted, so whether there was a page at all is
    // passed beside it.
    toolkit::spawn(runPageTour(pageName, QPointer<const toolkit::Page>(page), page != nullptr));
}

TourOverlay *currentTourOverlay()
{
    return tourState().overlay;
}

const QStringList &pageTourCalls()
{
    return tourState().calls;
}

void clearPageTourCallsForTesting()
{
    tourState().calls.clear();
}

void resetToursForTesting()
{
    TourState &s = tourState();
    auto waiters = std::move(s.waiters);
    s.waiters.clear();
    // Completing with false ends the runs that wait, where dropping the waiters would leave them
    // suspended.
    for (auto &w : waiters)
        w.complete(false);
    s.loaded = false;
    s.showing = false;
    if (s.overlay)
        s.overlay->deleteLater();
    s.overlay = nullptr;
    s.filedFor.clear();
    toursByLanguage().clear();
}

} // namespace corvalen::app
