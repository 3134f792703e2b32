/*
 * Checks how hosts are ordered and picked from the recorded probe statistics, without probing
 * anything. Each test writes statistics and a hub list straight into the shared state, then asks
 * the sorting function, the API object or the search object for its choice. A status of 1 stands
 * for an answer, -1 for a failure and 0 for a probe still open. The order in which statistics are
 * first written matters, because it decides ties between equally fast hosts.
 */
#include "app/service/discovery/hostranking.h"
#include "tests/app/service/discovery/discovery_fixture.h"

namespace corvalen::testing {
namespace {

class RankingTest : public DiscoveryTest {
protected:
    // Writes the fields a probe would leave behind. A host keeps the place of its first `stat`
    // call among the entries. The protocol separates web hosts from custom-protocol ones.
    void stat(const QString &host, int status, qint64 duration,
              const QString &protocol = QStringLiteral("http"))
    {
        app::HostStat &e = state().hostStats.entry(host);
        e.status = status;
        e.duration = duration;
        e.protocol = protocol;
    }
};

TEST_F(RankingTest, AnsweredFirstThenFasterAndEqualHostsKeepTheirOrder)
{
    stat(QStringLiteral("failed-fast"), -1, 5);
    stat(QStringLiteral("failed-slow"), -1, 50);
    stat(QStringLiteral("slow"), 1, 300);
    stat(QStringLiteral("fast"), 1, 20);
    stat(QStringLiteral("tie-a"), 1, 100);
    stat(QStringLiteral("tie-b"), 1, 100);
    stat(QStringLiteral("pending"), 0, 0);
    // The list order differs from the order of the `stat` calls on purpose: `tie-b` stands before
    // `tie-a` here and must stay there, although `tie-a` was recorded first.
    QStringList hosts{
        QStringLiteral("failed-slow"), QStringLiteral("unknown"), QStringLiteral("pending"),
        QStringLiteral("tie-b"),       QStringLiteral("slow"),    QStringLiteral("failed-fast"),
        QStringLiteral("tie-a"),       QStringLiteral("fast"),    QStringLiteral("unknown2")};
    // Three bands result: answered hosts by duration (20, 100, 100, 300), then hosts with no
    // result in their list order, then failed hosts by duration (5 before 50). A fast failure thus
    // never passes a host that has not been tried.
    app::sortHostsByStats(hosts, state().hostStats);
    EXPECT_EQ(hosts,
              (QStringList{QStringLiteral("fast"), QStringLiteral("tie-b"), QStringLiteral("tie-a"),
                           QStringLiteral("slow"), QStringLiteral("unknown"),
                           QStringLiteral("pending"), QStringLiteral("unknown2"),
                           QStringLiteral("failed-fast"), QStringLiteral("failed-slow")}));
    // A host without statistics and one with status 0 compare as equal, which is why the sort
    // leaves them in place among each other.
    EXPECT_EQ(app::compareHostsByStats(state().hostStats, QStringLiteral("pending"),
                                       QStringLiteral("unknown")),
              0);
}

TEST_F(RankingTest, FastestHostsAreTheFasterAnswerAndTheEarlierEntryOnATie)
{
    stat(QStringLiteral("https://one"), 1, 40);
    stat(QStringLiteral("tcp://two:637"), 1, 40, QStringLiteral("crv"));
    stat(QStringLiteral("https://three"), 1, 40);
    stat(QStringLiteral("tcp://four:637"), 1, 40, QStringLiteral("crv"));
    stat(QStringLiteral("https://outside"), 1, 1);
    // The hub list runs against the order of the statistics. At 40 ms each, the hosts recorded
    // first win, `one` and `two`, not the ones listed first. `outside` took 1 ms but is not on the
    // list, so it does not count.
    state().hubHosts = {QStringLiteral("https://three"), QStringLiteral("tcp://four:637"),
                        QStringLiteral("tcp://two:637"), QStringLiteral("https://one")};
    EXPECT_EQ(m_api->fastestHost(), QStringLiteral("https://one"));
    EXPECT_EQ(m_api->fastestCustomProtocolHost(), QStringLiteral("tcp://two:637"));

    // A faster answer wins over the earlier entries, slower ones after it do not.
    stat(QStringLiteral("https://five"), 1, 30);
    stat(QStringLiteral("tcp://six:637"), 1, 30, QStringLiteral("crv"));
    stat(QStringLiteral("https://seven"), 1, 35);
    stat(QStringLiteral("tcp://eight:637"), 1, 35, QStringLiteral("crv"));
    state().hubHosts << QStringLiteral("https://five") << QStringLiteral("tcp://six:637")
                     << QStringLiteral("https://seven") << QStringLiteral("tcp://eight:637");
    EXPECT_EQ(m_api->fastestHost(), QStringLiteral("https://five"));
    EXPECT_EQ(m_api->fastestCustomProtocolHost(), QStringLiteral("tcp://six:637"));
}

TEST_F(RankingTest, FastestWebHostIsCachedWhileItStaysAHubHost)
{
    EXPECT_EQ(m_search->fastestHttpHost(), std::nullopt);
    stat(QStringLiteral("https://slow"), 1, 90);
    stat(QStringLiteral("tcp://custom:637"), 1, 1, QStringLiteral("crv"));
    stat(QStringLiteral("https://elsewhere"), 1, 5);
    state().hubHosts = {QStringLiteral("https://slow"), QStringLiteral("tcp://custom:637")};
    // `custom` is faster but not a web host, and `elsewhere` is faster but not on the hub list, so
    // the 90 ms host is the answer and is remembered.
    EXPECT_EQ(m_search->fastestHttpHost(), QStringLiteral("https://slow"));

    // A faster host does not displace the cached one while that stays a hub host.
    stat(QStringLiteral("https://quick"), 1, 2);
    state().hubHosts.append(QStringLiteral("https://quick"));
    EXPECT_EQ(m_search->fastestHttpHost(), QStringLiteral("https://slow"));

    // Outside the hub list, answered web hosts anywhere count; then the last answer stays.
    state().hubHosts = {QStringLiteral("tcp://custom:637")};
    // The remembered host has left the list and no web host is on it, so the choice widens to the
    // recorded web hosts: 2 ms beats 5 ms and 90 ms.
    EXPECT_EQ(m_search->fastestHttpHost(), QStringLiteral("https://quick"));
    state().hostStats.clear();
    // With no statistics left there is nothing to choose from, yet the earlier answer is returned,
    // not an empty one.
    EXPECT_EQ(m_search->fastestHttpHost(), QStringLiteral("https://quick"));
}

} // namespace
} // namespace corvalen::testing
