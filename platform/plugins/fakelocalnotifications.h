#pragma once

#include <QList>

#include "platform/plugins/localnotificationsplugin.h"

namespace corvalen::platform {

// A presenter for tests: records what it is asked to show and close; activate() stands
// for the user's click.
class FakeNotificationPresenter final : public NotificationPresenter {
public:
    struct Shown {
        qint64 id = 0;
        QString title;
        QString body;
    };

    void show(qint64 id, const QString &title, const QString &body) override
    {
        shown.append({id, title, body});
    }
    void close(qint64 id) override { closed.append(id); }
    void activate(qint64 id)
    {
        if (onActivated)
            onActivated(id);
    }

    QList<Shown> shown;
    QList<qint64> closed;
};

// A clock for tests: stands still until the test moves it.
class FakeNotificationClock final : public NotificationClock {
public:
    explicit FakeNotificationClock(QDateTime start = QDateTime::currentDateTimeUtc())
        : current(std::move(start))
    {}
    QDateTime now() const override { return current; }

    QDateTime current;
};

} // namespace corvalen::platform
