// The DNS fast test against a UDP responder on 127.0.0.1: the query's bytes, the reply
// times it measures, the datagrams it must not count, and the panel's results.
#include <QLabel>
#include <QNetworkDatagram>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include "app/connection/dnsfasttest.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "platform/settings/settings.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/runtask.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace dnsfasttest_test {

using namespace std::chrono_literals;

// What the responder does with one query.
struct DnsAnswer {
    // Both decoy kinds send the good answer as well, after the decoy, so a query with a decoy
    // still counts as answered. Silent sends nothing at all.
    enum Kind { Answer, Silent, OtherPortFirst, WrongIdFirst } kind = Answer;
    // Takes effect only when the responder holds a clock. Silent never reads it, so the test clock
    // stands still for an unanswered query.
    qint64 delayMs = 0; // how far the test clock moves before the answer
};

// Answers each query as planned, moving the test's clock by the planned delay first, so
// that the measured time is exactly the delay. Decoys go out before the answer.
class DnsResponder {
public:
    // The plan is used in order of arrival: the first query gets entry 0. The clock is borrowed
    // and must outlive the responder; null leaves time to the real clock.
    explicit DnsResponder(std::vector<DnsAnswer> plan, qint64 *clock = nullptr)
        : m_plan(std::move(plan))
        , m_clock(clock)
    {
        // Port 0 lets the system pick a free port, so port() and address() mean something only
        // after this bind. The second socket exists to send from a port the query did not go to.
        EXPECT_TRUE(m_socket.bind(QHostAddress::LocalHost, 0));
        EXPECT_TRUE(m_decoy.bind(QHostAddress::LocalHost, 0));
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this]() { onQuery(); });
    }

    quint16 port() const { return m_socket.localPort(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    QList<QByteArray> received;

private:
    void onQuery()
    {
        // One readyRead can stand for several waiting datagrams, so the queue is emptied each
        // time.
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = m_socket.receiveDatagram();
            // Taken before the append, so it is the zero-based number of this query. Queries
            // beyond the end of the plan are recorded but get no answer.
            const qsizetype index = received.size();
            received.append(query.data());
            const DnsAnswer answer = index < qsizetype(m_plan.size())
                                         ? m_plan[size_t(index)]
                                         : DnsAnswer{DnsAnswer::Silent};
            if (answer.kind == DnsAnswer::Silent)
                continue;
            // The reply is the query sent back with new flags: 0x81 0x80 marks a response without
            // an error, with recursion desired and available. The ID and the question stay as they
            // were, and no answer records are added.
            QByteArray reply = query.data();
            reply[2] = char(0x81);
            reply[3] = char(0x80);
            // The bytes equal those of the real answer and only the source port differs, so a
            // reader that ignores the sender would take this one.
            if (answer.kind == DnsAnswer::OtherPortFirst)
                m_decoy.writeDatagram(reply, query.senderAddress(), quint16(query.senderPort()));
            if (answer.kind == DnsAnswer::WrongIdFirst) {
                // Here the sender is right and the ID is wrong. Byte 1 is the low half of the ID,
                // so a query that starts 19 6b gets a decoy that starts 19 6c.
                QByteArray other = reply;
                other[1] = char(0x6C);
                m_socket.writeDatagram(other, query.senderAddress(), quint16(query.senderPort()));
            }
            const bool decoyed = answer.kind != DnsAnswer::Answer;
            const QHostAddress to = query.senderAddress();
            const quint16 port = quint16(query.senderPort());
            // After a decoy, the answer waits a little so that the decoy surely comes first.
            QTimer::singleShot(decoyed ? 30ms : 0ms, &m_socket, [this, reply, to, port, answer]() {
                // The clock moves just before the send and not when the decoy leaves. With the
                // clock at 1000 and a delay of 12, a counted decoy would measure 0, while the
                // answer measures 1012 - 1000 = 12.
                if (m_clock)
                    *m_clock += answer.delayMs;
                m_socket.writeDatagram(reply, to, port);
            });
        }
    }

    std::vector<DnsAnswer> m_plan;
    qint64 *m_clock;
    QUdpSocket m_socket;
    QUdpSocket m_decoy;
};

// The timings, settings, brand, build values and translations touched here are shared by the whole
// process, so each test sets them up afresh and TearDown puts back what would disturb the next.
class DnsFastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        resetBuildValuesForTesting();
        resetBrandTheme();
        TranslationStore::shared().resetForTesting();
        TranslationStore::shared().loadAssetTranslations(kLanguageEnglish);
        auto &t = dnsTestTimings();
        t.replyLimit = 300ms;
        t.pause = 5ms;
        // The clock reads a member of this fixture, so it must not stay installed after the test.
        t.clock = [this]() { return m_now; };
    }

    void TearDown() override
    {
        // Removes the clock that captured this fixture; left in place, a later query would read a
        // destroyed object.
        dnsTestTimings() = {};
        corvalen::platform::Settings::instance().clearForTesting();
        resetBuildValuesForTesting();
        resetBrandTheme();
    }

    // Call it before the run starts. The port differs from one responder to the next, so the
    // setting has to come from the responder in use, which must live until the run ends.
    void useResolver(const DnsResponder &responder)
    {
        corvalen::platform::Settings::instance().setForTesting("dns_test_resolver",
                                                               responder.address().toStdString());
    }

    // Needs a filled table: item() returns null for a cell that was never set, and the result is
    // dereferenced unchecked.
    static QString cell(const DnsFastTestPage &page, int row, int column)
    {
        return page.resultTable()->item(row, column)->text();
    }

    // Test time in milliseconds. The start value does not matter, because the tests look at
    // differences only.
    qint64 m_now = 1'000;
};

TEST_F(DnsFastTest, TheResolverReceivesTheTwentySevenBytesOfTheQuery)
{
    DnsResponder responder({{DnsAnswer::Answer, 7}}, &m_now);
    const auto resolver = parseDnsResolver(responder.address());
    ASSERT_TRUE(resolver);
    const auto elapsed = runTask(queryDnsOnce(dnsTestQuery(), *resolver));
    ASSERT_TRUE(elapsed);
    // There are two levels of optional: the outer one comes from runTask, the inner one says
    // whether a reply was counted.
    EXPECT_EQ(*elapsed, std::optional<double>(7.0));
    ASSERT_EQ(responder.received.size(), 1);
    // Twelve header bytes hold the ID 196b, the recursion flag, one question and three zero
    // counts. Then come a label of five, a label of three and the closing zero, 6 + 4 + 1 = 11
    // bytes, and two bytes each for type and class: 12 + 11 + 4 = 27.
    EXPECT_EQ(responder.received.first().toHex(), QByteArray("196b01000001000000000000"
                                                             "056170706c6503636f6d00"
                                                             "00010001"));
    EXPECT_EQ(responder.received.first().size(), 27);
}

struct NameRow {
    const char *label;
    const char *name;
    bool valid;
};

class DnsQueryNames : public ::testing::TestWithParam<NameRow> {};

TEST_P(DnsQueryNames, OnlyHostNamesMakeAQuery)
{
    const NameRow row = GetParam();
    const QByteArray query = dnsQueryMessage(QString::fromLatin1(row.name));
    // A name that cannot be encoded is reported as an empty message, not as an error value.
    EXPECT_EQ(!query.isEmpty(), row.valid);
    if (row.valid) {
        EXPECT_EQ(query.size(), 12 + 1 + qsizetype(qstrlen(row.name)) + 1 + 4);
    }
}

// A DNS label has 1 to 63 bytes, which is why the empty and the overlong label are refused. The
// row labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, DnsQueryNames,
    ::testing::Values(
        NameRow{"fiveAndThree", "baidu.com", true}, NameRow{"threeLabels", "www.example.org", true},
        NameRow{"empty", "", false}, NameRow{"emptyLabel", "a..b", false},
        NameRow{"space", "bad name.com", false},
        NameRow{"longLabel", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com",
                false}),
    [](const auto &info) { return std::string(info.param.label); });

struct ResolverRow {
    const char *label;
    const char *text;
    bool valid;
    // Compared for valid rows only; the refused rows carry 0 as a filler.
    quint16 port;
};

class DnsResolverSetting : public ::testing::TestWithParam<ResolverRow> {};

TEST_P(DnsResolverSetting, TakesAnIpv4AddressAndAnOptionalPort)
{
    const ResolverRow row = GetParam();
    const auto resolver = parseDnsResolver(QString::fromLatin1(row.text));
    // This must be an ASSERT: a valid row that failed to parse would otherwise go on to
    // dereference an empty optional.
    ASSERT_EQ(resolver.has_value(), row.valid);
    if (row.valid) {
        EXPECT_EQ(resolver->port, row.port);
    }
}

// Without a port the DNS port 53 is used. 70000 lies above 65535 and must be refused, not cut to
// 16 bits, which would give 70000 - 65536 = 4464.
INSTANTIATE_TEST_SUITE_P(Settings, DnsResolverSetting,
                         ::testing::Values(ResolverRow{"plain", "9.9.9.9", true, 53},
                                           ResolverRow{"withPort", "127.0.0.1:5353", true, 5353},
                                           ResolverRow{"ipv6", "::1", false, 0},
                                           ResolverRow{"hostName", "dns.example:53", false, 0},
                                           ResolverRow{"portZero", "1.2.3.4:0", false, 0},
                                           ResolverRow{"portTooLarge", "1.2.3.4:70000", false, 0}),
                         [](const auto &info) { return std::string(info.param.label); });

struct RunRow {
    const char *label;
    std::vector<DnsAnswer> plan;
    // Empty: the run ends with the timeout message.
    QStringList values; // successful, fastest, slowest, average
};

// Takes the parameter from WithParamInterface because DnsFastTest already derives from Test;
// TestWithParam would bring in a second Test base.
class DnsFastTestRuns : public DnsFastTest, public ::testing::WithParamInterface<RunRow> {};

TEST_P(DnsFastTestRuns, ShowTheAnswersOfTheFiveQueries)
{
    const RunRow &row = GetParam();
    DnsResponder responder(row.plan, &m_now);
    useResolver(responder);
    DnsFastTestPage page;
    page.resize(420, 500);
    page.show();
    EXPECT_EQ(page.messageLabel()->text(), translate(QStringLiteral("dns_fast_test_msg")));

    ASSERT_TRUE(runTask(page.runDnsFastTest()));

    // A query without an answer does not end the run early: all five go out in the silent row too.
    EXPECT_EQ(responder.received.size(), 5);
    if (row.values.isEmpty()) {
        EXPECT_FALSE(page.state().showResults);
        EXPECT_FALSE(page.resultTable()->isVisible());
        EXPECT_EQ(page.messageLabel()->text(), translate(QStringLiteral("dns_fast_test_timeout")));
        // The checks below index row.values, which is empty in this case.
        return;
    }
    ASSERT_TRUE(page.state().showResults);
    EXPECT_TRUE(page.messageLabel()->isHidden());
    // The attempts row counts the queries sent, so it shows 5 even where only two were answered.
    EXPECT_EQ(cell(page, 0, 1), QStringLiteral("5"));
    EXPECT_EQ(cell(page, 1, 1), row.values[0]);
    EXPECT_EQ(cell(page, 2, 1), row.values[1]);
    EXPECT_EQ(cell(page, 3, 1), row.values[2]);
    EXPECT_EQ(cell(page, 4, 1), row.values[3]);
    EXPECT_EQ(cell(page, 0, 0), translate(QStringLiteral("dns_fast_test_attempts")));
}

using A = DnsAnswer;
// The average covers the answered queries only: in twoOfFive it is (10 + 30) / 2 = 20, not 40 / 5
// = 8. With decoys it is (12 + 18 + 15 + 21 + 9) / 5 = 75 / 5 = 15; a counted decoy would bring in
// a 0 and pull the fastest time down as well.
INSTANTIATE_TEST_SUITE_P(
    Runs, DnsFastTestRuns,
    ::testing::Values(
        RunRow{
            "allFive",
            {{A::Answer, 20}, {A::Answer, 25}, {A::Answer, 30}, {A::Answer, 35}, {A::Answer, 40}},
            {QStringLiteral("5"), QStringLiteral("20.00"), QStringLiteral("40.00"),
             QStringLiteral("30.00")}},
        RunRow{"twoOfFive",
               {{A::Answer, 10}, {A::Silent}, {A::Answer, 30}, {A::Silent}, {A::Silent}},
               {QStringLiteral("2"), QStringLiteral("10.00"), QStringLiteral("30.00"),
                QStringLiteral("20.00")}},
        RunRow{"decoysAreNotCounted",
               {{A::OtherPortFirst, 12},
                {A::WrongIdFirst, 18},
                {A::Answer, 15},
                {A::OtherPortFirst, 21},
                {A::Answer, 9}},
               {QStringLiteral("5"), QStringLiteral("9.00"), QStringLiteral("21.00"),
                QStringLiteral("15.00")}},
        RunRow{"silence", {{A::Silent}, {A::Silent}, {A::Silent}, {A::Silent}, {A::Silent}}, {}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(DnsFastTest, TheRealClockMeasuresADelayedReply)
{
    dnsTestTimings().clock = {};
    // Set above the 2500 ms upper bound checked below, so that a slow machine fails on the
    // measured time and not on a missing reply.
    dnsTestTimings().replyLimit = 3s;
    // No clock is passed, so the planned delay of 0 moves nothing; the wait comes from the
    // responder's 30 ms timer after the decoy. Taking the decoy for the answer would give a much
    // shorter time.
    DnsResponder responder({{A::OtherPortFirst, 0}});
    const auto resolver = parseDnsResolver(responder.address());
    ASSERT_TRUE(resolver);
    const auto elapsed = runTask(queryDnsOnce(dnsTestQuery(), *resolver));
    ASSERT_TRUE(elapsed && elapsed->has_value());
    // The answer follows its decoy by 30 ms; a loaded machine may add much more.
    EXPECT_GE(**elapsed, 30.0);
    EXPECT_LT(**elapsed, 2500.0);
}

TEST_F(DnsFastTest, AnUnusableResolverSettingEndsWithTheTimeoutMessage)
{
    // A host name is no IPv4 address, so the setting cannot be parsed. The run must still finish
    // and report through the page's state.
    corvalen::platform::Settings::instance().setForTesting("dns_test_resolver", "dns.example");
    DnsFastTestPage page;
    ASSERT_TRUE(runTask(page.runDnsFastTest()));
    EXPECT_EQ(page.state().messageKey, QStringLiteral("dns_fast_test_timeout"));
}

class DnsFastTestLooks : public DnsFastTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(DnsFastTestLooks, ScreenshotsOfMessageAndResults)
{
    setAppKey(QString::fromLatin1(GetParam()));
    // The theme must be reset after the key changes and before brandTheme() is read for the
    // palette below, or the pictures could show the previous brand.
    resetBrandTheme();
    DnsResponder responder(
        {{A::Answer, 20}, {A::Answer, 25}, {A::Answer, 30}, {A::Answer, 35}, {A::Answer, 40}},
        &m_now);
    useResolver(responder);
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(brandTheme()->panel()));
    host.setPalette(pal);
    host.resize(420, 420);
    // The host widget owns the page and deletes it at the end of the test.
    auto *page = new DnsFastTestPage(&host);
    page->setGeometry(0, 0, 420, 420);
    host.show();
    // Lets the pending layout and paint events run before the picture is taken.
    processEvents();
    saveScreenshot(&host,
                   QStringLiteral("dns_fast_test_message_") + QString::fromLatin1(GetParam()));
    ASSERT_TRUE(runTask(page->runDnsFastTest()));
    processEvents();
    // The button fills the page's width less 32 pixels of margin, 388 in all.
    EXPECT_EQ(page->runButton()->width(), 420 - 32);
    saveScreenshot(&host,
                   QStringLiteral("dns_fast_test_results_") + QString::fromLatin1(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Brands, DnsFastTestLooks, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace dnsfasttest_test
