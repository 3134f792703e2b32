/*
 * Shows one configured notice as a popup and another as a scrolling bar. The popup is a coroutine
 * that checks the text and the display count, waits for its turn among the overlays, shows the
 * dialog and stores the outcome. Its calls share one HomeNoticeState, whose showing and deciding
 * marks keep a second call out while the first is suspended. The bar draws its line once into a
 * pixmap and moves it by elapsed time; followVisibility starts and stops its timer and clock
 * together.
 */
#include "app/shell/homenotice.h"

#include <cmath>
#include <optional>

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/foundation/securestore.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/linkopening.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

namespace corvalen::app {

namespace {

constexpr QRgb kNoticeBarFill = 0x3DFFFFFF;
constexpr int kNoticeBarPadX = 20;
constexpr int kNoticeBarPadY = 10;

// count stays empty until homeNoticePopupCount reads the store, which tells "not read yet" from a
// count of 0. deciding covers the waits before the dialog, showing the time it is open.
struct HomeNoticeState {
    std::optional<int> count;
    bool notShowAgain = false;
    bool showing = false;
    bool deciding = false;
};

HomeNoticeState &noticeState()
{
    static HomeNoticeState state;
    return state;
}

std::shared_ptr<KeyValueStore> noticeStore()
{
    return toolkit::ServiceLocator::instance().maybeGet<KeyValueStore>();
}

// The value in memory is set first and the write runs on its own, so the next homeNoticePopupCount
// sees the new count without waiting for the store.
void storeNoticeCount(int count)
{
    noticeState().count = count;
    if (auto store = noticeStore())
        toolkit::spawn(store->setInt(QStringLiteral("homeNoticePopupCount"), count));
}

void rememberNotice(const QString &notice)
{
    toolkit::spawn(writeSecure(QStringLiteral("homeNotice"), notice));
}

QCoro::Task<void> onHomeNoticeClosed(QVariant result, QString notice, QString link, bool hasLink)
{
    rememberNotice(notice);
    HomeNoticeState &state = noticeState();
    state.showing = false;
    const int limit = RemoteConfig::shared().popupDisplayLimit();
    // Ticking the box jumps straight to the limit. With a limit of 3 and a count of 1, a plain
    // close stores 2, while a close with the box ticked stores 3, so the next call finds the limit
    // reached.
    storeNoticeCount(state.notShowAgain ? limit : homeNoticePopupCount() + 1);
    if (hasLink && result.toBool()) {
        QVariantMap params;
        std::optional<QString> type = QStringLiteral("launch_url_home_notice");
        co_await openLink(link, false, params, type);
    }
}

// Clears the deciding mark however the decision ends.
struct NoticeDecision {
    NoticeDecision() { noticeState().deciding = true; }
    ~NoticeDecision() { noticeState().deciding = false; }
    Q_DISABLE_COPY_MOVE(NoticeDecision)
};

} // namespace

int homeNoticePopupCount()
{
    HomeNoticeState &state = noticeState();
    if (!state.count) {
        auto store = noticeStore();
        const std::optional<qint64> stored =
            store ? store->getInt(QStringLiteral("homeNoticePopupCount")) : std::nullopt;
        state.count = int(stored.value_or(0));
    }
    return *state.count;
}

bool noticePopupShowing()
{
    return noticeState().showing;
}

void resetHomeNoticeCounter()
{
    noticeState().notShowAgain = false;
    noticeState().count = 0;
}

void resetHomeNoticeForTesting()
{
    noticeState() = HomeNoticeState{};
}

AlertDialogBox *homeNoticeDialog(const QString &notice, bool hasLink)
{
    AlertDialogOptions o;
    o.title = translate(QStringLiteral("notice_home_title"));
    o.message = notice;
    o.textAlign = std::nullopt;
    o.buttonText =
        translate(hasLink ? QStringLiteral("popup_redirect") : QStringLiteral("popup_dismiss"));
    o.showClose = hasLink;
    o.checkValue = noticeState().notShowAgain;
    o.checkLabel = translate(QStringLiteral("not_show_again"));
    o.onCheckChanged = [](bool on) { noticeState().notShowAgain = on; };
    auto *dialog = new AlertDialogBox(std::move(o));
    dialog->setObjectName(QStringLiteral("home_notice_dialog"));
    return dialog;
}

QCoro::Task<void> showHomeNoticePopup(const QWidget *homePage)
{
    HomeNoticeState &state = noticeState();
    // Two resumes, or a resume during the start-up's popup, must not stack two popups.
    if (state.showing || state.deciding)
        co_return;
    // The page may be destroyed during a wait below; the guarded pointer then reads null instead
    // of dangling.
    QPointer<const QWidget> page(homePage);
    const QString notice = remoteConfig().value(QStringLiteral("home_popup"));
    if (notice.isEmpty()) {
        // Overwriting the remembered text makes the same notice count as changed if it is
        // configured again after the limit was reached.
        rememberNotice(QString());
        co_return;
    }
    // Lives until the coroutine ends, so each co_return below clears the deciding mark without
    // doing it by hand.
    NoticeDecision decision;
    const int limit = RemoteConfig::shared().popupDisplayLimit();
    // With a limit of 3 and a count of 3, the remembered text ends the call here, while a
    // different one sets the count to 0 and goes on.
    if (homeNoticePopupCount() >= limit) {
        const std::optional<QString> previous = co_await readSecure(QStringLiteral("homeNotice"));
        if (previous && *previous == notice)
            co_return;
        resetHomeNoticeCounter();
        storeNoticeCount(0);
        // After the reset the count is 0, so a limit of 0 or less still means no popup.
        if (0 >= limit)
            co_return;
    }
    const QString link = remoteConfig().value(QStringLiteral("home_popup_link"));
    const bool hasLink = co_await canOpenLink(link);
    // False once the page is gone or, for a toolkit::Page, no longer mounted; a plain widget
    // counts as mounted for as long as it exists. It is asked again after the waits because the
    // page can go during them.
    auto mounted = [page]() {
        const auto *asPage = qobject_cast<const toolkit::Page *>(page.data());
        return page && (!asPage || asPage->mounted());
    };
    if (!mounted())
        co_return;
    // A notice never covers what the user reads: it waits for dialogs, sheets, ads and
    // tours to close.
    QPointer<toolkit::Navigator> navigator = toolkit::Navigator::of(page, true);
    if (!navigator)
        co_return;
    QCoro::Task<bool> waiting =
        navigator->waitForOverlayTurn(toolkit::OverlayKind::Notice, mounted);
    const bool turn = co_await std::move(waiting);
    if (!turn || !mounted())
        co_return;
    // The two marks change with no wait between them, so no other call can find both clear and
    // open a second popup.
    state.showing = true;
    state.deciding = false;
    AlertDialogBox *dialog = homeNoticeDialog(notice, hasLink);
    toolkit::DialogOptions d;
    d.barrierDismissible = true;
    d.overlayKind = toolkit::OverlayKind::Notice;
    const QVariant result = co_await toolkit::showDialog(page, dialog, d);
    co_await onHomeNoticeClosed(result, notice, link, hasLink);
}

NoticeBar::NoticeBar(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("home_notice_bar"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_timer->setInterval(kFrameInterval);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this]() {
        if (!canScroll()) {
            followVisibility();
            return;
        }
        // Only a move by a whole pixel changes what is drawn, and only inside the text box.
        if (wholePixelOffset() == m_paintedOffset)
            return;
        ++m_frames;
        update(textBox());
    });
    // The font has to be in place before reload, because setText measures the line with it.
    QFont f = font();
    f.setPixelSize(kTextSize);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    connect(&RemoteConfig::shared(), &RemoteConfig::changed, this, &NoticeBar::reload);
    reload();
}

NoticeBar::~NoticeBar() = default;

void NoticeBar::reload()
{
    setText(remoteConfig().value(QStringLiteral("home_notice_bar")));
}

void NoticeBar::setText(const QString &text)
{
    // m_text starts empty, so without m_textSet a first empty text would look unchanged and the
    // bar would not be collapsed and hidden.
    if (m_textSet && text == m_text)
        return;
    m_textSet = true;
    m_text = text;
    m_line = QStaticText(text);
    m_line.setTextFormat(Qt::PlainText);
    m_line.setTextWidth(-1);
    m_line.prepare(QTransform(), font());
    m_lineWidth = m_line.size().width();
    m_lineImage = QPixmap();
    // -1 matches no real offset, so the next tick while scrolling is sure to repaint.
    m_paintedOffset = -1;
    m_clock.invalidate();
    m_elapsedBefore = 0;
    // An empty bar takes no height at all.
    setFixedHeight(text.isEmpty() ? 0 : kHeight);
    setVisible(!text.isEmpty());
    followVisibility();
    update();
}

bool NoticeBar::canScroll() const
{
    if (m_text.isEmpty() || !isVisible())
        return false;
    const QWidget *top = window();
    return top->isVisible() && !top->isMinimized();
}

void NoticeBar::followVisibility()
{
    QWidget *top = window();
    // The window's own state also decides whether the bar scrolls, so its events are watched; when
    // the bar moves to another window the old filter is removed. A bar without a parent is its own
    // window and needs no filter.
    if (top != this && top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    const bool run = canScroll();
    if (run && !m_timer->isActive()) {
        m_clock.start();
        m_timer->start();
    } else if (!run && m_timer->isActive()) {
        // The text stays where it stopped.
        m_elapsedBefore += m_clock.isValid() ? m_clock.elapsed() : 0;
        m_clock.invalidate();
        m_timer->stop();
    }
}

bool NoticeBar::isScrolling() const
{
    return m_timer->isActive();
}

qreal NoticeBar::scrollOffset() const
{
    const qint64 ms = m_elapsedBefore + (m_clock.isValid() ? m_clock.elapsed() : 0);
    const qreal period = m_lineWidth + kGap;
    if (period <= 0)
        return 0;
    return std::fmod(qreal(ms) * kSpeed / 1000.0, period);
}

QRect NoticeBar::textBox() const
{
    return rect().adjusted(kNoticeBarPadX, kNoticeBarPadY, -kNoticeBarPadX, -kNoticeBarPadY);
}

int NoticeBar::wholePixelOffset() const
{
    return int(std::floor(scrollOffset()));
}

void NoticeBar::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    const qreal dpr = devicePixelRatioF();
    if (m_lineImage.isNull() || m_lineImage.devicePixelRatio() != dpr) {
        const QSizeF line = m_line.size();
        m_lineImage =
            QPixmap((QSizeF(std::ceil(line.width()) + 1, std::ceil(line.height())) * dpr).toSize());
        m_lineImage.setDevicePixelRatio(dpr);
        m_lineImage.fill(Qt::transparent);
        QPainter text(&m_lineImage);
        text.setPen(Qt::white);
        text.setFont(font());
        text.drawStaticText(QPointF(0, 0), m_line);
    }
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kNoticeBarFill));
    const QRect box = textBox();
    p.setClipRect(box);
    const qreal period = m_lineWidth + kGap;
    const qreal y = box.top() + (box.height() - m_line.size().height()) / 2.0;
    m_paintedOffset = wholePixelOffset();
    // Starts left of the box by the offset and repeats until the box is filled. With the box from
    // 20 to 419, a period of 400 and an offset of 50, copies start at -30 and 370; the clip cuts
    // what sticks out.
    for (qreal x = box.left() - m_paintedOffset; x < box.right(); x += period)
        p.drawPixmap(QPointF(std::round(x), std::round(y)), m_lineImage);
}

void NoticeBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    const QString link = remoteConfig().value(QStringLiteral("home_notice_bar_link"));
    QVariantMap params;
    std::optional<QString> type = QStringLiteral("launch_url_home_notice_bar");
    toolkit::spawn(openLink(link, false, params, type, this));
}

void NoticeBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followVisibility();
}

void NoticeBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    followVisibility();
}

bool NoticeBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Expose:
            // After the window has taken its new state.
            QTimer::singleShot(0, this, &NoticeBar::followVisibility);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

NoticeBar *homeNoticeBar(QWidget *parent)
{
    return new NoticeBar(parent);
}

} // namespace corvalen::app
