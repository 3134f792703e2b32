#pragma once

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QString>

namespace corvalen::demo {

class DemoService;

// The points routes' state of one DemoService: the score each account (uid) has spent, each
// account's history (a default one with every entry type and an undated entry until a test
// sets its own), and test switches that fail the history requests or the user request after the
// next accepted redemption. Main thread only.
class DemoPoints final : public QObject {
    Q_OBJECT
public:
    explicit DemoPoints(QObject *parent = nullptr)
        : QObject(parent)
    {}
    Q_DISABLE_COPY_MOVE(DemoPoints)

    static DemoPoints &of(DemoService &service);

    // The history entries of the default list, oldest first as the service keeps them.
    static QJsonArray defaultHistory();

    qint64 spent(const QString &uid) const { return m_spent.value(uid); }
    void spend(const QString &uid, qint64 score) { m_spent[uid] += score; }

    QJsonArray history(const QString &uid) const { return m_history.value(uid, defaultHistory()); }
    void setHistory(const QString &uid, QJsonArray entries)
    {
        m_history.insert(uid, std::move(entries));
    }
    void addHistory(const QString &uid, const QJsonObject &entry);

    // While set, history requests are answered 503.
    void setHistoryFailing(bool failing) { m_failHistory = failing; }
    bool historyFailing() const { return m_failHistory; }

    void failNextUserRefresh(bool fail = true) { m_failRefresh = fail; }
    bool refreshFailing() const { return m_failRefresh && m_redeemed; }
    void noteRedeemed() { m_redeemed = true; }
    void refreshFailed() { m_failRefresh = m_redeemed = false; }

private:
    QHash<QString, qint64> m_spent;
    QHash<QString, QJsonArray> m_history;
    bool m_failHistory = false;
    bool m_failRefresh = false;
    bool m_redeemed = false;
};

} // namespace corvalen::demo
