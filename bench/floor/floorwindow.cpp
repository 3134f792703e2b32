// The floor of the start-up benchmark: what Qt itself costs to put a window on the screen.
// A minimal Qt Widgets program linking the modules the product links (Widgets, Network, Svg,
// D-Bus): a 420 x 720 window with a label and four buttons. Like the product's host, it
// writes one line to standard error once its first frame has been painted:
//   first frame painted after <ms> ms of CPU time (monotonic clock <ms> ms)
#include <cstdio>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <time.h>

namespace {

double clockMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Handles the window's first exposure itself, which paints and hands the frame to the
// screen before it returns, and reports right after.
class FirstFrame final : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QWindow *>(watched);
        if (!window || event->type() != QEvent::Expose || !window->isExposed())
            return QObject::eventFilter(watched, event);
        window->removeEventFilter(this);
        QCoreApplication::sendEvent(window, event);
        std::fprintf(stderr,
                     "first frame painted after %.1f ms of CPU time (monotonic clock %.3f ms)\n",
                     clockMs(CLOCK_PROCESS_CPUTIME_ID), clockMs(CLOCK_MONOTONIC));
        std::fflush(stderr);
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    window.resize(420, 720);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A window, a label and four buttons")));
    for (int i = 1; i <= 4; ++i)
        layout->addWidget(new QPushButton(QStringLiteral("Button %1").arg(i)));
    FirstFrame firstFrame;
    window.winId(); // the platform window, to watch before it is shown
    window.windowHandle()->installEventFilter(&firstFrame);
    window.show();
    return app.exec();
}
