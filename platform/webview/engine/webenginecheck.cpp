// The web engine check: starts Qt WebEngine and shows one page, never on screen, in a
// process of its own. Chromium ends the process it cannot start in (run as root with its
// sandbox, no usable graphics, a resource missing), so the app asks this program before it
// loads the engine itself. Exit code 0: a page loaded; anything else, or no end, is no.
#include <QApplication>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// Within the app's own wait for it.
constexpr int kWebEngineCheckOwnLimitMs = 15'000;

enum WebEngineCheckExit {
    kWebEngineCheckLoaded = 0,
    kWebEngineCheckNotLoaded = 2,
    kWebEngineCheckPageEnded = 3,
    kWebEngineCheckTooSlow = 4,
};

} // namespace

int main(int argc, char **argv)
{
    // As the app starts: the engine draws through a shared context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Nothing of the check is written to disk.
    QWebEngineProfile profile;
    QWebEngineView view;
    auto *page = new QWebEnginePage(&profile, &view);
    view.setPage(page);
    // Drawn, as the app's view is, but never shown on the screen.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(64, 64);
    view.show();
    QObject::connect(page, &QWebEnginePage::loadFinished, &app, [](bool ok) {
        QCoreApplication::exit(ok ? kWebEngineCheckLoaded : kWebEngineCheckNotLoaded);
    });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, &app,
                     [] { QCoreApplication::exit(kWebEngineCheckPageEnded); });
    QTimer::singleShot(kWebEngineCheckOwnLimitMs, &app,
                       [] { QCoreApplication::exit(kWebEngineCheckTooSlow); });
    page->setHtml(QStringLiteral("<!DOCTYPE html><p>ok</p>"));
    return app.exec();
}
