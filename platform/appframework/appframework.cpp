#include "platform/appframework/appframework.h"

#include "platform/appframework/applifecycle.h"
#include "platform/appframework/linuxappframework.h"

namespace corvalen::platform {

AppFramework::~AppFramework() = default;

std::unique_ptr<AppFramework> createAppFramework(QObject *parent)
{
    auto framework =
        std::make_unique<LinuxAppFramework>(SingleInstance::defaultSocketPath(), parent);
    installDesktopAppLifecycle();
    // A reopen resumes the app's screens as well as showing its windows.
    QObject::connect(framework.get(), &AppFramework::reopenRequested, framework.get(),
                     []() { appLifecycle().noteReopen(); });
    return framework;
}

} // namespace corvalen::platform
