#pragma once

#include <functional>

#include <QObject>

class QWidget;

namespace corvalen::toolkit {

// Runs a widget's animation only while the widget is on screen. The owner says whether it
// wants the animation (setWanted); the gate calls `start` when it is wanted and the widget
// shown, and `stop` when the widget, one of its ancestors (a covered page) or its window is
// hidden or the window minimised (Qt then sends the widget a spontaneous hide), so that
// nothing of it wakes the event loop meanwhile.
//
// The callbacks reach into the widget's own class: the gate is a member of that class
// (not a child object), declared after everything the callbacks use, so that it goes with
// the widget's own part, before QWidget's destructor hides the widget (a shown window
// is hidden there) and deletes its children; no callback runs once the gate is gone.
// Main thread.
class ShownGate final : public QObject {
    Q_OBJECT
public:
    ShownGate(QWidget *widget, std::function<void()> start, std::function<void()> stop);
    Q_DISABLE_COPY_MOVE(ShownGate)

    void setWanted(bool wanted);
    bool wanted() const { return m_wanted; }
    // Wanted and on screen: `start` was called last.
    bool running() const { return m_running; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();

    QWidget *m_widget;
    std::function<void()> m_start;
    std::function<void()> m_stop;
    bool m_wanted = false;
    bool m_shown = false;
    bool m_running = false;
};

} // namespace corvalen::toolkit
