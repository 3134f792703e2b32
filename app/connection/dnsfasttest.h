#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
namespace corvalen::toolkit {
class StyledButton;
}
class QStackedWidget;
class QTableWidget;

namespace corvalen::app {

class UserModel;

inline constexpr quint16 kDnsQueryId = 0x196B;
inline constexpr int kDnsTestAttempts = 5;

// Waits of the test; the defaults are the product's, tests shorten them.
struct DnsTestTimings {
    // How long one query waits for its reply.
    std::chrono::milliseconds replyLimit{3'000};
    // The pause after each query.
    std::chrono::milliseconds pause{1'000};
    // The stopwatch's clock in milliseconds; none: a monotonic clock.
    std::function<qint64()> clock;
};
DnsTestTimings &dnsTestTimings();

// The resolver the test asks: the setting "dns_test_resolver" ("address:port", the port
// 53 when left out). None when the setting is not an IPv4 address with a valid port.
struct DnsResolver {
    QHostAddress address;
    quint16 port = 53;
};
std::optional<DnsResolver> parseDnsResolver(const QString &text);
std::optional<DnsResolver> dnsTestResolver();

// A standard recursive query (id 0x196B, one question of type A, class IN) for `name` in
// label form; empty when `name` is not a host name (labels of 1 to 63 letters, digits or
// "-"). The setting "dns_test_name" gives the name; a five- and a three-letter label make
// the 27 bytes the test sends.
QByteArray dnsQueryMessage(const QString &name);
// dnsQueryMessage of the setting, or of the default name when the setting is no host name.
QByteArray dnsTestQuery();

// Sends `query` once from a fresh IPv4 socket and gives the whole milliseconds until the
// resolver's reply: the first datagram from the resolver's address and port whose id is
// 0x196B (anything else is dropped). None after the reply limit or on any failure.
QCoro::Task<std::optional<double>> queryDnsOnce(QByteArray query, DnsResolver resolver);

// What the panel shows. `messageKey` while no results are shown.
struct DnsFastTestPageState {
    QString messageKey = QStringLiteral("dns_fast_test_msg");
    bool showResults = false;
    std::optional<double> fastest;
    std::optional<double> slowest;
    std::optional<double> average;
    QList<double> replyTimes;
    QByteArray dnsQuery;
};

// The DNS fast test panel for testers and administrators: five queries to the resolver,
// then the count of answers and the fastest, slowest and average reply. Main thread only.
class DnsFastTestPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DnsFastTestPage)

public:
    explicit DnsFastTestPage(QWidget *parent = nullptr);
    ~DnsFastTestPage() override;

    const DnsFastTestPageState &state() const { return m_state; }
    toolkit::StyledButton *runButton() const { return m_button; }
    QLabel *messageLabel() const { return m_message; }
    QTableWidget *resultTable() const { return m_table; }

    // One test; completes once the results or the failure message are shown.
    QCoro::Task<void> runDnsFastTest();

Q_SIGNALS:
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void onButton();

    DnsFastTestPageState m_state;
    QLabel *m_title;
    QLabel *m_message;
    QWidget *m_results;
    QLabel *m_resultHeading;
    QTableWidget *m_table;
    toolkit::StyledButton *m_button;
};

// The panel for a user with the role "tester" or "admin"; nullptr for anyone else.
DnsFastTestPage *dnsFastTestPageFor(const UserModel &users, QWidget *parent = nullptr);

} // namespace corvalen::app
