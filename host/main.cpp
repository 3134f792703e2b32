#include <cstdio>
#include <thread>

#include <QApplication>
#include <QFile>

#include "host/appdelegate.h"
#include "host/mainwindow.h"
#include "platform/appframework/appframework.h"
#include "platform/bundle/appbundle.h"
#include "toolkit/view/guardedapplication.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

namespace {
// The driver uninstaller runs the executable for this one job: it is never handed to a
// running instance, and the app's entry ends the process before a window shows.
constexpr char kUninstallDriverOption[] = "--uninstallDriver";
constexpr char kDefaultAppName[] = "Corvalen";
constexpr char kDesktopFileName[] = "corvalen";
} // namespace

int main(int argc, char *argv[])
{
    using namespace corvalen;
    // No Qt::AA_ShareOpenGLContexts here: the embedded web view makes the shared OpenGL
    // context when it is first loaded, so a run without a web page never loads OpenGL.
    // Exceptions escaping slots and event handlers reach the app's error reporter.
    toolkit::GuardedApplication app(argc, argv);
    // Reading the font configuration (some eighty files and every font cache) is the largest
    // single step before the first screen and needs nothing of Qt: it runs beside the app's
    // loading, and Qt's font database, made with the first screen, finds it done. Joined
    // before the application goes.
    std::jthread fontConfiguration([] { FcInit(); });
    const platform::AppBundle &bundle = platform::AppBundle::instance();
    // The app library (with the libraries only it needs) is loaded and relocated beside the
    // host's own set-up, the other long step before the first screen; the view's load then
    // finds it in the process. Its static initialisers make no Qt object, so this thread may
    // run them. Joined before the application goes.
    std::jthread appLibrary([path = QFile::encodeName(bundle.appLibraryPath())]() {
        dlopen(path.constData(), RTLD_LAZY | RTLD_GLOBAL);
    });
    const QString name = bundle.info(QStringLiteral("CFBundleName"));
    QApplication::setApplicationName(name.isEmpty() ? QLatin1String(kDefaultAppName) : name);
    QApplication::setApplicationVersion(bundle.shortVersion());
    QGuiApplication::setDesktopFileName(QLatin1String(kDesktopFileName));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const auto request = platform::LaunchRequest::fromArguments(arguments);
    std::unique_ptr<platform::AppFramework> framework = platform::createAppFramework();
    if (!arguments.contains(QLatin1String(kUninstallDriverOption))) {
        const auto claim = framework->claimInstance(request);
        if (claim.claim == platform::AppFramework::Claim::HandedOver) {
            // Without this line a second launch from a terminal would end without a word.
            std::printf("Corvalen is already running: handed this launch over to it\n");
            return 0;
        }
        if (claim.claim == platform::AppFramework::Claim::Failed) {
            std::fprintf(stderr, "Corvalen cannot start: %s\n", qPrintable(claim.error));
            return 1;
        }
    }
    framework->watchTerminationSignals();

    host::AppDelegate delegate(*framework);
    host::MainWindow window;
    host::MainWindow::StartUp startUp;
    startUp.libraryPath = bundle.appLibraryPath();
    startUp.arguments = arguments;
    startUp.framework = framework.get();
    if (request.kind == platform::LaunchRequest::Kind::OpenLink)
        startUp.initialLink = request.link;
    window.awakeFromNib(startUp);
    delegate.setAppLinks(window.appLinks());
    // Shown with the app's first screen (or the reason it could not load): the window is
    // never painted empty.
    window.showWithFirstContent();

    app.exec();
    return 0;
}
