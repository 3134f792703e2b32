// The profiles file: damaged files are moved aside, saved ones are private whatever the
// umask.
#include <mutex>

#include <QStringList>

#include "tests/host/vpn_support.h"
#include "tests/support/files.h"

#include <sys/stat.h>

namespace corvalen::testing {
namespace {

// What one loadAll() call answered. A wait that ran out is turned into an error as well, so the
// tests need no third state.
struct Loaded {
    QList<platform::TunnelManagerPtr> managers;
    std::optional<QString> error;
};

// Turns the callback of loadAll() into a return value. The result sits in shared memory that the
// callback also holds, so an answer arriving after the wait has given up still writes to a live
// object.
Loaded load(platform::TunnelPreferences &prefs)
{
    auto out = std::make_shared<std::optional<Loaded>>();
    prefs.loadAll([out](QList<platform::TunnelManagerPtr> managers, std::optional<QString> error) {
        *out = Loaded{std::move(managers), std::move(error)};
    });
    EXPECT_TRUE(waitUntil([&]() { return out->has_value(); }));
    return out->value_or(Loaded{{}, QStringLiteral("no answer")});
}

// Works as load() does, with two layers of optional: the outer one is filled when the callback
// runs, the inner one holds the error. A successful save therefore gives a filled outer value
// around an empty inner one, and a timeout leaves the outer one empty and returns "no answer".
std::optional<QString> save(platform::TunnelPreferences &prefs, platform::TunnelManagerPtr manager)
{
    auto out = std::make_shared<std::optional<std::optional<QString>>>();
    prefs.save(std::move(manager),
               [out](std::optional<QString> error) { *out = std::move(error); });
    EXPECT_TRUE(waitUntil([&]() { return out->has_value(); }));
    return out->value_or(QStringLiteral("no answer"));
}

// Creates the parent directory first, because opening a file does not. The ASSERT leaves this
// helper and not the calling test, which goes on after a failed open.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct FileRow {
    const char *name;
    QByteArray text;
};

// The warnings logged meanwhile, from any thread.
class WarningLog {
public:
    WarningLog()
    {
        // Emptied before the handler goes in, so lines from an earlier log are not counted.
        s_lines.clear();
        m_previous = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    WarningLog(const WarningLog &) = delete;
    WarningLog &operator=(const WarningLog &) = delete;

    QStringList lines() const
    {
        std::lock_guard guard(s_lock);
        return s_lines;
    }

private:
    // Runs on whichever thread logs, hence the lock. Messages of other types are swallowed, not
    // passed to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type != QtWarningMsg)
            return;
        std::lock_guard guard(s_lock);
        s_lines.append(message);
    }

    // Static because a Qt message handler is a plain function pointer and carries no object.
    static inline std::mutex s_lock;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

class DamagedProfiles : public ::testing::TestWithParam<FileRow> {};

TEST_P(DamagedProfiles, AreMovedAsideAndTheStoreStartsEmpty)
{
    TunnelWorld world;
    write(world.profiles(), GetParam().text);
    auto prefs = world.preferences();
    const WarningLog log;
    const Loaded loaded = load(*prefs);
    // The streamed text is evaluated only when the check fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(loaded.error) << loaded.error->toStdString();
    EXPECT_TRUE(loaded.managers.isEmpty());
    EXPECT_FALSE(QFile::exists(world.profiles()));
    EXPECT_EQ(contentsOf(world.profiles() + QStringLiteral(".bad")), GetParam().text);
    // Exactly one warning has to name the place the damaged file went to.
    const QStringList told = log.lines().filter(world.profiles() + QStringLiteral(".bad"));
    EXPECT_EQ(told.size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();

    // The same store must stay usable after the move: a new profile is saved and read back by its
    // identifier.
    auto manager = prefs->createManager();
    manager->setLocalizedDescription(QStringLiteral("Corvalen"));
    EXPECT_FALSE(save(*prefs, manager));
    const Loaded again = load(*prefs);
    ASSERT_EQ(again.managers.size(), 1);
    EXPECT_EQ(again.managers.front()->identifier(), manager->identifier());
}

// Gives lists nested to the given depth: 1 is "[]" and 3 is "[[[]]]".
QByteArray nestedList(int depth)
{
    return "[" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "]";
}

// One bad entry condemns the whole file, even beside a good one. The last row passes its length,
// since a QByteArray built from a bare literal would end at the first NUL and hold a valid empty
// list.
INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedProfiles,
    ::testing::Values(FileRow{"Nesting65", nestedList(65)},
                      FileRow{"Nesting2000", nestedList(2000)},
                      FileRow{"TenMegabyteString", "[\"" + QByteArray(10 << 20, 'a') + "\"]"},
                      FileRow{"HugeNumber", R"([{"identifier":"a","enabled":1e999}])"},
                      FileRow{"NotAList", R"({"identifier":"a"})"},
                      FileRow{"Truncated", R"([{"identifier":)"}, FileRow{"Empty", ""},
                      // Garbage that parses: a list of things that are no configurations, and
                      // a good list cut off by NUL bytes, as a crash can leave a file.
                      FileRow{"ListOfNumbers", "[1,2,3]"}, FileRow{"ListOfTexts", R"(["tunnel"])"},
                      FileRow{"EntryWithoutIdentifier", R"([{"localizedDescription":"Corvalen"}])"},
                      FileRow{"EntryWithANumberForItsIdentifier", R"([{"identifier":7}])"},
                      FileRow{"GoodEntryAndAnEmptyIdentifier",
                              R"([{"identifier":"a"},{"identifier":""}])"},
                      FileRow{"ListThenNulBytes", QByteArray("[]\0\0\0garbage", 13)}),
    [](const auto &info) { return std::string(info.param.name); });

// The list, the object in it and the 60 inner lists make 62 levels, which must load, while the 65
// of the Nesting65 row must not.
TEST(Profiles, ANestingWithinTheLimitLoads)
{
    TunnelWorld world;
    write(world.profiles(), R"([{"identifier":"a","protocol":{"serverAddress":"Corvalen"},"x":)" +
                                nestedList(60) + "}]");
    auto prefs = world.preferences();
    const Loaded loaded = load(*prefs);
    ASSERT_EQ(loaded.managers.size(), 1);
    EXPECT_EQ(loaded.managers.front()->protocolConfiguration()->serverAddress,
              QStringLiteral("Corvalen"));
    EXPECT_FALSE(QFile::exists(world.profiles() + QStringLiteral(".bad")));
}

class SavedProfiles : public ::testing::TestWithParam<mode_t> {};

TEST_P(SavedProfiles, ArePrivateWhateverTheUmask)
{
    TunnelWorld world;
    // The umask belongs to the whole process, so it is put back before the first ASSERT can leave
    // the test.
    const mode_t previous = ::umask(GetParam());
    auto prefs = world.preferences();
    auto manager = prefs->createManager();
    const auto saved = save(*prefs, manager);
    ::umask(previous);
    ASSERT_FALSE(saved) << saved->toStdString();
    // Under umask 022 a file created with mode 0666 would end as 0644, and under 000 it would stay
    // 0666, so 0600 cannot come from the umask.
    EXPECT_EQ(modeOf(world.profiles()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(world.profiles()).absolutePath()), 0700u);
}

// The suffix is decimal: octal 022 gives "Umask18".
INSTANTIATE_TEST_SUITE_P(Umasks, SavedProfiles, ::testing::Values(mode_t(022), mode_t(000)),
                         [](const auto &info) { return "Umask" + std::to_string(info.param); });

TEST(Profiles, ASymbolicLinkIsNeverWrittenThrough)
{
    TunnelWorld world;
    const QString target = world.path(QStringLiteral("elsewhere.json"));
    // The target is a valid empty list, so damage is no reason for the save to fail.
    write(target, "[]");
    QDir().mkpath(QFileInfo(world.profiles()).absolutePath());
    ASSERT_TRUE(QFile::link(target, world.profiles()));
    auto prefs = world.preferences();
    const auto saved = save(*prefs, prefs->createManager());
    EXPECT_TRUE(saved);
    EXPECT_EQ(contentsOf(target), QByteArray("[]"));
}

} // namespace
} // namespace corvalen::testing
