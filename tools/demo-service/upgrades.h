#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

namespace corvalen::demo {

class DemoService;

// How the demo values an upgrade ("--upgrade-quote=" on the command line, default
// "trade-in"): the trade-in alone ("discount"), with the price of the target plan
// ("priced"), and that price marked "dynamic" "true" ("dynamic") or "false" ("fixed").
enum class DemoQuoteKind { TradeIn, Priced, Dynamic, Fixed };

// The upgrade routes' state of one DemoService: the quote kind, a scripted quote or refusal that
// replaces the computed one, and the upgrade orders cancelled. Main thread only.
class DemoUpgrades final : public QObject {
    Q_OBJECT
public:
    explicit DemoUpgrades(QObject *parent = nullptr)
        : QObject(parent)
    {}
    Q_DISABLE_COPY_MOVE(DemoUpgrades)

    static DemoUpgrades &of(DemoService &service);

    void setQuoteKind(DemoQuoteKind kind) { m_kind = kind; }
    DemoQuoteKind quoteKind() const { return m_kind; }
    // Every later quote answers this "data" ("status" "ok" added); an empty object
    // goes back to computed quotes.
    void scriptQuote(QJsonObject data) { m_script = std::move(data); }
    const QJsonObject &scriptedQuote() const { return m_script; }
    // Every later quote is refused with `reason`; empty: quotes are answered again.
    void refuseQuotes(QString reason) { m_refusal = std::move(reason); }
    const QString &quoteRefusal() const { return m_refusal; }

    // The upgrade of `fromOid` was cancelled (the order it upgrades keeps running).
    void markCancelled(const QString &fromOid) { m_cancelled.insert(fromOid); }
    bool cancelled(const QString &fromOid) const { return m_cancelled.contains(fromOid); }

private:
    DemoQuoteKind m_kind = DemoQuoteKind::TradeIn;
    QJsonObject m_script;
    QString m_refusal;
    QSet<QString> m_cancelled;
};

} // namespace corvalen::demo
