#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QStaticText>
#include <QString>
#include <QWidget>

class QTimer;

namespace corvalen::app {

class AlertDialogBox;

// The home page's two server-driven notices. The popup ("home_popup", link
// "home_popup_link") shows at home start-up and on resume while the count of its displays
// ("homeNoticePopupCount") is below the configured limit; a changed text counts anew once
// the limit was reached ("homeNotice" remembers the text last shown). The bar
// ("home_notice_bar", link "home_notice_bar_link") scrolls its text across the product's
// home header. Main thread only.

// Decides and shows the popup over `homePage`; completes when the popup closed (or none
// was shown). Does nothing while a popup is showing or being decided.
QCoro::Task<void> showHomeNoticePopup(const QWidget *homePage);
bool noticePopupShowing();
// Clears the not-show-again choice and the count.
void resetHomeNoticeCounter();
// The popup view for `notice`; its primary button closes it with true.
AlertDialogBox *homeNoticeDialog(const QString &notice, bool hasLink);
// The count as the popup sees it (read from the preferences at first use).
int homeNoticePopupCount();
void resetHomeNoticeForTesting();

// The scrolling line: right to left at kSpeed pixels per second, kGap pixels of blank
// between repetitions. Its timer runs only while the bar is shown on a window that is
// shown and not minimised (so nothing wakes while the home page is covered or the window
// hidden).
class NoticeBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 42;
    static constexpr int kSpeed = 50;
    static constexpr int kGap = 100;
    static constexpr int kTextSize = 16;
    // Two pixels a frame: a frame's cost is mostly Qt's repaint of the header beneath the
    // bar's translucent fill, so the frame rate decides what scrolling costs.
    static constexpr std::chrono::milliseconds kFrameInterval{40};

    explicit NoticeBar(QWidget *parent = nullptr);
    ~NoticeBar() override;
    Q_DISABLE_COPY_MOVE(NoticeBar)

    // Takes the configured text; an empty text hides the bar (it then takes no height).
    void reload();
    const QString &text() const { return m_text; }
    bool isScrolling() const;
    // Where the text's first repetition starts, relative to the text box (0 at the start).
    qreal scrollOffset() const;
    int frames() const { return m_frames; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setText(const QString &text);
    void followVisibility();
    bool canScroll() const;
    QRect textBox() const;
    int wholePixelOffset() const;

    QString m_text;
    QStaticText m_line;
    qreal m_lineWidth = 0;
    // The line drawn once; each frame blits it at a whole-pixel offset.
    QPixmap m_lineImage;
    int m_paintedOffset = -1;
    QTimer *m_timer;
    QElapsedTimer m_clock;
    qint64 m_elapsedBefore = 0;
    QPointer<QWidget> m_watchedWindow;
    int m_frames = 0;
    bool m_textSet = false;
};

// The bar of the product's home header.
NoticeBar *homeNoticeBar(QWidget *parent = nullptr);

} // namespace corvalen::app
