#pragma once

#include <functional>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/content/state/adselection.h"

namespace corvalen::toolkit {
class OverlayEntry;
}

namespace corvalen::app {

class AdView;

// The widget of an ad popup's overlay entry: it covers the navigator and holds the popup
// AdView full-screen over opaque black, or boxed (centred, at least 40 from the sides and
// 24 from the top and bottom) over a layer of black at 54 %, or floating (the same box,
// nothing dimmed, the pages outside it still reachable). Main thread only.
class AdPopup final : public QWidget {
    Q_OBJECT
public:
    explicit AdPopup(AdPick pick, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(AdPopup)

    AdView *view() const { return m_view; }
    void setEntry(toolkit::OverlayEntry *entry);
    // Where the ad lies inside the popup.
    QRect adBox() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void place();

    AdView *m_view;
};

// Shows the ad of the popup region named after a user action ("connect", "wakeup",
// "launch", ...) above every page, once its picture is in the image cache (asked
// "ads_cache_attempts" times, default 4, a second apart) and its turn has come in the
// root navigator's order of overlays (never over a dialog, sheet, notice, tour or another
// ad). Given up when `stillDue` says its moment passed while it waited, or when another
// popup of the same region came first. Completes when the popup is shown or given up;
// never fails.
QCoro::Task<void> showActionContentTask(QString action, std::function<bool()> stillDue = {});

} // namespace corvalen::app
