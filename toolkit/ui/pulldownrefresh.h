#pragma once

#include <chrono>

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;
class QTimer;

namespace corvalen::toolkit {

class CircularProgress;
class IconView;

// A vertically scrolling area whose content can be pulled down, at its top, to ask for a
// refresh: a mouse drag or a wheel turn of `threshold()` pixels past the top. A 60-high
// header then shows a spinner until the owner calls finish(); the outcome (an icon and a
// text the owner sets) stays for `resultDuration()`, then the header hides and the state
// is idle again. A pull while not idle does nothing. The area owns `content`.
// Main thread only.
class PullDownRefresh final : public QWidget {
    Q_OBJECT
public:
    enum class State { Idle, Refreshing, Completed, Failed };
    Q_ENUM(State)

    static constexpr int kHeaderHeight = 60;

    explicit PullDownRefresh(QWidget *content, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PullDownRefresh)

    State state() const { return m_state; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QWidget *header() const { return m_header; }
    QString resultText() const;
    int threshold() const { return m_threshold; }
    std::chrono::milliseconds resultDuration() const { return m_resultDuration; }
    void setResultDuration(std::chrono::milliseconds duration);

    // The outcome's look, set before finish().
    void setResult(bool success, char32_t icon, QColor iconColor, const QString &text);
    // What a pull does, callable directly: idle -> refreshing, emitting refreshRequested.
    // False when not idle.
    bool beginRefresh();
    // Refreshing -> completed or failed; ignored in any other state.
    void finish(bool success);

Q_SIGNALS:
    void refreshRequested();
    void stateChanged(corvalen::toolkit::PullDownRefresh::State state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setState(State state);
    bool atTop() const;

    QScrollArea *m_scroll;
    QWidget *m_header;
    CircularProgress *m_spinner;
    IconView *m_icon;
    QLabel *m_text;
    QTimer *m_resultTimer;
    State m_state = State::Idle;
    int m_threshold = kHeaderHeight;
    std::chrono::milliseconds m_resultDuration{1000};
    int m_pressY = -1;
    int m_wheelPull = 0;
    struct Outcome {
        char32_t icon = 0;
        QColor color;
        QString text;
    } m_success, m_failure;
};

} // namespace corvalen::toolkit
