#include "platform/appframework/appframework.h"

#include "platform/appframework/linuxappframework.h"

namespace corvalen::platform {

AppFramework::~AppFramework() = default;

std::unique_ptr<AppFramework> createAppFramework(QObject *parent)
{
    return std::make_unique<LinuxAppFramework>(SingleInstance::defaultSocketPath(), parent);
}

} // namespace corvalen::platform
