#pragma once

#include <QObject>

namespace corvalen::platform::detail {

// Relays the StatusNotifierWatcher's "StatusNotifierHostRegistered" signal: Qt D-Bus
// delivers bus signals to slots only. Main thread only.
class TrayHostSignal final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void hostRegistered();

public Q_SLOTS:
    void relay() { Q_EMIT hostRegistered(); }
};

} // namespace corvalen::platform::detail
