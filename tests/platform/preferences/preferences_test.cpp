/*
 * Checks the JSON preferences store against real files in a temporary folder, then the factory
 * that chooses a store and the fake store used elsewhere. The usual path is to open a store,
 * change it in memory with setValue or remove, await written() for the disk, and open the same
 * path again to see what arrived. Other tests prepare the folder first, with damaged content, a
 * link or odd modes, and look at what open makes of it. Slow writes come from an injected write
 * function, cut ones from a second process that dies. The factory tests change process-wide state
 * and put it back at their end.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/preferences/fakepreferencesstore.h"
#include "platform/preferences/jsonpreferencesstore.h"
#include "platform/preferences/preferencesstore.h"
#include "platform/privatefiles/privatefile.h"
#include "platform/settings/settings.h"
#include "tests/platform/preferences/writerprocess.h"
#include "tests/support/files.h"
#include "tests/support/qtprinters.h"
#include "tests/support/runtask.h"

#include <sys/stat.h>

using namespace corvalen::platform;
using json = nlohmann::ordered_json;

using corvalen::testing::modeOf;
using corvalen::testing::processEvents;
using corvalen::testing::putFile;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

// Whether the changes made so far reached the file.
bool written(PreferencesStore &store)
{
    // Runs the event loop until the store answers; a task that ends without a value counts as not
    // written.
    return runTask(store.written()).value_or(false);
}

// Sets `key` and waits for the write.
bool setAndWrite(PreferencesStore &store, const QString &key, json value)
{
    // The answer covers everything still unwritten, not just this key, so an earlier change that
    // failed to reach the file is part of it too.
    store.setValue(key, std::move(value));
    return written(store);
}

class JsonPreferencesTest : public ::testing::Test {
protected:
    // The cfg folder does not exist at first. The store creates it on open; a test that needs
    // something in place beforehand has to make the folder itself.
    QString file() const { return m_dir.filePath(QStringLiteral("cfg/preferences.json")); }
    // A missing or unreadable file gives an empty array, the same as an empty file.
    QByteArray fileBytes() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir m_dir;
};

TEST_F(JsonPreferencesTest, KeepsTypesAndOrderAcrossReopen)
{
    QString error;
    auto store = JsonPreferencesStore::open(file(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    EXPECT_TRUE(store->keys().isEmpty());
    // The keys are set out of alphabetical order, so a store that sorted them would fail the
    // checks on keys() and on the bytes.
    store->setValue(QStringLiteral("b"), json("text"));
    store->setValue(QStringLiteral("a"), json(true));
    // This is 2^53 + 1, the first integer a double cannot hold. Read back through a double it
    // would turn into 9007199254740992.
    store->setValue(QStringLiteral("n"), json(9007199254740993LL));
    store->setValue(QStringLiteral("l"), json::array({"x", "y"}));
    EXPECT_TRUE(written(*store));

    auto again = JsonPreferencesStore::open(file(), &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->keys(), (QStringList{QStringLiteral("b"), QStringLiteral("a"),
                                          QStringLiteral("n"), QStringLiteral("l")}));
    EXPECT_EQ(again->value(QStringLiteral("b")), json("text"));
    EXPECT_EQ(again->value(QStringLiteral("a")), json(true));
    ASSERT_TRUE(again->value(QStringLiteral("n"))->is_number_integer());
    EXPECT_EQ(again->value(QStringLiteral("n"))->get<qint64>(), 9007199254740993LL);
    EXPECT_EQ(again->value(QStringLiteral("l")), json::array({"x", "y"}));
    EXPECT_FALSE(again->value(QStringLiteral("missing")));
    // Pins the exact format: compact, in order of insertion, with no newline at the end.
    EXPECT_EQ(fileBytes(),
              QByteArray(R"({"b":"text","a":true,"n":9007199254740993,"l":["x","y"]})"));
}

// A value of more entries than an outside reply may have (rules or nodes by the thousand)
// is the app's own: the file it wrote opens again with it, not moved aside.
TEST_F(JsonPreferencesTest, WhatWasWrittenOpensAgainHoweverManyItsValues)
{
    // 40000 objects of two strings each make about 120000 values, in a file of about 2 MB. Any
    // limit on the count or size of what open reads has to leave room for this.
    json rules = json::array();
    for (int i = 0; i < 40000; ++i)
        rules.push_back(
            {{"name", "site" + std::to_string(i) + ".example"}, {"matchType", "wildcard"}});
    {
        // The inner scope closes the first store, so the second open depends on the file alone.
        auto store = JsonPreferencesStore::open(file(), nullptr);
        ASSERT_TRUE(store);
        ASSERT_TRUE(setAndWrite(*store, QStringLiteral("rules"), rules));
    }
    auto again = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(again);
    // A file moved aside would leave the store empty, so this comparison also shows that it was
    // accepted.
    EXPECT_EQ(again->value(QStringLiteral("rules")), rules);
    EXPECT_TRUE(QFile::exists(file()));
}

TEST_F(JsonPreferencesTest, RemoveAndReload)
{
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    store->setValue(QStringLiteral("k"), json(1));
    store->setValue(QStringLiteral("j"), json(2));
    store->remove(QStringLiteral("k"));
    // Removing a key that was never set must do no harm.
    store->remove(QStringLiteral("never"));
    EXPECT_FALSE(store->contains(QStringLiteral("k")));
    EXPECT_TRUE(written(*store));

    // Another writer changes the file; reload takes its values.
    auto other = JsonPreferencesStore::open(file(), nullptr);
    // The second store was opened after the first had written, so it already holds "j" and its
    // write keeps it. The first store goes on showing its own values until reload.
    ASSERT_TRUE(setAndWrite(*other, QStringLiteral("z"), json("new")));
    EXPECT_FALSE(store->contains(QStringLiteral("z")));
    EXPECT_TRUE(store->reload());
    EXPECT_EQ(store->value(QStringLiteral("z")), json("new"));
    EXPECT_EQ(store->keys(), (QStringList{QStringLiteral("j"), QStringLiteral("z")}));
}

TEST_F(JsonPreferencesTest, WritesLeaveNoTemporaryFiles)
{
    auto store = JsonPreferencesStore::open(file(), nullptr);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(setAndWrite(*store, QStringLiteral("k%1").arg(i), json(i)));
    // Hidden files are listed too, so a temporary file with a leading dot would not go unnoticed.
    const QStringList entries =
        QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(entries, QStringList{QStringLiteral("preferences.json")});
}

TEST_F(JsonPreferencesTest, DamagedFileIsMovedAsideAndStoreStartsEmpty)
{
    // The store has not run yet, so the folder must be made by hand.
    QDir().mkpath(QFileInfo(file()).absolutePath());
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An array without its end is neither complete JSON nor an object.
    f.write("[1, 2");
    f.close();
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->keys().isEmpty());
    QFile aside(file() + QStringLiteral(".bad"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The damaged bytes are kept unchanged beside the file, so nothing the user had is thrown
    // away.
    EXPECT_EQ(aside.readAll(), QByteArray("[1, 2"));
}

// A preferences file whose whole text nests `depth` levels.
QByteArray nestedPreferences(int depth)
{
    // The outer object is the first level, so depth - 1 arrays go inside it: for 64 that is 63
    // opening and 63 closing brackets.
    QByteArray out(R"({"langCode":"en","deep":)");
    out.append(depth - 1, '[');
    out.append(depth - 1, ']');
    out.append('}');
    return out;
}

// A sound file but for one text member of `length` characters.
QByteArray withLongText(qsizetype length)
{
    // The text around the long member takes 26 bytes, so a length of 10 MiB gives a file of
    // 10485786 bytes.
    QByteArray out(R"({"langCode":"en","big":")");
    out.append(length, 'x');
    out.append(R"("})");
    return out;
}

struct PoisonRow {
    const char *name;
    // A function and not the bytes themselves, so the large contents are built when their row runs
    // and not when the rows are registered.
    std::function<QByteArray()> content;
    bool movedAside; // false: a sound file, read as it is
};

class PoisonedPreferences : public JsonPreferencesTest,
                            public ::testing::WithParamInterface<PoisonRow> {};

TEST_P(PoisonedPreferences, StoreStartsAndABadFileIsMovedAsideForGood)
{
    const PoisonRow &row = GetParam();
    const QByteArray poison = row.content();
    ASSERT_TRUE(putFile(file(), poison));
    const QString aside = file() + QStringLiteral(".bad");

    QString error;
    auto store = JsonPreferencesStore::open(file(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    // A sound file must be read where it lies; the checks for a moved file do not apply to it.
    if (!row.movedAside) {
        EXPECT_EQ(store->value(QStringLiteral("langCode")), json("en"));
        EXPECT_FALSE(QFileInfo::exists(aside));
        return;
    }
    EXPECT_TRUE(store->keys().isEmpty());
    // The bad file is moved, not copied, so nothing is left at the path until the next write.
    EXPECT_FALSE(QFileInfo::exists(file()));
    // The size is enough to show the file was kept whole, without printing megabytes on a
    // mismatch.
    EXPECT_EQ(QFile(aside).size(), poison.size());
    EXPECT_EQ(modeOf(aside), 0600u);

    // The next start reads what this one wrote, not the poison again.
    ASSERT_TRUE(setAndWrite(*store, QStringLiteral("langCode"), json("de")));
    auto next = JsonPreferencesStore::open(file(), &error);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->keys(), QStringList{QStringLiteral("langCode")});
    EXPECT_EQ(next->value(QStringLiteral("langCode")), json("de"));
}

// The rows mark both sides of the limits. Depth 64 is read and 65 is not. 1e999 is past the
// largest double, about 1.8e308, and condemns the file, while 2^70 still fits a double and is
// accepted. The ten-megabyte text is well-formed JSON, so its size alone is the reason it is moved
// aside.
INSTANTIATE_TEST_SUITE_P(
    Rows, PoisonedPreferences,
    ::testing::Values(
        PoisonRow{"NestedAtTheLimit", [] { return nestedPreferences(64); }, false},
        PoisonRow{"NestedOneTooDeep", [] { return nestedPreferences(65); }, true},
        PoisonRow{"NestedTwoThousandDeep", [] { return nestedPreferences(2000); }, true},
        PoisonRow{"NumberBeyondDouble", [] { return QByteArray(R"({"langCode":"en","n":1e999})"); },
                  true},
        PoisonRow{"IntegerBeyond64Bits",
                  [] { return QByteArray(R"({"langCode":"en","n":1180591620717411303424})"); },
                  false},
        PoisonRow{"TenMegabyteString", [] { return withLongText(10 * 1024 * 1024); }, true},
        PoisonRow{"NotAnObject", [] { return QByteArray(R"(["langCode","en"])"); }, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(JsonPreferencesTest, HugeIntegerIsKeptButIsNoInteger)
{
    ASSERT_TRUE(putFile(file(), R"({"lastCCC":1180591620717411303424})"));
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    const auto value = store->value(QStringLiteral("lastCCC"));
    ASSERT_TRUE(value);
    // The JSON library reads an integer too big for 64 bits as a floating-point number. Code that
    // wants an integer must therefore check the type before get, or it gets a converted value.
    EXPECT_FALSE(value->is_number_integer()) << "no 64-bit integer holds 2^70";
}

TEST_F(JsonPreferencesTest, LinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough)
{
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere.json"));
    ASSERT_TRUE(putFile(elsewhere, R"({"host":"planted"})"));
    QDir().mkpath(QFileInfo(file()).absolutePath());
    // The link stands exactly where the store expects its file, and its target holds valid
    // preferences, so a store that followed it would find "host".
    ASSERT_TRUE(QFile::link(elsewhere, file()));
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->contains(QStringLiteral("host")));
    ASSERT_TRUE(setAndWrite(*store, QStringLiteral("host"), json("mine")));
    // The write replaces the link with a regular file. Writing through it would have changed the
    // target, whose bytes are compared below.
    EXPECT_FALSE(QFileInfo(file()).isSymLink());
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray(R"({"host":"planted"})"));
}

TEST_F(JsonPreferencesTest, OpeningRemovesWhatAnInterruptedWriteLeft)
{
    {
        auto store = JsonPreferencesStore::open(file(), nullptr);
        ASSERT_TRUE(setAndWrite(*store, QStringLiteral("a"), json(1)));
    }
    const QDir folder(QFileInfo(file()).absolutePath());
    // Only a name made of the file's own name and a temporary suffix is cleared away. The .bad
    // copy and another file's leftover have to survive, which is why both are put beside it.
    ASSERT_TRUE(putFile(folder.filePath(QStringLiteral("preferences.json.x7Yq2Z")), "{\"a\":"));
    ASSERT_TRUE(putFile(folder.filePath(QStringLiteral("preferences.json.bad")), "kept"));
    ASSERT_TRUE(putFile(folder.filePath(QStringLiteral("notes.txt.x7Yq2Z")), "kept"));
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->value(QStringLiteral("a")), json(1));
    // Sorted by name, so the comparison does not depend on the order the file system gives.
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("notes.txt.x7Yq2Z"), QStringLiteral("preferences.json"),
                           QStringLiteral("preferences.json.bad")}));
}

// The umask belongs to the whole process, so it is put back after each test; otherwise later tests
// would create their files under it. The temporary folder is made before SetUp and is not affected
// by the changed mask.
class PreferencesModes : public JsonPreferencesTest, public ::testing::WithParamInterface<mode_t> {
protected:
    void SetUp() override { m_saved = ::umask(GetParam()); }
    void TearDown() override { ::umask(m_saved); }
    mode_t m_saved = 022;
};

TEST_P(PreferencesModes, OwnerOnlyWhateverTheUmask)
{
    const QString folder = QFileInfo(file()).absolutePath();
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    // Left to the umask, a new folder would usually get 0755 under 022 and 0777 under 000. The
    // store must set 0700 itself, and already at open, before any file exists.
    EXPECT_EQ(modeOf(folder), 0700u);
    ASSERT_TRUE(setAndWrite(*store, QStringLiteral("a"), json(1)));
    EXPECT_EQ(modeOf(file()), 0600u);
    // Written a second time because replacing an existing file is a different case from creating
    // it, and the mode must hold for both.
    ASSERT_TRUE(setAndWrite(*store, QStringLiteral("a"), json(2)));
    EXPECT_EQ(modeOf(file()), 0600u);

    // A folder and file someone left wide open are narrowed at the next start.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    auto next = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(next);
    EXPECT_EQ(modeOf(folder), 0700u);
    ASSERT_TRUE(setAndWrite(*next, QStringLiteral("a"), json(3)));
    EXPECT_EQ(modeOf(file()), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, PreferencesModes, ::testing::Values(mode_t(022), mode_t(000)),
                         [](const auto &info) {
                             return info.param == 0 ? std::string("Umask000")
                                                    : std::string("Umask022");
                         });

TEST_F(JsonPreferencesTest, SharedFolderIsNeitherUsedNorNarrowed)
{
    const QString folder = QFileInfo(file()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Sticky and open to all, the usual mode of a shared folder such as /tmp. It is set with chmod
    // because mkpath is subject to the umask. The plain 0777 folder in the test above is narrowed;
    // this one must be refused and left as it is, since narrowing it would lock out its other
    // users.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    QString error;
    EXPECT_FALSE(JsonPreferencesStore::open(file(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(modeOf(folder), 01777u);
    EXPECT_FALSE(QFileInfo::exists(file()));
}

TEST_F(JsonPreferencesTest, FolderThatCannotBeCreatedCannotOpen)
{
    // A regular file where the folder should be: no user, root included, can create it.
    QFile blocker(m_dir.filePath(QStringLiteral("cfg")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_FALSE(JsonPreferencesStore::open(file(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(JsonPreferencesTest, FailedWriteKeepsValueInMemoryAndSaysWhy)
{
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(setAndWrite(*store, QStringLiteral("a"), json(1)));
    // Replace the folder with a file so the atomic write cannot create its temporary file.
    const QString folder = QFileInfo(file()).absolutePath();
    // The store stays open while its folder disappears, so the failure comes from the write and
    // not from open.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(setAndWrite(*store, QStringLiteral("a"), json(2)));
    EXPECT_FALSE(store->lastError().isEmpty());
    // A failed write does not roll back: readers keep seeing the new value, and it stays due for
    // the next write.
    EXPECT_EQ(store->value(QStringLiteral("a")), json(2));
    // Nothing new to write: the answer stays the failure until a write succeeds.
    EXPECT_FALSE(written(*store));

    // Once the folder is back, the next change's write carries the earlier one too.
    ASSERT_TRUE(blocker.remove());
    // The folder is made again by the test, without relying on the store to do it during a write.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(setAndWrite(*store, QStringLiteral("b"), json(3)));
    EXPECT_TRUE(store->lastError().isEmpty());
    auto reopened = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(reopened);
    // Only "b" was set after the failure, so finding 2 here shows that the write carries the whole
    // state and not just the latest change.
    EXPECT_EQ(reopened->value(QStringLiteral("a")), json(2));
    EXPECT_EQ(reopened->value(QStringLiteral("b")), json(3));
}

// A file write that holds on, on the writing thread, until the test lets it go (or a
// watchdog does: a write held on the main thread would otherwise hang the test).
class HeldWrites {
public:
    // The returned function captures this, so the HeldWrites object must outlive any store that
    // uses it. Declare it before the store.
    JsonPreferencesStore::WriteFile writer()
    {
        return [this](const QString &path, const QByteArray &bytes) {
            if (std::this_thread::get_id() == m_mainThread)
                m_onMainThread = true;
            // Counted before the wait, so a test can see that a write has begun while it is still
            // held.
            ++m_entered;
            std::unique_lock lock(m_mutex);
            // The predicate covers spurious wakeups and a release that came first. m_open is never
            // set back, so after release() later writes pass straight through.
            m_released.wait_for(lock, std::chrono::seconds(10), [this]() { return m_open; });
            // The lock is dropped before the disk is touched, so it guards just the flag.
            lock.unlock();
            return detail::writePrivateFile(path, bytes);
        };
    }
    void release()
    {
        {
            // The flag changes under the mutex; otherwise the notification could fall between the
            // waiter's check and its sleep, and the write would sit out its ten seconds.
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_released.notify_all();
    }
    int entered() const { return m_entered; }
    bool onMainThread() const { return m_onMainThread; }

private:
    // Taken when the object is built, so it must be created on the test's main thread.
    const std::thread::id m_mainThread = std::this_thread::get_id();
    // Written on the writing thread and read on the main one, hence atomic.
    std::atomic<int> m_entered{0};
    std::atomic<bool> m_onMainThread{false};
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
};

TEST_F(JsonPreferencesTest, TheMainThreadGoesOnWhileAWriteWaitsOnTheDisk)
{
    // Declared before the store, so it is destroyed after it and the writer never refers to an
    // object that is gone.
    HeldWrites held;
    auto store = JsonPreferencesStore::open(file(), nullptr, held.writer());
    ASSERT_TRUE(store);
    store->setValue(QStringLiteral("a"), json(1));
    // The event loop runs while the write is held: it is not the main thread's.
    ASSERT_TRUE(waitUntil([&]() { return held.entered() == 1; }));
    EXPECT_FALSE(held.onMainThread());
    bool done = false;
    bool ok = false;
    // The callback writes to done and ok by reference. The context is declared after them and so
    // goes first, which ends the connection before they do.
    QObject context;
    QCoro::connect(store->written(), &context, [&](bool answer) {
        ok = answer;
        done = true;
    });
    // More changes, over more turns, while the write is still held.
    store->setValue(QStringLiteral("b"), json(2));
    // Gives the store turns in which it could start another write or answer too early.
    processEvents();
    store->setValue(QStringLiteral("c"), json(3));
    store->remove(QStringLiteral("a"));
    processEvents();
    EXPECT_EQ(store->value(QStringLiteral("c")), json(3));
    EXPECT_FALSE(done) << "answered before its write was done";
    // The held function has not called the real write yet, so there is no file at all.
    EXPECT_FALSE(QFileInfo::exists(file()));

    held.release();
    EXPECT_TRUE(written(*store));
    EXPECT_TRUE(waitUntil([&]() { return done; }));
    EXPECT_TRUE(ok);
    // The held write, then one for everything changed meanwhile.
    EXPECT_EQ(store->writes(), 2);
    // The full name is needed: the fixture's own fileBytes(), which takes no argument, would hide
    // this one.
    EXPECT_EQ(corvalen::testing::fileBytes(file()), QByteArray(R"({"b":2,"c":3})"));
}

struct TurnsRow {
    const char *name;
    QList<int> setsPerTurn; // each turn's write is done before the next turn
    int writes;
};

class PreferenceTurns : public JsonPreferencesTest,
                        public ::testing::WithParamInterface<TurnsRow> {};

TEST_P(PreferenceTurns, TheSetsOfOneTurnMakeOneWrite)
{
    const TurnsRow &row = GetParam();
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    int value = 0;
    for (int sets : row.setsPerTurn) {
        // The value counts on across turns while the keys start again at k0. With {5, 5, 5} the
        // last set is k4 = 15, and the file ends up with five keys, the largest number of sets in
        // a turn.
        for (int i = 0; i < sets; ++i)
            store->setValue(QStringLiteral("k%1").arg(i), json(++value));
        // Awaiting here ends the turn. Without it the sets of several turns could merge into one
        // write and the count would no longer match the row.
        ASSERT_TRUE(written(*store));
    }
    EXPECT_EQ(store->writes(), row.writes);
    auto reopened = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->keys().size(),
              *std::max_element(row.setsPerTurn.begin(), row.setsPerTurn.end()));
    EXPECT_EQ(reopened->value(QStringLiteral("k%1").arg(row.setsPerTurn.last() - 1)), json(value));
}

INSTANTIATE_TEST_SUITE_P(Rows, PreferenceTurns,
                         ::testing::Values(TurnsRow{"OneSet", {1}, 1},
                                           TurnsRow{"HundredSetsInOneTurn", {100}, 1},
                                           TurnsRow{"ThreeTurns", {5, 5, 5}, 3},
                                           TurnsRow{"SameKeyOverAndOver", {1, 1, 1, 1}, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(JsonPreferencesTest, NoChangeNoWrite)
{
    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    store->remove(QStringLiteral("never"));
    // With nothing to write the answer is true at once, unlike after a failed write, where it
    // stays false.
    EXPECT_TRUE(written(*store));
    // Lets a write that was scheduled by mistake run before the count is read.
    processEvents();
    EXPECT_EQ(store->writes(), 0);
    EXPECT_FALSE(QFileInfo::exists(file()));
}

TEST_F(JsonPreferencesTest, ClosingTheStoreWritesWhatIsLeft)
{
    {
        // Nothing awaits written() in this scope, so the value can reach the file only if closing
        // the store completes the write.
        auto store = JsonPreferencesStore::open(file(), nullptr);
        ASSERT_TRUE(store);
        store->setValue(QStringLiteral("last"), json("words"));
        // Gone before the turn ends.
    }
    auto reopened = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->value(QStringLiteral("last")), json("words"));
}

struct CutRow {
    const char *name;
    int writes;   // whole writes before the cut one
    qint64 cutAt; // bytes the cut write gets into a file
};

class CutWrite : public JsonPreferencesTest, public ::testing::WithParamInterface<CutRow> {};

// A second process writes the file and dies part way through a write, as in a crash: the
// file holds the last whole write, and the next start drops what the cut one left.
TEST_P(CutWrite, LeavesTheLastWholeFile)
{
    const CutRow row = GetParam();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file()).absolutePath()));
    QProcess writer;
    // The program's path is a macro from the build. Its arguments are the file, the number of
    // whole writes and the byte limit for the one after them.
    writer.start(QStringLiteral(PREFERENCES_WRITER),
                 {file(), QString::number(row.writes), QString::number(row.cutAt)});
    ASSERT_TRUE(writer.waitForFinished(60000));
    const QByteArray output = writer.readAllStandardOutput();
    const QByteArray errors = writer.readAllStandardError();
    // The process must be ended by a signal. An ordinary exit means it could not start its work, a
    // write failed early or the cut write went through, and the output then tells which.
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit)
        << "exit " << writer.exitCode() << ": " << output.toStdString() << errors.toStdString();
    // The newline makes the number match in full, so "written 1" cannot be found inside "written
    // 10".
    const QByteArray last = "written " + QByteArray::number(row.writes) + "\n";
    ASSERT_TRUE(output.contains(last)) << output.toStdString() << errors.toStdString();

    // Parsed directly, before any store opens the file, so the check sees what the dead process
    // left. With exceptions off, broken text gives a discarded value, which is no object.
    const json stored =
        json::parse(corvalen::testing::fileBytes(file()).toStdString(), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << "a torn file";
    // A missing "n" becomes 0, which no row expects, since each has at least one whole write.
    const qint64 n = stored.value("n", qint64(0));
    EXPECT_EQ(n, row.writes) << "not the last whole write";
    const std::string padding = stored.value("padding", std::string());
    // The letter follows from n, so a file with the "n" of one write and the padding of another
    // fails here.
    EXPECT_EQ(padding,
              std::string(corvalen::testing::kPaddingBytes, corvalen::testing::paddingLetter(n)))
        << "members of two writes mixed";

    auto store = JsonPreferencesStore::open(file(), nullptr);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->value(QStringLiteral("n")), json(row.writes));
    // Hidden files count as well: the open above must have removed the cut write's temporary file.
    EXPECT_EQ(QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("preferences.json")});
}

// The cut write's file, {"n":<one digit>,"padding":"<letters>"}: 20 bytes beside the padding.
constexpr qint64 kWholeFile = qint64(corvalen::testing::kPaddingBytes) + 20;

// The cut write is number writes + 1, at most 9 here, so "n" stays one digit and kWholeFile is
// right for each row. A row with 9 or more writes would need a larger size. A cut at 5 falls right
// after {"n": and before its value.
INSTANTIATE_TEST_SUITE_P(Cuts, CutWrite,
                         ::testing::Values(CutRow{"BeforeTheFirstByte", 1, 0},
                                           CutRow{"AfterOneByte", 1, 1},
                                           CutRow{"InsideTheFirstMember", 2, 5},
                                           CutRow{"AfterOnePage", 3, 4096},
                                           CutRow{"HalfWay", 5, kWholeFile / 2},
                                           CutRow{"OneByteShort", 8, kWholeFile - 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PreferencesFactory, FileInTheConfiguredPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.json"));
    Settings::instance().setForTesting("preferences_file", path.toStdString());
    EXPECT_EQ(preferencesFilePath(), path);
    auto store = openPreferencesStore();
    ASSERT_TRUE(store);
    EXPECT_TRUE(setAndWrite(*store, QStringLiteral("x"), json("y")));
    EXPECT_TRUE(QFile::exists(path));
    // The settings are shared by the whole process, so the override is removed before other tests
    // run.
    Settings::instance().clearForTesting();
}

TEST(PreferencesFactory, InstalledOpenerIsUsedUntilCleared)
{
    auto backing = std::make_shared<FakePreferencesStore::Backing>();
    backing->cannotOpen = true;
    setPreferencesOpener(FakePreferencesStore::opener(backing));
    QString error;
    EXPECT_FALSE(openPreferencesStore(&error));
    EXPECT_FALSE(error.isEmpty());
    // The opener keeps the same backing, so a change to it after installation takes effect at the
    // next open.
    backing->cannotOpen = false;
    EXPECT_TRUE(dynamic_cast<FakePreferencesStore *>(openPreferencesStore().get()));
    // An empty opener restores the default, the JSON store; left installed, the fake would be
    // handed to later tests.
    setPreferencesOpener({});
    EXPECT_TRUE(dynamic_cast<JsonPreferencesStore *>(openPreferencesStore().get()));
}

TEST(FakePreferences, DeniesNWritesThenSucceedsAndSurvivesReopen)
{
    auto backing = std::make_shared<FakePreferencesStore::Backing>();
    // The first two writes are refused and the third goes through. A refused write still counts as
    // a call, so the list at the end has three entries.
    backing->denyWrites = 2;
    FakePreferencesStore store(backing);
    EXPECT_FALSE(setAndWrite(store, QStringLiteral("a"), json(1)));
    store.remove(QStringLiteral("a"));
    EXPECT_FALSE(written(store));
    EXPECT_TRUE(setAndWrite(store, QStringLiteral("a"), json(3)));
    EXPECT_EQ(store.value(QStringLiteral("a")), json(3));
    // Opened over the same backing, which plays the part of the file, so it sees what the first
    // store managed to write.
    FakePreferencesStore reopened(backing);
    EXPECT_EQ(reopened.value(QStringLiteral("a")), json(3));
    EXPECT_EQ(backing->calls, (QStringList{QStringLiteral("set:a"), QStringLiteral("remove:a"),
                                           QStringLiteral("set:a")}));
}

} // namespace
