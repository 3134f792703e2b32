#pragma once

#include <chrono>

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

namespace corvalen::app {

class VpnService;

// The tick of the time shown while connected; nothing ticks while the tunnel is down.
inline constexpr std::chrono::milliseconds kConnectionTimerTick{1000};

// The home view of the time connected ("00:00:00" while the tunnel is down). Finds the
// VpnService through the service locator. Main thread only.
class ConnectionTimer final : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionTimer(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ConnectionTimer)

    QString text() const;
    bool ticking() const;
    QSize sizeHint() const override;

    // "HH:MM:SS"; hours go past 99 when they must.
    static QString elapsedText(std::chrono::seconds elapsed);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void onVpnChanged();
    void tick();

    QPointer<VpnService> m_vpn;
    QTimer *m_tick;
    QElapsedTimer m_since;
    QString m_text;
};

} // namespace corvalen::app
