/*
 * Hands out the installed factory's service if there is one, else a new inert service that accepts
 * every call and sends nothing.
 */
#include "platform/logservice/outsidelogservice.h"

#include <QDebug>

namespace corvalen::platform {

namespace {

OutsideLogServiceFactory &factoryOverride()
{
    static OutsideLogServiceFactory factory;
    return factory;
}

} // namespace

std::shared_ptr<OutsideLogService> makeOutsideLogService()
{
    if (factoryOverride())
        return factoryOverride()();
    return std::make_shared<InertOutsideLogService>();
}

void setOutsideLogServiceFactory(OutsideLogServiceFactory factory)
{
    factoryOverride() = std::move(factory);
}

bool InertOutsideLogService::start(const QString &)
{
    // Static, so the message appears once per process however many inert services are made;
    // exchange() returns the old value and sets the flag in one step.
    static bool said = false;
    if (!std::exchange(said, true))
        qDebug("outside log service: not available on this platform; reports stay local");
    return true;
}

bool InertOutsideLogService::report(const QVariantMap &)
{
    return true;
}

} // namespace corvalen::platform
