/*
 * Turns a drag or wheel pull at the top of a scroll area into a refresh request and shows its
 * progress and outcome in a header above the content. The event filter measures the pull and calls
 * beginRefresh(); the owner answers refreshRequested() with finish(), and the result timer leads
 * back to idle. All of these go through setState(), which alone shows and hides the header once it
 * is built.
 */
#include "toolkit/ui/pulldownrefresh.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/progressindicator.h"

namespace corvalen::toolkit {

PullDownRefresh::PullDownRefresh(QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this))
    , m_header(new QWidget(this))
    , m_spinner(new CircularProgress(3, QColor::fromRgba(0xFF9E9E9E), m_header))
    , m_icon(new IconView(0, 20, Qt::gray, m_header))
    , m_text(new QLabel(m_header))
    , m_resultTimer(new QTimer(this))
{
    m_header->setObjectName(QStringLiteral("pull_down_header"));
    m_header->setFixedHeight(kHeaderHeight);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    m_spinner->setFixedSize(24, 24);
    row->addWidget(m_spinner);
    row->addWidget(m_icon);
    row->addWidget(m_text);
    row->addStretch();
    m_header->hide();

    // The controls inside take the focus; the arrow and page keys they leave scroll it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    m_scroll->setWidget(content);
    // Mouse and wheel events of a scroll area arrive at its viewport, so the filter sits there and
    // not on the area.
    m_scroll->viewport()->installEventFilter(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(m_scroll, 1);

    m_resultTimer->setSingleShot(true);
    m_resultTimer->setInterval(m_resultDuration);
    connect(m_resultTimer, &QTimer::timeout, this, [this]() { setState(State::Idle); });
}

QString PullDownRefresh::resultText() const
{
    // The label keeps its last text after the header hides, so the state decides whether that text
    // still counts.
    return m_state == State::Completed || m_state == State::Failed ? m_text->text() : QString();
}

void PullDownRefresh::setResultDuration(std::chrono::milliseconds duration)
{
    m_resultDuration = duration;
    m_resultTimer->setInterval(duration);
}

// Only stored here: setState() copies it into the header on entering the outcome, so a call made
// while a result is showing waits for the next one.
void PullDownRefresh::setResult(bool success, char32_t icon, QColor iconColor, const QString &text)
{
    (success ? m_success : m_failure) = Outcome{icon, iconColor, text};
}

bool PullDownRefresh::beginRefresh()
{
    if (m_state != State::Idle)
        return false;
    // The state changes before the request goes out, so a slot that calls finish() directly finds
    // Refreshing and is not ignored.
    setState(State::Refreshing);
    Q_EMIT refreshRequested();
    return true;
}

void PullDownRefresh::finish(bool success)
{
    if (m_state != State::Refreshing)
        return;
    setState(success ? State::Completed : State::Failed);
}

void PullDownRefresh::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    switch (state) {
    case State::Idle:
        m_resultTimer->stop();
        m_header->hide();
        break;
    case State::Refreshing:
        m_spinner->show();
        m_icon->hide();
        m_text->hide();
        m_header->show();
        break;
    case State::Completed:
    case State::Failed: {
        const Outcome &o = state == State::Completed ? m_success : m_failure;
        m_spinner->hide();
        m_icon->setCodePoint(o.icon);
        m_icon->setColor(o.color);
        // A code point of 0 means no icon, leaving the text alone in the header.
        m_icon->setVisible(o.icon != 0);
        m_text->setText(o.text);
        m_text->show();
        m_header->show();
        m_resultTimer->start();
        break;
    }
    }
    Q_EMIT stateChanged(state);
}

bool PullDownRefresh::atTop() const
{
    // Also true when the content is too short to scroll, as value and minimum are then equal.
    return m_scroll->verticalScrollBar()->value() <= m_scroll->verticalScrollBar()->minimum();
}

bool PullDownRefresh::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_scroll->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        // Keeps where the drag began, or -1 for none. A drag begun further down the content does
        // not count, even if it reaches the top.
        m_pressY = atTop() && e->button() == Qt::LeftButton ? int(e->position().y()) : -1;
        break;
    }
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        // With the threshold of 60, a press at y 100 fires at y 160. Resetting m_pressY then lets
        // one drag ask only once.
        if (m_pressY >= 0 && int(e->position().y()) - m_pressY >= m_threshold) {
            m_pressY = -1;
            beginRefresh();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        m_pressY = -1;
        break;
    case QEvent::Wheel: {
        auto *e = static_cast<QWheelEvent *>(event);
        // Pixels where the device gives them, else a quarter of the angle: a usual notch of 120
        // counts as 30, so two notches reach 60.
        const int dy = e->pixelDelta().y() ? e->pixelDelta().y() : e->angleDelta().y() / 4;
        // The filter runs before the area scrolls, so the turn that brings the content to the top
        // does not count yet. Turning back down drops what was gathered.
        if (dy > 0 && atTop()) {
            m_wheelPull += dy;
            if (m_wheelPull >= m_threshold) {
                m_wheelPull = 0;
                beginRefresh();
            }
        } else {
            m_wheelPull = 0;
        }
        break;
    }
    default:
        break;
    }
    // The pull is only observed; the event still goes on to scroll the area.
    return QWidget::eventFilter(watched, event);
}

} // namespace corvalen::toolkit
