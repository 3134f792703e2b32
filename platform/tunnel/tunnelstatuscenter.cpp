/*
 * Announces status changes on the application's thread, whichever thread creates the center or
 * posts.
 */
#include "platform/tunnel/tunnelstatuscenter.h"

#include <QCoreApplication>

namespace corvalen::platform {

TunnelStatusCenter::TunnelStatusCenter(QObject *parent)
    : QObject(parent)
{
    if (QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
}

TunnelStatusCenter::~TunnelStatusCenter() = default;

void TunnelStatusCenter::post(TunnelManagerPtr manager)
{
    // Queued even on the main thread, so post() returns before any slot runs; the captured pointer
    // keeps the manager alive until then.
    QMetaObject::invokeMethod(
        this, [this, manager = std::move(manager)]() { Q_EMIT statusDidChange(manager); },
        Qt::QueuedConnection);
}

} // namespace corvalen::platform
