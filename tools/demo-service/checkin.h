#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

namespace corvalen::demo {

class DemoService;

// Every demo user may check in this many times a period.
inline constexpr int kDemoCheckinLimit = 7;

// The check-in route's state of one DemoService: per account (uid) the check-ins of this
// device and of the user (the kDemoUserToken user checked in once on another device), whether
// this period's check-in is done, and the time the next one opens. Main thread only.
class DemoCheckins final : public QObject {
    Q_OBJECT
public:
    explicit DemoCheckins(QObject *parent = nullptr)
        : QObject(parent)
    {}
    Q_DISABLE_COPY_MOVE(DemoCheckins)

    static DemoCheckins &of(DemoService &service);

    struct Counts {
        int device = 0;
        int user = 0;
        bool doneThisPeriod = false;
    };
    Counts &countsOf(const QString &uid);

    // When the next check-in opens (UTC); default: the next midnight UTC.
    QDateTime nextOpening() const;
    void setNextOpening(QDateTime utc) { m_nextOpening = std::move(utc); }

private:
    QHash<QString, Counts> m_counts;
    QDateTime m_nextOpening;
};

} // namespace corvalen::demo
