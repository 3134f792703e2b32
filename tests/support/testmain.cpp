#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "toolkit/async/pendingwork.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    app.setEffectEnabled(Qt::UI_AnimateCombo, false);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Requests a test left in flight would keep their frames (and all they hold) alive past
    // the end, which the leak checker reports: end them and let them unwind first.
    corvalen::toolkit::cancelPendingWork();
    QCoro::waitFor(corvalen::toolkit::whenNoPendingWork(std::chrono::seconds(5)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
