#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace corvalen::demo {

class DemoService;

// The demo's store-credit codes: kDemoCreditCode redeems once (then it is used),
// kDemoUsedCreditCode was used before; any other code is "not found".
inline constexpr char kDemoCreditCode[] = "CRV-30-DAYS";
inline constexpr char kDemoUsedCreditCode[] = "CRV-USED-01";
inline constexpr char kDemoCreditUsedReason[] = "card already used";

// The redemption routes' state of one DemoService: the codes used, and a test switch that
// makes the next user request fail ("system busy") after a redemption. Main thread only.
class DemoCredits final : public QObject {
    Q_OBJECT
public:
    explicit DemoCredits(QObject *parent = nullptr)
        : QObject(parent)
    {}
    Q_DISABLE_COPY_MOVE(DemoCredits)

    static DemoCredits &of(DemoService &service);

    bool used(const QString &code) const { return m_used.contains(code); }
    void use(const QString &code) { m_used.insert(code); }
    // The user request after the next accepted redemption is refused.
    void failNextUserRefresh(bool fail = true) { m_failRefresh = fail; }
    bool refreshFailing() const { return m_failRefresh && m_redeemed; }
    void noteRedeemed() { m_redeemed = true; }
    void refreshFailed() { m_failRefresh = m_redeemed = false; }

private:
    QSet<QString> m_used{QString::fromLatin1(kDemoUsedCreditCode)};
    bool m_failRefresh = false;
    bool m_redeemed = false;
};

} // namespace corvalen::demo
