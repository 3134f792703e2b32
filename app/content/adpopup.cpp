/*
 * Places an ad view above the app's pages and decides when such a popup may appear.
 * showActionContentTask picks the ad, waits for its picture and then for its overlay turn, checks
 * the conditions again after the waits, and only then builds an AdPopup. The popup leaves content,
 * countdowns and closing to its AdView; it supplies the backdrop, the box geometry and the
 * handling of input that the view leaves over. Geometry is worked out again when the media
 * changes, the window resizes or the overlay entry is set.
 */
#include "app/content/adpopup.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

#include "app/content/adview.h"
#include "app/content/state/imageloader.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/route.h"

namespace corvalen::app {

namespace {

int adCacheAttempts()
{
    bool ok = false;
    // A missing or non-numeric setting gives 4.
    const int value = RemoteConfig::shared().value(QStringLiteral("ads_cache_attempts")).toInt(&ok);
    return ok ? value : 4;
}

} // namespace

AdPopup::AdPopup(AdPick pick, QWidget *parent)
    : QWidget(parent)
    , m_view(new AdView(std::move(pick), true, this))
{
    setObjectName(QStringLiteral("ad_popup"));
    // The navigator gives the popup the focus when it may: on its close control.
    setFocusProxy(m_view->closeButton());
    // The view has already built its first medium inside its own constructor, before this
    // connection exists; setEntry therefore places it explicitly.
    connect(m_view, &AdView::mediaChanged, this, &AdPopup::place);
    if (m_view->popupMode() == AdPopupMode::FullScreen)
        setCursor(m_view->cursor());
}

void AdPopup::setEntry(toolkit::OverlayEntry *entry)
{
    m_view->setOverlayEntry(entry);
    place();
}

QRect AdPopup::adBox() const
{
    return m_view->geometry();
}

void AdPopup::place()
{
    if (m_view->popupMode() == AdPopupMode::FullScreen) {
        m_view->setGeometry(rect());
        clearMask();
        return;
    }
    const QRect area =
        rect().adjusted(toolkit::kDialogHorizontalInset, toolkit::kDialogVerticalInset,
                        -toolkit::kDialogHorizontalInset, -toolkit::kDialogVerticalInset);
    // A text popup is as wide as its text asks, within the window's insets.
    const int wanted =
        m_view->showsText() ? m_view->preferredTextWidth() : m_view->sizeHint().width();
    // The upper bound is kept at 1 or more because std::clamp needs ordered limits, and a window
    // smaller than the insets makes `area` negative. In an 800 wide window with insets of 40, a
    // wish of 900 becomes 720.
    const int width = std::clamp(wanted, 1, std::max(area.width(), 1));
    const int tall =
        m_view->hasHeightForWidth() ? m_view->heightForWidth(width) : m_view->sizeHint().height();
    // The height follows from the width chosen above, so the width has to be settled first.
    // Content taller than the area is held to the area's height.
    const int height = std::clamp(std::max(tall, m_view->minimumSizeHint().height()), 1,
                                  std::max(area.height(), 1));
    QRect box(0, 0, width, height);
    box.moveCenter(area.center());
    m_view->setGeometry(box);
    // The mask limits both painting and mouse input to the box, which lets clicks beside a
    // floating ad reach the pages below.
    if (m_view->popupMode() == AdPopupMode::Floating)
        setMask(QRegion(box));
    else
        clearMask();
}

void AdPopup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_view->popupMode() == AdPopupMode::FullScreen)
        p.fillRect(rect(), Qt::black);
    else if (m_view->popupMode() == AdPopupMode::Boxed)
        p.fillRect(rect(), QColor::fromRgba(0x8A000000));
}

void AdPopup::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void AdPopup::mouseReleaseEvent(QMouseEvent *event)
{
    // Full-screen, the whole window is the ad.
    if (m_view->popupMode() == AdPopupMode::FullScreen && event->button() == Qt::LeftButton)
        m_view->onAdTap();
    // Accepted in every mode, so the release does not travel on to the parent widget.
    event->accept();
}

void AdPopup::keyPressEvent(QKeyEvent *event)
{
    // Keys never reach the pages below an ad.
    event->accept();
}

QCoro::Task<void> showActionContentTask(QString action, std::function<bool()> stillDue)
{
    if (!navigatorKey().navigator() || !navigatorKey().currentContext())
        co_return;
    std::optional<AdPick> pick = pickAdForRegion(action);
    if (!pick)
        co_return;
    const QString type = pick->type();
    if (type == QLatin1String("image_media") || type == QLatin1String("image")) {
        const auto media = pick->record->find("field_remote_media");
        const QUrl url(media != pick->record->end() && media->is_string()
                           ? QString::fromStdString(media->get<std::string>())
                           : QString());
        int attempts = adCacheAttempts();
        bool cached = NetworkImageLoader::shared().contains(url);
        // The first look has already been made, so 4 attempts mean at most three sleeps and four
        // looks. A value of 1 or less gives a single look and no sleep.
        while (!cached && --attempts > 0) {
            co_await toolkit::sleepFor(adTimings().second);
            cached = NetworkImageLoader::shared().contains(url);
        }
        if (!cached)
            co_return;
    } else if (type != QLatin1String("text")) {
        co_return;
    }
    QPointer<toolkit::Navigator> navigator = navigatorKey().navigator();
    if (!navigator)
        co_return;
    // `stillDue` is handed to the navigator's wait; the picture wait above does not ask it.
    QCoro::Task<bool> waiting =
        navigator->waitForOverlayTurn(toolkit::OverlayKind::Ad, std::move(stillDue));
    const bool turn = co_await std::move(waiting);
    // Another popup of the region may have come first: the region shows one at a time.
    if (!turn || !navigator || !navigatorKey().currentContext() || isRegionShowing(pick->region))
        co_return;
    // Building the popup marks its region as showing, so the region test has to come before this
    // line.
    auto *popup = new AdPopup(std::move(*pick));
    toolkit::OverlayEntry *entry = navigator->insertOverlay(popup, toolkit::OverlayKind::Ad);
    // Until the entry is set the view has nothing to remove, and its close control has no effect.
    popup->setEntry(entry);
}

} // namespace corvalen::app
