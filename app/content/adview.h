#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "app/content/state/adselection.h"

class QLabel;
class QPushButton;
class QTimer;

namespace corvalen::toolkit {
class OverlayEntry;
}

namespace corvalen::app {

// The waits of the ad views; tests shorten them.
struct AdTimings {
    // One display unit of a popup, one auto-dismiss step, and the base a banner's
    // "ads_banner_time_multiplier" multiplies.
    std::chrono::milliseconds second{1000};
    // Taps this soon after the view appears are taken as accidents.
    std::chrono::milliseconds tapGuard{300};
};
AdTimings &adTimings();

// "ads_banner_time_multiplier" as a whole number: 60 when missing or not whole, at least 1.
int adBannerTimeMultiplier();

// Same region and the same shown content (title, kind, media, link, behaviours, body,
// extra settings).
bool hasSameAdContent(const AdPick &a, const AdPick &b);

enum class AdPopupMode { Boxed, FullScreen, Floating };
AdPopupMode adPopupModeOf(const AdPick &pick);

// One ad pick on screen. A banner (no overlay entry) lives inside its host's page and
// calls `onFinish` when its time is over or its audience no longer holds, after which the
// host picks again and hands the view the new pick (setPick). A popup lives in an overlay
// entry of the root navigator (see AdPopup) and removes that entry when closed. Each show
// counts once in its region's counters and ends at most once; a popup counts in
// openAdPopupCount() while the view exists. Main thread only.
class AdView final : public QWidget {
    Q_OBJECT
public:
    // A banner.
    AdView(AdPick pick, std::function<void()> onFinish, QWidget *parent = nullptr);
    // A popup; the entry that holds it follows with setOverlayEntry().
    AdView(AdPick pick, bool popup, QWidget *parent = nullptr);
    ~AdView() override;
    Q_DISABLE_COPY_MOVE(AdView)

    const AdPick &pick() const { return m_pick; }
    bool isPopup() const { return m_popup; }
    AdPopupMode popupMode() const { return m_mode; }
    // The host's next pick for this view.
    void setPick(AdPick pick);
    void setOverlayEntry(toolkit::OverlayEntry *entry);

    // The close operation of a popup: refused while the display countdown runs.
    void dismiss();
    // A tap on the ad (refused within the tap guard).
    void onAdTap();

    int displayUnitsLeft() const { return m_displayLeft; }
    int autoDismissLeft() const { return m_autoLeft; }
    bool showEnded() const { return m_ended; }
    QPushButton *closeButton() const { return m_close; }
    QLabel *tag() const { return m_tag; }
    // What the close control reads (the close icon is written as "×").
    QString closeText() const;
    // Whether the media is the text view (a text ad, or a picture that failed).
    bool showsText() const { return m_textMedia; }
    // The width a text popup asks for: its text on one line with the frame around it.
    int preferredTextWidth() const;

Q_SIGNALS:
    // The media's size may have changed (a picture arrived, the view was rebuilt).
    void mediaChanged();
    // The close control's text or icon changed.
    void closeControlChanged();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void beginShow();
    void endShow();
    void buildMedia();
    void buildTextView();
    void startDisplayCountdown();
    void displayTick();
    void autoDismissTick();
    void closeEntry(int duration);
    void updateCloseControl();
    void placeTag();
    void placeClose();
    void frameMedia();
    void logAdDisplay();
    void recheckAudience();
    void recheckLanguage();
    void followLanguage();
    void retranslateTag();
    void callFinishLater();
    QCoro::Task<void> loadPicture(QString address);

    AdPick m_pick;
    bool m_popup = false;
    AdPopupMode m_mode = AdPopupMode::Boxed;
    std::function<void()> m_onFinish;
    QPointer<toolkit::OverlayEntry> m_entry;
    QString m_language;
    bool m_ended = true;
    int m_displayLeft = 0;
    int m_autoLeft = 0;
    QTimer *m_displayTimer = nullptr;
    QTimer *m_autoTimer = nullptr;
    QSet<QString> m_loggedTitles;
    QElapsedTimer m_created;
    QPointer<QWidget> m_media;
    QLabel *m_tag = nullptr;
    QPushButton *m_close = nullptr;
    int m_mediaGeneration = 0;
    bool m_textMedia = false;
};

} // namespace corvalen::app
