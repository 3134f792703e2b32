#include <QApplication>
#include <QMainWindow>

#include "platform/bundle/appbundle.h"
#include "toolkit/view/appview.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    auto *view = new corvalen::toolkit::AppView(
        corvalen::platform::AppBundle::instance().appLibraryPath(), app.arguments().mid(1), &window);
    window.setCentralWidget(view);
    window.show();
    return app.exec();
}
