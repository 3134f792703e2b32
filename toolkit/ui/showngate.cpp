/*
 * Combines the owner's wish and the widget's visibility, each kept as a flag, into one running
 * state. setWanted() and the event filter update their own flag and then call follow(), which runs
 * a callback only when the combination changes.
 */
#include "toolkit/ui/showngate.h"

#include <QEvent>
#include <QWidget>

namespace corvalen::toolkit {

ShownGate::ShownGate(QWidget *widget, std::function<void()> start, std::function<void()> stop)
    : m_widget(widget)
    , m_start(std::move(start))
    , m_stop(std::move(stop))
{
    // The filter sees only changes, so the present state has to be read once here.
    m_shown = widget->isVisible() && !widget->window()->isMinimized();
    widget->installEventFilter(this);
}

void ShownGate::setWanted(bool wanted)
{
    m_wanted = wanted;
    follow();
}

bool ShownGate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        // Spontaneous ones too: a minimised window hides its widgets that way, and a
        // restored one shows them again.
        if (event->type() == QEvent::Show) {
            m_shown = true;
            follow();
        } else if (event->type() == QEvent::Hide) {
            m_shown = false;
            follow();
        }
    }
    return QObject::eventFilter(watched, event);
}

void ShownGate::follow()
{
    const bool run = m_wanted && m_shown;
    if (run == m_running)
        return;
    // Set before the callback, so a setWanted() made inside it compares with the new state.
    m_running = run;
    if (run)
        m_start();
    else
        m_stop();
}

} // namespace corvalen::toolkit
