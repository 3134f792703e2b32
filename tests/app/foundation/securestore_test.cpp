/*
 * Checks how values are encrypted, written, read back and removed under a key, first against an
 * in-memory store and finally against one on disk. The fixture clears the process-wide state and
 * builds a fake store over a backing whose flags inject failures and whose counters record what
 * reached it. A test seeds entries, sets the flags, runs the coroutine to its end with runTask,
 * and compares the result with the entries, attempts and calls. runTask wraps the result in an
 * optional of its own, so a read yields a nested optional whose outer layer is dereferenced first.
 */
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/foundation/buildvalues.h"
#include "app/foundation/securestore.h"
#include "platform/securekeystore/fakesecurekeystore.h"
#include "platform/securekeystore/filesecurekeystore.h"
#include "platform/settings/settings.h"
#include "tests/support/runtask.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/locator/servicelocator.h"

using namespace corvalen::app;
using corvalen::platform::FakeSecureKeyStore;
using corvalen::platform::SecureAccessibility;
using corvalen::platform::Settings;
using corvalen::testing::runTask;
using corvalen::toolkit::ServiceLocator;

namespace {

class SecureStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The locator, the settings and the build values outlive a single test. A store registered
        // earlier or a leftover "storage_key" would change which store is used or whether
        // encryption works.
        ServiceLocator::instance().reset();
        Settings::instance().clearForTesting();
        resetBuildValuesForTesting();
        // The backing is held apart from the store so that tests can set its failure flags and
        // read its counters directly. A new one for each test starts the counts afresh.
        m_backing = std::make_shared<FakeSecureKeyStore::Backing>();
        m_store = std::make_shared<FakeSecureKeyStore>(
            m_backing, appSecureStoreOptions(QStringLiteral("corvalen")));
    }
    void TearDown() override
    {
        // Drops a store or setting that a test left behind. Build values are not reset here, so a
        // test that changes the app key has to reset them itself.
        ServiceLocator::instance().reset();
        Settings::instance().clearForTesting();
    }
    // Gives the live map, so tests can plant or erase entries without going through writeSecure.
    // Indexing it with an absent key inserts an empty entry, which is why absence is checked with
    // count().
    std::map<QString, QString> &entries() { return m_store->entries(); }

    std::shared_ptr<FakeSecureKeyStore::Backing> m_backing;
    std::shared_ptr<FakeSecureKeyStore> m_store;
};

TEST_F(SecureStoreTest, WriteStoresEncryptedFormAndReadDecrypts)
{
    EXPECT_TRUE(
        *runTask(writeSecure(QStringLiteral("password"), QStringLiteral("hunter2"), 5, m_store)));
    // If nothing had been stored, this lookup would give an empty string, which does not contain
    // the password either. The decryption check below is therefore needed as well.
    const QString stored = entries()[QStringLiteral("password")];
    EXPECT_FALSE(stored.contains(QStringLiteral("hunter2")));
    EXPECT_EQ(decryptValue(stored), QStringLiteral("hunter2"));
    EXPECT_EQ(*runTask(readSecure(QStringLiteral("password"), 5, m_store)),
              QStringLiteral("hunter2"));
    // A key that was never stored gives no value at all, unlike an entry that is there but cannot
    // be decrypted, which reads as empty text.
    EXPECT_EQ(*runTask(readSecure(QStringLiteral("missing"), 5, m_store)), std::nullopt);
}

TEST_F(SecureStoreTest, WritingNoValueRemovesTheKey)
{
    // Planted directly in the map, so the removal has to work on an entry this run has neither
    // read nor written.
    entries()[QStringLiteral("user")] = encryptValue(QStringLiteral("{}"));
    EXPECT_TRUE(*runTask(writeSecure(QStringLiteral("user"), std::nullopt, 5, m_store)));
    EXPECT_EQ(entries().count(QStringLiteral("user")), 0u);
    // The key is already gone by now: removing an absent key counts as success, so callers need
    // not look first.
    EXPECT_TRUE(*runTask(writeSecure(QStringLiteral("user"), std::nullopt, 5, m_store)));
}

// The old value must not outlive a write meant to replace it (a signed-out user's record,
// a renewed token); the write still reports that the new value was not kept.
TEST_F(SecureStoreTest, EncryptionFailureRemovesTheEntryAndReportsNotWritten)
{
    entries()[QStringLiteral("user")] = encryptValue(QStringLiteral("old value"));
    entries()[QStringLiteral("other")] = encryptValue(QStringLiteral("kept"));
    // Set only after both entries are seeded, because encryptValue needs a usable key too. From
    // here on the new value cannot be encrypted.
    Settings::instance().setForTesting("storage_key", "not a key");
    EXPECT_FALSE(
        *runTask(writeSecure(QStringLiteral("user"), QStringLiteral("new value"), 5, m_store)));
    EXPECT_EQ(entries().count(QStringLiteral("user")), 0u);
    // Only the entry under the key being written is given up; its neighbours stay even though the
    // storage key is unusable.
    EXPECT_EQ(entries().count(QStringLiteral("other")), 1u);
    EXPECT_EQ(*runTask(readSecure(QStringLiteral("user"), 5, m_store)), std::nullopt);
}

// The two readers differ on purpose here. readSecure reports that an entry exists by giving an
// empty string, which does not compare equal to none, while readSecureJson gives none because
// empty text is no JSON document.
TEST_F(SecureStoreTest, UndecryptableEntryReadsAsEmptyTextAndJsonAsNone)
{
    entries()[QStringLiteral("serverConfig")] = QStringLiteral("garbage that is no stored form");
    EXPECT_EQ(*runTask(readSecure(QStringLiteral("serverConfig"), 5, m_store)), QString());
    EXPECT_EQ(*runTask(readSecureJson(QStringLiteral("serverConfig"), m_store)), std::nullopt);
}

// The node list is stored as the server sent it: 20,000 nodes of nine values (2.7 MB) are
// more values than an outside reply's limit, and must still read back.
TEST_F(SecureStoreTest, ALargeStoredNodeListReadsBack)
{
    // The ordered type keeps members in insertion order and compares them in that order, so the
    // final equality also shows that the order of the fields survived.
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    // Each pass adds one object of nine members, so the list holds 20,000 x 9 = 180,000 plain
    // values besides the objects themselves.
    for (int i = 0; i < 20000; ++i)
        nodes.push_back({{"id", i},
                         {"name", "Node " + std::to_string(i)},
                         {"country", "de"},
                         {"host", "n" + std::to_string(i) + ".example.net"},
                         {"port", 443},
                         {"load", i % 100},
                         {"online", true},
                         {"vip", false},
                         {"group", "standard"}});
    ASSERT_TRUE(*runTask(
        writeSecure(QStringLiteral("nodes"), QString::fromStdString(nodes.dump()), 5, m_store)));
    const auto read = *runTask(readSecureJson(QStringLiteral("nodes"), m_store));
    // Stops the test when nothing was read, since the checks below dereference the result.
    ASSERT_TRUE(read) << "the stored list is refused";
    EXPECT_EQ(read->size(), 20000u);
    EXPECT_EQ(*read, nodes);
}

// One stored text and what must come out of it; an expected value of none means that the text is
// refused. The name becomes part of the test's name, so it must be unique within the table and
// made of letters, digits or underscores.
struct JsonRow {
    const char *name;
    QString text;
    std::optional<nlohmann::ordered_json> expected;
};

class ReadSecureJson : public SecureStoreTest, public ::testing::WithParamInterface<JsonRow> {};

TEST_P(ReadSecureJson, DecodesOrGivesNone)
{
    // The text is properly encrypted, so a result of none comes from decoding the JSON and not
    // from a failed decryption.
    entries()[QStringLiteral("k")] = encryptValue(GetParam().text);
    EXPECT_EQ(*runTask(readSecureJson(QStringLiteral("k"), m_store)), GetParam().expected);
}

// The nesting rows pin the depth limit from both sides. 63 arrays around one object make 64 levels
// and are accepted; 64 arrays around it make 65 and are refused. A bare string counts as a
// document, and 1e999 is refused because a double ends near 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadSecureJson,
    ::testing::Values(
        JsonRow{"Object", QStringLiteral(R"({"b":1,"a":[true]})"),
                nlohmann::ordered_json::parse(R"({"b":1,"a":[true]})")},
        JsonRow{"Text", QStringLiteral(R"("plain")"), nlohmann::ordered_json("plain")},
        JsonRow{"NotJson", QStringLiteral("hello world"), std::nullopt},
        JsonRow{"Truncated", QStringLiteral(R"({"a":)"), std::nullopt},
        JsonRow{"Empty", QString(), std::nullopt},
        JsonRow{"NestedAtTheLimit",
                QString(63, QLatin1Char('[')) + QStringLiteral("{}") +
                    QString(63, QLatin1Char(']')),
                nlohmann::ordered_json::parse(std::string(63, '[') + "{}" + std::string(63, ']'))},
        JsonRow{"NestedOneTooDeep",
                QString(64, QLatin1Char('[')) + QStringLiteral("{}") +
                    QString(64, QLatin1Char(']')),
                std::nullopt},
        JsonRow{"NestedTwoThousandDeep",
                QString(2000, QLatin1Char('[')) + QString(2000, QLatin1Char(']')), std::nullopt},
        JsonRow{"NumberBeyondDouble", QStringLiteral("[1e999]"), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

enum class Op { Write, Read };

// denyTimes is how many attempts are refused before access works again, and denyAlways refuses
// without end. expectAttempts counts the first try as well as the retries.
struct RetryRow {
    const char *name;
    Op op;
    int denyTimes;
    bool denyAlways;
    bool expectSuccess;
    int expectAttempts;
};

class SecureRetry : public SecureStoreTest, public ::testing::WithParamInterface<RetryRow> {};

TEST_P(SecureRetry, AccessDeniedIsRetriedAtOnceUpToFiveMoreTimes)
{
    const RetryRow &row = GetParam();
    // The read rows need an entry to find. The write rows store "w", so their value differs from
    // the one already there.
    entries()[QStringLiteral("k")] = encryptValue(QStringLiteral("v"));
    m_backing->denyTimes = row.denyTimes;
    m_backing->denyAlways = row.denyAlways;
    bool ok = false;
    if (row.op == Op::Write) {
        ok = *runTask(writeSecure(QStringLiteral("k"), QStringLiteral("w"), 5, m_store));
    } else {
        const auto read = *runTask(readSecure(QStringLiteral("k"), 5, m_store));
        // A read that stays denied gives none, the same as a missing key. Since the entry was
        // planted above, none can only mean here that access was refused.
        ok = read.has_value();
        if (ok) {
            EXPECT_EQ(*read, QStringLiteral("v"));
        }
    }
    EXPECT_EQ(ok, row.expectSuccess);
    EXPECT_EQ(m_backing->attempts, row.expectAttempts);
}

// Five retries allow 1 + 5 = 6 attempts. Denied five times, the sixth attempt still succeeds;
// denied six times, the sixth is refused too and the operation fails without a seventh.
INSTANTIATE_TEST_SUITE_P(
    Rule, SecureRetry,
    ::testing::Values(RetryRow{"WriteFirstTime", Op::Write, 0, false, true, 1},
                      RetryRow{"WriteDeniedThreeTimes", Op::Write, 3, false, true, 4},
                      RetryRow{"WriteDeniedFiveTimes", Op::Write, 5, false, true, 6},
                      RetryRow{"WriteDeniedSixTimes", Op::Write, 6, false, false, 6},
                      RetryRow{"WriteAlwaysDenied", Op::Write, 0, true, false, 6},
                      RetryRow{"ReadDeniedThreeTimes", Op::Read, 3, false, true, 4},
                      RetryRow{"ReadAlwaysDenied", Op::Read, 0, true, false, 6}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SecureStoreTest, OtherFailuresAreNotRetried)
{
    // A store that cannot be opened is a different failure from denied access, so one attempt is
    // made despite the five retries allowed. The counter runs on through the whole test: 1 after
    // the write, 2 after the read, 3 after the last write.
    m_backing->cannotOpen = true;
    EXPECT_FALSE(*runTask(writeSecure(QStringLiteral("k"), QStringLiteral("v"), 5, m_store)));
    EXPECT_EQ(m_backing->attempts, 1);
    EXPECT_EQ(*runTask(readSecure(QStringLiteral("k"), 5, m_store)), std::nullopt);
    EXPECT_EQ(m_backing->attempts, 2);
    // The store opens again, but now the write itself fails, which must not be retried either.
    m_backing->cannotOpen = false;
    m_backing->failWrites = true;
    EXPECT_FALSE(*runTask(writeSecure(QStringLiteral("k"), QStringLiteral("v"), 5, m_store)));
    EXPECT_EQ(m_backing->attempts, 3);
}

// One failing write. An I/O failure ends after a single attempt, while denied access uses up all 1
// + 5 = 6.
struct FailedWriteRow {
    const char *name;
    std::optional<QString> value; // none: the write removes the key
    bool denyAlways;              // else an I/O failure
    int expectAttempts;
};

class FailedSecureWrite : public SecureStoreTest,
                          public ::testing::WithParamInterface<FailedWriteRow> {};

// Both kinds of write end in the same awaited failure; the entry stays as it was.
TEST_P(FailedSecureWrite, GivesFalseAndLeavesTheEntry)
{
    const FailedWriteRow &row = GetParam();
    // Kept in its encrypted form, so the comparison at the end shows that the entry itself is
    // untouched and not merely that it decrypts to the same text.
    const QString before = encryptValue(QStringLiteral("kept"));
    entries()[QStringLiteral("user")] = before;
    m_backing->failWrites = !row.denyAlways;
    m_backing->denyAlways = row.denyAlways;
    // The outer optional is kept here to tell two outcomes apart: the task must run to its end,
    // and the answer it gives must be false.
    const auto ok = runTask(writeSecure(QStringLiteral("user"), row.value, 5, m_store));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(*ok);
    EXPECT_EQ(m_backing->attempts, row.expectAttempts);
    EXPECT_EQ(entries()[QStringLiteral("user")], before);
    const QString call =
        (row.value ? QStringLiteral("write:") : QStringLiteral("remove:")) + QStringLiteral("user");
    // Every attempt is recorded, refused ones included. The list must hold the same call
    // expectAttempts times and nothing else, so a failed write of a value may not turn into a
    // removal.
    EXPECT_EQ(m_backing->calls, QStringList(row.expectAttempts, call));

    // With the failure gone, the very same write must succeed, so the failed try leaves nothing
    // behind that blocks a later one.
    m_backing->failWrites = false;
    m_backing->denyAlways = false;
    EXPECT_TRUE(*runTask(writeSecure(QStringLiteral("user"), row.value, 5, m_store)));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailedSecureWrite,
    ::testing::Values(FailedWriteRow{"ValueIoError", QStringLiteral("new"), false, 1},
                      FailedWriteRow{"RemovalIoError", std::nullopt, false, 1},
                      FailedWriteRow{"ValueAlwaysDenied", QStringLiteral("new"), true, 6},
                      FailedWriteRow{"RemovalAlwaysDenied", std::nullopt, true, 6}),
    [](const auto &info) { return std::string(info.param.name); });

// A history for the key followed by a write of "same". The history is a plain function returning
// void, which the ASSERT macros inside it require.
struct UnchangedRow {
    const char *name;
    // What the run did with the key before the write of "same" under test.
    void (*before)(const std::shared_ptr<FakeSecureKeyStore> &store,
                   FakeSecureKeyStore::Backing &backing);
    bool written; // whether that write reaches the store
};

// The second parameter is unused, but the signature has to match the function pointer in the row.
void writeSame(const std::shared_ptr<FakeSecureKeyStore> &store, FakeSecureKeyStore::Backing &)
{
    ASSERT_TRUE(*runTask(writeSecure(QStringLiteral("k"), QStringLiteral("same"), 5, store)));
}

// The entry is planted past writeSecure, so the read is the only way this run can learn the value.
// It shows that reads are remembered as well as writes.
void readSame(const std::shared_ptr<FakeSecureKeyStore> &store, FakeSecureKeyStore::Backing &)
{
    store->entries()[QStringLiteral("k")] = encryptValue(QStringLiteral("same"));
    ASSERT_EQ(*runTask(readSecure(QStringLiteral("k"), 5, store)), QStringLiteral("same"));
}

// "same" was written once but is no longer the latest value. The comparison must be with the last
// write, not with any earlier one.
void writeOther(const std::shared_ptr<FakeSecureKeyStore> &store,
                FakeSecureKeyStore::Backing &backing)
{
    writeSame(store, backing);
    ASSERT_TRUE(*runTask(writeSecure(QStringLiteral("k"), QStringLiteral("other"), 5, store)));
}

// A store whose write failed may hold anything: the next write does not trust the last.
void failWritingOther(const std::shared_ptr<FakeSecureKeyStore> &store,
                      FakeSecureKeyStore::Backing &backing)
{
    // A failed write leaves the old entry in place, so the store may well still hold "same"
    // afterwards. The next write must go through all the same, because what was known about the
    // key no longer counts.
    writeSame(store, backing);
    backing.failWrites = true;
    EXPECT_FALSE(*runTask(writeSecure(QStringLiteral("k"), QStringLiteral("other"), 5, store)));
    backing.failWrites = false;
}

// The write of "same" could not be encrypted and removed the entry: the next one finds none.
void failEncryptingSame(const std::shared_ptr<FakeSecureKeyStore> &store,
                        FakeSecureKeyStore::Backing &backing)
{
    // Leaves "other" as the last known value, so that the write of "same" below is a real change
    // and gets as far as the encryption that is meant to fail.
    writeOther(store, backing);
    Settings::instance().setForTesting("storage_key", "not a key");
    ASSERT_FALSE(*runTask(writeSecure(QStringLiteral("k"), QStringLiteral("same"), 5, store)));
    // Takes the bad key away again and resets the build values; without this the write under test
    // could not be encrypted either.
    Settings::instance().clearForTesting();
    resetBuildValuesForTesting();
    ASSERT_EQ(store->entries().count(QStringLiteral("k")), 0u);
}

// A removal has to clear what is remembered under the key, or the next write of "same" would be
// skipped and the entry would stay missing.
void removeIt(const std::shared_ptr<FakeSecureKeyStore> &store,
              FakeSecureKeyStore::Backing &backing)
{
    writeSame(store, backing);
    ASSERT_TRUE(*runTask(writeSecure(QStringLiteral("k"), std::nullopt, 5, store)));
}

void readItGone(const std::shared_ptr<FakeSecureKeyStore> &store,
                FakeSecureKeyStore::Backing &backing)
{
    writeSame(store, backing);
    // Erased behind the back of writeSecure, so the read that follows is the first to notice.
    // Finding nothing must replace the remembered "same".
    store->entries().erase(QStringLiteral("k"));
    ASSERT_EQ(*runTask(readSecure(QStringLiteral("k"), 5, store)), std::nullopt);
}

void writeSameToAnotherStore(const std::shared_ptr<FakeSecureKeyStore> &store,
                             FakeSecureKeyStore::Backing &backing)
{
    // A second store object with the same options over the same backing. The deleter does nothing
    // because the fixture keeps owning the backing. What was written through one store object must
    // not let a write through another be skipped.
    auto earlier = std::make_shared<FakeSecureKeyStore>(
        std::shared_ptr<FakeSecureKeyStore::Backing>(&backing, [](auto *) {}), store->options());
    writeSame(earlier, backing);
}

class UnchangedValue : public SecureStoreTest,
                       public ::testing::WithParamInterface<UnchangedRow> {};

// A write that would store what this run last read or wrote under the key changes nothing
// and asks the store nothing; anything else reaches the store.
TEST_P(UnchangedValue, IsNotWrittenAgain)
{
    const UnchangedRow &row = GetParam();
    // A failed ASSERT inside the history returns only from that function, and the test carries on
    // with the checks below.
    row.before(m_store, *m_backing);
    // The history may have written already, so only the difference counts. After writeOther, for
    // example, two writes are on record, and the one under test must make it three.
    const int writesBefore = int(m_backing->calls.count(QStringLiteral("write:k")));
    // The result is true whether the write was skipped or carried out, so a caller cannot tell the
    // two apart; only the record of calls can.
    EXPECT_TRUE(*runTask(writeSecure(QStringLiteral("k"), QStringLiteral("same"), 5, m_store)));
    EXPECT_EQ(int(m_backing->calls.count(QStringLiteral("write:k"))) - writesBefore,
              row.written ? 1 : 0)
        << m_backing->calls.join(u' ').toStdString();
    // Holds for both kinds of row: a skipped write is correct only if the entry already has the
    // value.
    EXPECT_EQ(decryptValue(entries()[QStringLiteral("k")]), QStringLiteral("same"));
}

// Only a successful write or read of "same" with nothing in between lets the write be skipped.
// Each of the other rows breaks that in its own way.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnchangedValue,
    ::testing::Values(UnchangedRow{"WrittenBefore", &writeSame, false},
                      UnchangedRow{"ReadBefore", &readSame, false},
                      UnchangedRow{"ChangedSince", &writeOther, true},
                      UnchangedRow{"AfterAFailedWrite", &failWritingOther, true},
                      UnchangedRow{"AfterItCouldNotBeEncrypted", &failEncryptingSame, true},
                      UnchangedRow{"RemovedSince", &removeIt, true},
                      UnchangedRow{"FoundGone", &readItGone, true},
                      UnchangedRow{"WrittenToAnotherStore", &writeSameToAnotherStore, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Skipping covers values only. Even the second of two identical removals, of a key that was never
// there, is sent to the store.
TEST_F(SecureStoreTest, ARemovalAlwaysReachesTheStore)
{
    EXPECT_TRUE(*runTask(writeSecure(QStringLiteral("k"), std::nullopt, 5, m_store)));
    EXPECT_TRUE(*runTask(writeSecure(QStringLiteral("k"), std::nullopt, 5, m_store)));
    EXPECT_EQ(m_backing->calls,
              (QStringList{QStringLiteral("remove:k"), QStringLiteral("remove:k")}));
}

TEST_F(SecureStoreTest, NoRetriesLeftMeansOneAttempt)
{
    // One denial would be overcome by a single retry, so the failure shows that 0 allows none. The
    // argument counts the retries after the first attempt, not the attempts.
    m_backing->denyTimes = 1;
    EXPECT_FALSE(*runTask(writeSecure(QStringLiteral("k"), QStringLiteral("v"), 0, m_store)));
    EXPECT_EQ(m_backing->attempts, 1);
}

struct QuitWaitRow {
    const char *name;
    bool released; // the store finishes the write while the quit waits
    bool settled;  // the quit's wait ends with nothing pending
};

class SecureWriteAtQuit : public SecureStoreTest,
                          public ::testing::WithParamInterface<QuitWaitRow> {
protected:
    void TearDown() override
    {
        // Clears the cancelled state and anything still pending before the base fixture is torn
        // down. The base version must be called by hand, since the override replaces it.
        corvalen::toolkit::resetPendingWorkForTesting();
        SecureStoreTest::TearDown();
    }
};

// The quit cancels pending work, then waits (bounded) until none is left: a write in flight
// is waited for, not dropped, and a store that never answers does not hold the quit.
TEST_P(SecureWriteAtQuit, IsWaitedForWithinTheQuitsLimit)
{
    using namespace std::chrono_literals;
    const QuitWaitRow &row = GetParam();
    // The store now queues operations instead of finishing them, until releaseOldest lets one
    // through.
    m_backing->holdOperations = true;
    // Empty until the write finishes, then its result. It is shared with the callback so that it
    // lives as long as either side needs it.
    auto written = std::make_shared<std::optional<bool>>();
    QCoro::connect(
        writeSecure(QStringLiteral("user"), QStringLiteral("renewed"), kSecureRetries, m_store),
        qApp, [written](bool ok) { *written = ok; });
    // The task runs up to its first suspension as soon as it is called, so the write is already
    // with the store. It has to be in flight before the cancellation for the test to mean
    // anything.
    ASSERT_EQ(m_backing->held.size(), 1u);
    corvalen::toolkit::cancelPendingWork();
    // Comes 150 ms into a wait that may last 5 s, so the wait should end early with nothing
    // pending. In the other row nothing is released and the 300 ms limit ends it.
    if (row.released)
        QTimer::singleShot(150ms, qApp, [this] { m_backing->releaseOldest(); });
    bool entryWhenSettled = false;
    // The lambda has a name because its coroutine uses the captures after suspending; the lambda
    // object must outlive the task.
    auto quit = [&]() -> QCoro::Task<bool> {
        const bool idle = co_await corvalen::toolkit::whenNoPendingWork(row.released ? 5s : 300ms);
        // Looked up as soon as the wait ends, so a write that finished only later could not pass
        // for one that was waited for.
        entryWhenSettled = entries().count(QStringLiteral("user")) == 1;
        co_return idle;
    };
    // The 10 s given to runTask exceed the longest wait of 5 s, so the limit under test is the one
    // that decides.
    EXPECT_EQ(runTask(quit(), 10s), std::optional<bool>(row.settled));
    EXPECT_EQ(entryWhenSettled, row.released) << "the write was done by the time the quit went on";
    // Must come before the read below, which would otherwise be queued as well.
    m_backing->holdOperations = false;
    if (row.released) {
        // The cancellation came while the write was in flight, yet the write still reports
        // success.
        EXPECT_EQ(*written, std::optional<bool>(true));
        // value_or flattens the nested optional, so a read that did not finish fails the
        // comparison instead of dereferencing nothing.
        EXPECT_EQ(runTask(readSecure(QStringLiteral("user"), kSecureRetries, m_store))
                      .value_or(std::nullopt),
                  std::optional<QString>(QStringLiteral("renewed")));
    }
    // Lets through whatever is still queued, so the write that was never answered does not stay
    // suspended past the test.
    while (m_backing->releaseOldest()) {
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SecureWriteAtQuit,
                         ::testing::Values(QuitWaitRow{"StoreAnswers", true, true},
                                           QuitWaitRow{"StoreNeverAnswers", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SecureStoreTest, DefaultStoreIsTheRegisteredOneAndMissingStoreFails)
{
    // No store is passed and none is registered, although m_store exists. Both calls fail quietly,
    // and the attempts stay at 0.
    EXPECT_FALSE(*runTask(writeSecure(QStringLiteral("k"), QStringLiteral("v"))));
    EXPECT_EQ(*runTask(readSecure(QStringLiteral("k"))), std::nullopt);
    EXPECT_EQ(m_backing->attempts, 0);

    // Registered under the interface type, which is what the default lookup asks for. The failed
    // lookups above must not be remembered, or the next calls would still find no store.
    ServiceLocator::instance().registerSingleton<SecureKeyStore>(m_store);
    EXPECT_TRUE(*runTask(writeSecure(QStringLiteral("k"), QStringLiteral("v"))));
    EXPECT_EQ(*runTask(readSecure(QStringLiteral("k"))), QStringLiteral("v"));
    EXPECT_EQ(m_backing->attempts, 2);
}

TEST_F(SecureStoreTest, AppOptionsFollowTheAppKey)
{
    // The account is the app key followed by a fixed suffix, so different app keys give different
    // accounts.
    const auto product = appSecureStoreOptions(QStringLiteral("corvalen"));
    EXPECT_EQ(product.account, QStringLiteral("corvalen_app_config_service"));
    EXPECT_EQ(product.accessibility, SecureAccessibility::AfterFirstUnlockThisDeviceOnly);
    EXPECT_FALSE(product.synchronizable);
    EXPECT_EQ(appSecureStoreOptions(), product) << "no stored app key: the product's";
    setAppKey(QStringLiteral("ruvo"));
    EXPECT_EQ(appSecureStoreOptions().account, QStringLiteral("ruvo_app_config_service"));
    // Undoes setAppKey, because TearDown leaves the build values alone.
    resetBuildValuesForTesting();
}

TEST_F(SecureStoreTest, FileStoreKeepsOnlyTheEncryptedForm)
{
    QTemporaryDir dir;
    auto file = std::make_shared<corvalen::platform::FileSecureKeyStore>(
        dir.path(), appSecureStoreOptions(QStringLiteral("corvalen")));
    EXPECT_TRUE(
        *runTask(writeSecure(QStringLiteral("password"), QStringLiteral("s3cr3t-value"), 5, file)));
    // Opens the file past the store to see the bytes on disk. The password is plain ASCII, so a
    // byte search would find it if it had been written unencrypted.
    QFile f(file->filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("s3cr3t-value"));
    EXPECT_EQ(*runTask(readSecure(QStringLiteral("password"), 5, file)),
              QStringLiteral("s3cr3t-value"));
}

// Over the real file store: written, everything dropped, read back from disk by a new store.
TEST_F(SecureStoreTest, ValuesSurviveARestartOfTheFileStore)
{
    QTemporaryDir dir;
    const auto options = appSecureStoreOptions(QStringLiteral("corvalen"));
    // The id is 2^53 + 1, the first whole number a double cannot hold. If it passed through one on
    // the way, it would come back as 9007199254740992.
    const nlohmann::ordered_json user = nlohmann::ordered_json::parse(
        R"({"id":9007199254740993,"vip":true,"ratio":0.25,"tags":["a","b"],"none":null})");
    {
        auto store = std::make_shared<corvalen::platform::FileSecureKeyStore>(dir.path(), options);
        ASSERT_TRUE(*runTask(
            writeSecure(QStringLiteral("user"), QString::fromStdString(user.dump()), 5, store)));
        // Letters and signs outside ASCII show that the text encoding survives encryption and the
        // file.
        ASSERT_TRUE(
            *runTask(writeSecure(QStringLiteral("password"), QStringLiteral("pä55 ✓"), 5, store)));
        ASSERT_TRUE(
            *runTask(writeSecure(QStringLiteral("lastOid"), QStringLiteral("o-1"), 5, store)));
        // A removal has to reach the disk too; otherwise the reopened store would bring the old
        // value back.
        ASSERT_TRUE(*runTask(writeSecure(QStringLiteral("lastOid"), std::nullopt, 5, store)));
    }
    // Shares only the directory and the options with the store above, so the values below have to
    // come from the file.
    auto reopened = std::make_shared<corvalen::platform::FileSecureKeyStore>(dir.path(), options);
    const auto json = *runTask(readSecureJson(QStringLiteral("user"), reopened));
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, user);
    EXPECT_TRUE((*json)["id"].is_number_integer());
    EXPECT_EQ((*json)["id"].get<qint64>(), 9007199254740993LL);
    EXPECT_TRUE((*json)["vip"].is_boolean());
    EXPECT_EQ(*runTask(readSecure(QStringLiteral("password"), 5, reopened)),
              QStringLiteral("pä55 ✓"));
    EXPECT_EQ(*runTask(readSecure(QStringLiteral("lastOid"), 5, reopened)), std::nullopt);
}

} // namespace
