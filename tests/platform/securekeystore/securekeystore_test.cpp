/*
 * Checks how entries are kept on disk, which store a session is given, and how the settling store
 * divides entries between a keyring and the files. The file store runs against real folders under
 * a temporary directory, and a restart is played by building a second store over the same folder.
 * The settling store runs over two fakes whose backings outlive it, so a test can plant entries,
 * switch failures on and off between operations, and launch again to see what lasted. Operations
 * are asynchronous: a test starts one and runTask drives it to its result. The umask, the settings
 * override, the store factory and the message handler are process-wide, so each is put back after
 * use.
 */
#include <functional>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/securekeystore/fakesecurekeystore.h"
#include "platform/securekeystore/filesecurekeystore.h"
#include "platform/securekeystore/keychainsecurekeystore.h"
#include "platform/securekeystore/migratingsecurekeystore.h"
#include "platform/securekeystore/securekeystore.h"
#include "platform/settings/settings.h"
#include "tests/support/files.h"
#include "tests/support/runtask.h"

#include <sys/stat.h>

using namespace corvalen::platform;
using corvalen::testing::runTask;
using Code = SecureStoreError::Code;

using corvalen::testing::fileBytes;
using corvalen::testing::modeOf;
using corvalen::testing::putFile;

namespace {

// Only the account name varies between tests. It decides the file's name, so "a" is kept in
// a.json, and two stores given the same name and folder share their entries.
SecureStoreOptions account(const QString &name)
{
    return SecureStoreOptions{name, SecureAccessibility::AfterFirstUnlockThisDeviceOnly, false};
}

class FileSecureKeyStoreTest : public ::testing::Test {
protected:
    // Two levels below the temporary folder, and created by nothing here, so a store's first write
    // has to make "data" as well as "securestore" unless the test made them itself.
    QString dir() const { return m_tmp.filePath(QStringLiteral("data/securestore")); }
    QTemporaryDir m_tmp;
};

TEST_F(FileSecureKeyStoreTest, WriteReadRemove)
{
    FileSecureKeyStore store(dir(), account(QStringLiteral("corvalen_app_config_service")));
    // A key that was never written is a success without a value, not an error, so a caller has to
    // look at both fields to tell an absent entry from a failed read.
    auto missing = runTask(store.read(QStringLiteral("user")));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->error.ok());
    EXPECT_FALSE(missing->value);

    EXPECT_TRUE(runTask(store.write(QStringLiteral("user"), QStringLiteral("v1")))->ok());
    EXPECT_TRUE(runTask(store.write(QStringLiteral("user"), QStringLiteral("v2")))->ok());
    EXPECT_TRUE(runTask(store.write(QStringLiteral("other"), QStringLiteral("o")))->ok());
    EXPECT_EQ(runTask(store.read(QStringLiteral("user")))->value, QStringLiteral("v2"));

    // A second store over the same account (a restart) sees the same entries.
    FileSecureKeyStore again(dir(), account(QStringLiteral("corvalen_app_config_service")));
    EXPECT_EQ(runTask(again.read(QStringLiteral("other")))->value, QStringLiteral("o"));
    EXPECT_TRUE(runTask(again.remove(QStringLiteral("user")))->ok());
    // Removing a key that was never stored succeeds as well, so a caller need not look first.
    EXPECT_TRUE(runTask(again.remove(QStringLiteral("never")))->ok());
    // The removal went through the other instance. The first one had already read "v2", so it
    // would fail here if it answered from what it remembered instead of from the file.
    EXPECT_FALSE(runTask(store.read(QStringLiteral("user")))->value);
}

TEST_F(FileSecureKeyStoreTest, AccountsAreSeparate)
{
    FileSecureKeyStore a(dir(), account(QStringLiteral("corvalen_app_config_service")));
    FileSecureKeyStore b(dir(), account(QStringLiteral("ruvo_app_config_service")));
    runTask(a.write(QStringLiteral("k"), QStringLiteral("from a")));
    EXPECT_FALSE(runTask(b.read(QStringLiteral("k")))->value);
    // Account b was only read, and that must not create a file: the folder lists the one account
    // that was written.
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files),
              QStringList{QStringLiteral("corvalen_app_config_service.json")});
}

TEST_F(FileSecureKeyStoreTest, FileIsOwnerOnlyInOwnerOnlyFolder)
{
    // The folder is made beforehand with a wider mode, so the write has to tighten a folder it
    // finds, not just create a narrow one.
    QDir().mkpath(dir());
    // Qt gives owner, user, group and others one hex digit each, and on Unix both owner and user
    // stand for the owner's bits, so 0x7755 becomes mode 0755.
    QFile::setPermissions(dir(), QFileDevice::Permissions(0x7755)); // rwxr-xr-x, as umask leaves it
    // Without this check the 0700 below could pass on a folder that was never open to others.
    ASSERT_EQ(modeOf(dir()), 0755u);
    FileSecureKeyStore store(dir(), account(QStringLiteral("acct")));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("secret")))->ok());
    EXPECT_EQ(modeOf(dir()), 0700u);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    // The second write replaces an existing file, which is a different case from creating one, and
    // the mode has to hold for both.
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("secret2")))->ok());
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    // Hidden files are listed too, so a temporary file left beside the account file by either
    // write would show up.
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("acct.json")});
}

TEST_F(FileSecureKeyStoreTest, NewFolderIsCreatedOwnerOnly)
{
    FileSecureKeyStore store(dir(), account(QStringLiteral("acct")));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("v")))->ok());
    EXPECT_EQ(modeOf(dir()), 0700u);
}

TEST_F(FileSecureKeyStoreTest, AccountNameCannotLeaveTheFolder)
{
    // Joined to the folder unchanged, this name would climb out of data/securestore and land in
    // "escape" directly under the temporary folder, which is the path checked below.
    FileSecureKeyStore store(dir(), account(QStringLiteral("../../escape/x")));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("v")))->ok());
    // The file's parent must be the store folder itself, so the slashes in the name may not
    // produce a subfolder either.
    EXPECT_EQ(QFileInfo(store.filePath()).absolutePath(), QFileInfo(dir()).absoluteFilePath());
    EXPECT_FALSE(QFileInfo::exists(m_tmp.filePath(QStringLiteral("escape"))));
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files).size(), 1);
}

// An account file whose whole text nests `depth` levels: the object and arrays inside it.
QByteArray nestedEntries(int depth)
{
    QByteArray out(R"({"k":"v","deep":)");
    // The outer object counts as the first level, so a depth of 64 adds 63 brackets on each side.
    // Use 2 or more: a depth of 1 would leave "deep" without a value, which is not valid JSON.
    out.append(depth - 1, '[');
    out.append(depth - 1, ']');
    out.append('}');
    return out;
}

// A sound file but for one text member of `length` characters.
QByteArray withLongText(qsizetype length)
{
    QByteArray out(R"({"k":"v","big":")");
    // The text around the run of x adds 18 bytes, so a length equal to a size limit gives a file
    // 18 bytes above it.
    out.append(length, 'x');
    out.append(R"("})");
    return out;
}

struct PoisonRow {
    const char *name;
    // A function rather than the bytes, so that the ten-megabyte and larger contents are built
    // when their own test runs and not when the rows are registered.
    std::function<QByteArray()> content;
    bool movedAside; // false: a sound file, read as it is
};

// Joins the temporary folder of the file store tests to a row, so each row works in a folder of
// its own.
class PoisonedSecureFile : public FileSecureKeyStoreTest,
                           public ::testing::WithParamInterface<PoisonRow> {};

TEST_P(PoisonedSecureFile, IsMovedAsideOnceAndTheAccountStartsEmpty)
{
    const PoisonRow &row = GetParam();
    // Used just for its path. The content has to be in place before the store under test is
    // constructed, as it would be after a restart.
    FileSecureKeyStore probe(dir(), account(QStringLiteral("acct")));
    const QByteArray poison = row.content();
    ASSERT_TRUE(putFile(probe.filePath(), poison));
    const QString aside = probe.filePath() + QStringLiteral(".bad");

    FileSecureKeyStore store(dir(), account(QStringLiteral("acct")));
    const auto read = runTask(store.read(QStringLiteral("k")));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->error.ok()) << read->error.message.toStdString();
    // Sound rows end here: the entry beside the odd member is still readable and no copy was set
    // aside, which shows that the limits do not reject valid files.
    if (!row.movedAside) {
        EXPECT_EQ(read->value, QStringLiteral("v"));
        EXPECT_FALSE(QFileInfo::exists(aside));
        return;
    }
    // A damaged file reads like an empty account: no error, as checked above, and no value, even
    // in rows whose text contains a "k".
    EXPECT_FALSE(read->value);
    ASSERT_TRUE(QFileInfo::exists(aside));
    EXPECT_EQ(fileBytes(aside), poison) << "kept for inspection";
    // The copy may still hold entries in clear text, so it needs the same owner-only mode as the
    // account file.
    EXPECT_EQ(modeOf(aside), 0600u);

    // The account works again at once and after a restart.
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("w")))->ok());
    FileSecureKeyStore again(dir(), account(QStringLiteral("acct")));
    EXPECT_EQ(runTask(again.read(QStringLiteral("k")))->value, QStringLiteral("w"));
    // Still the first content after a write and a reopen: the good file that replaced the damaged
    // one was not itself moved over the copy.
    EXPECT_EQ(fileBytes(aside), poison);
}

// The rows come in pairs around a limit where there is one: 64 levels are read and 65 are moved
// aside. 1e999 is too large for a double and condemns the file, while the 22-digit integer is 2 to
// the power 70, too large for 64 bits but within a double's range, so its file is read. Row names
// become test names, so they may hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Rows, PoisonedSecureFile,
    ::testing::Values(
        PoisonRow{"NotJson", [] { return QByteArray("not json"); }, true},
        PoisonRow{"NotAnObject", [] { return QByteArray(R"(["k","v"])"); }, true},
        PoisonRow{"Truncated", [] { return QByteArray(R"({"k":"v)"); }, true},
        PoisonRow{"NestedAtTheLimit", [] { return nestedEntries(64); }, false},
        PoisonRow{"NestedOneTooDeep", [] { return nestedEntries(65); }, true},
        PoisonRow{"NestedTwoThousandDeep", [] { return nestedEntries(2000); }, true},
        PoisonRow{"NumberBeyondDouble", [] { return QByteArray(R"({"k":"v","n":1e999})"); }, true},
        PoisonRow{"IntegerBeyond64Bits",
                  [] { return QByteArray(R"({"k":"v","n":1180591620717411303424})"); }, false},
        PoisonRow{"TenMegabyteValue", [] { return withLongText(10 * 1024 * 1024); }, false},
        PoisonRow{"LargerThanAnyStore",
                  [] { return withLongText(FileSecureKeyStore::kMaxFileBytes); }, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileSecureKeyStoreTest, LinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough)
{
    FileSecureKeyStore store(dir(), account(QStringLiteral("acct")));
    const QString elsewhere = m_tmp.filePath(QStringLiteral("elsewhere.json"));
    // The target holds the same key the test reads, so following the link would return "planted"
    // instead of nothing.
    ASSERT_TRUE(putFile(elsewhere, R"({"k":"planted"})"));
    QDir().mkpath(dir());
    ASSERT_TRUE(QFile::link(elsewhere, store.filePath()));

    EXPECT_FALSE(runTask(store.read(QStringLiteral("k")))->value);
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("mine")))->ok());
    // The write has to put a regular file in the link's place. Opening the path and writing would
    // have gone through the link and changed the target, whose bytes are compared below.
    EXPECT_FALSE(QFileInfo(store.filePath()).isSymLink());
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    EXPECT_EQ(fileBytes(elsewhere), QByteArray(R"({"k":"planted"})"));
    EXPECT_EQ(runTask(store.read(QStringLiteral("k")))->value, QStringLiteral("mine"));
}

TEST_F(FileSecureKeyStoreTest, OpeningRemovesWhatAnInterruptedWriteLeft)
{
    FileSecureKeyStore first(dir(), account(QStringLiteral("acct")));
    ASSERT_TRUE(runTask(first.write(QStringLiteral("k"), QStringLiteral("v")))->ok());
    // As a kill during a write leaves them: full copies of the values beside the file.
    const QStringList leftovers = {QStringLiteral("acct.json.Ab12Cd"),
                                   QStringLiteral("acct.json.zzzzzz")};
    // Near misses that must survive. A leftover is the account's file name, a dot and six
    // characters; these have three characters, seven characters, another account's name, or no
    // suffix at all.
    const QStringList unrelated = {
        QStringLiteral("acct.json.bad"), QStringLiteral("acct.json.1234567"),
        QStringLiteral("other.json.Ab12Cd"), QStringLiteral("acct.json")};
    // mid(0, 3) leaves out acct.json, which already exists with the value "v" and must not be
    // overwritten with "copy".
    for (const QString &name : leftovers + unrelated.mid(0, 3))
        ASSERT_TRUE(putFile(QDir(dir()).filePath(name), R"({"k":"copy"})"));

    // Constructing the store is enough to clear the leftovers: the folder is listed before any
    // operation runs on it.
    FileSecureKeyStore reopened(dir(), account(QStringLiteral("acct")));
    QStringList expected = unrelated;
    // The expected names are written in another order than the one QDir::Name lists them in.
    expected.sort();
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    EXPECT_EQ(runTask(reopened.read(QStringLiteral("k")))->value, QStringLiteral("v"));
}

// Runs the file store under a given umask. The mask belongs to the whole process, so it is
// restored afterwards or later tests would create their files under it. The temporary folder is
// made with the fixture, before the mask changes, so only what lies below it is affected.
class SecureFileModes : public FileSecureKeyStoreTest,
                        public ::testing::WithParamInterface<mode_t> {
protected:
    // umask returns the mask it replaces, which is the value TearDown needs.
    void SetUp() override { m_saved = ::umask(GetParam()); }
    void TearDown() override { ::umask(m_saved); }
    mode_t m_saved = 022;
};

TEST_P(SecureFileModes, OwnerOnlyWhateverTheUmask)
{
    // The folder's parents do not exist yet either: none may be left open to others.
    FileSecureKeyStore store(dir(), account(QStringLiteral("acct")));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("v")))->ok());
    EXPECT_EQ(modeOf(dir()), 0700u);
    // This is "data", the parent the store had to create on the way. Checking the last folder
    // alone would miss a parent left at the mode the umask allows.
    EXPECT_EQ(modeOf(QFileInfo(dir()).absolutePath()), 0700u);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("w")))->ok());
    EXPECT_EQ(modeOf(store.filePath()), 0600u);

    // A damaged file, written wide open by someone else, is kept aside for the user alone.
    ASSERT_TRUE(putFile(store.filePath(), "damaged"));
    // Set explicitly because putFile's result could depend on the umask of the row. 0x6666 is mode
    // 0666, and a plain rename would carry it over to the .bad copy.
    ASSERT_TRUE(QFile::setPermissions(store.filePath(), QFileDevice::Permissions(0x6666)));
    EXPECT_FALSE(runTask(store.read(QStringLiteral("k")))->value);
    EXPECT_EQ(modeOf(store.filePath() + QStringLiteral(".bad")), 0600u);
}

// A mask of 000 takes no permission away, so that row fails for a store that leaves the narrowing
// to the umask.
INSTANTIATE_TEST_SUITE_P(Umasks, SecureFileModes, ::testing::Values(mode_t(022), mode_t(000)),
                         [](const auto &info) {
                             // Tells zero from non-zero only. Another non-zero mask would get the
                             // name Umask022 a second time, and gtest requires the names in a
                             // suite to be unique.
                             return info.param == 0 ? std::string("Umask000")
                                                    : std::string("Umask022");
                         });

TEST_F(FileSecureKeyStoreTest, FolderBlockedByFileCannotOpen)
{
    QDir().mkpath(QFileInfo(dir()).absolutePath());
    // A regular file sits at the path the folder needs, so the folder cannot be created. Unlike a
    // folder without write permission, this also stops a test run as root.
    QFile blocker(dir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FileSecureKeyStore store(dir(), account(QStringLiteral("acct")));
    const SecureStoreError e = *runTask(store.write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(e.code, Code::CannotOpen);
    EXPECT_FALSE(e.message.isEmpty());
}

TEST(SecureKeyStoreFactory, FileStoreInTheConfiguredFolderOrTheInstalledFactory)
{
    QTemporaryDir tmp;
    // The override lives in the process-wide settings, so it is cleared at the end of the test for
    // those that follow.
    Settings::instance().setForTesting("secure_store_dir",
                                       tmp.filePath(QStringLiteral("s")).toStdString());
    auto store =
        makeSecureKeyStore(SecretService::Absent, secureStoreDir(), account(QStringLiteral("a")));
    auto *file = dynamic_cast<FileSecureKeyStore *>(store.get());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filePath(), tmp.filePath(QStringLiteral("s/a.json")));
    EXPECT_EQ(store->options().account, QStringLiteral("a"));

    auto backing = std::make_shared<FakeSecureKeyStore::Backing>();
    // An installed factory takes over createSecureKeyStore until an empty function replaces it,
    // which is done right after the check.
    setSecureKeyStoreFactory(FakeSecureKeyStore::factory(backing));
    // The cast result is only tested for null. The store it points into is a temporary that is
    // gone once the statement ends, so the pointer must not be kept.
    EXPECT_TRUE(dynamic_cast<FakeSecureKeyStore *>(
        createSecureKeyStore(account(QStringLiteral("a"))).get()));
    setSecureKeyStoreFactory({});
    // What the session has decides now (the private-bus test covers that choice).
    EXPECT_FALSE(dynamic_cast<FakeSecureKeyStore *>(
        createSecureKeyStore(account(QStringLiteral("a"))).get()));
    Settings::instance().clearForTesting();
}

struct ServiceRow {
    const char *name;
    SecretService service;
    // Whether the choice should be the settling store; if not, the file store is expected by
    // itself.
    bool settling;
};

class SecureKeyStoreChoice : public ::testing::TestWithParam<ServiceRow> {};

// A session with a Secret Service on its bus gets the settling store (which asks only a
// running one anything: see KeyringChoice); one without gets the files alone.
TEST_P(SecureKeyStoreChoice, ASessionWithASecretServiceGetsTheSettlingStoreOverItAndTheFiles)
{
    const ServiceRow &row = GetParam();
    QTemporaryDir tmp;
    const auto store = makeSecureKeyStore(row.service, tmp.path(), account(QStringLiteral("a")));
    EXPECT_EQ(store->options().account, QStringLiteral("a"));
    const auto *settling = dynamic_cast<MigratingSecureKeyStore *>(store.get());
    // Fatal on purpose: the next cast reaches through settling when the row expects it, and a null
    // pointer would crash there.
    ASSERT_EQ(settling != nullptr, row.settling);
    // The file store is either inside the settling store or the whole result. Both must use the
    // same path, so entries written without a Secret Service are found again once one appears.
    const auto *file =
        dynamic_cast<FileSecureKeyStore *>(row.settling ? settling->files().get() : store.get());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filePath(), tmp.filePath(QStringLiteral("a.json")));
    if (row.settling) {
        EXPECT_TRUE(dynamic_cast<KeychainSecureKeyStore *>(settling->keyring().get()));
    }
}

INSTANTIATE_TEST_SUITE_P(Services, SecureKeyStoreChoice,
                         ::testing::Values(ServiceRow{"Running", SecretService::Running, true},
                                           ServiceRow{"OnlyStartable", SecretService::Activatable,
                                                      true},
                                           ServiceRow{"None", SecretService::Absent, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// What the stores log while a test runs.
QStringList &storeMessages()
{
    // Held outside the fixture because a Qt message handler is a plain function and cannot capture
    // one. It lives as long as the process, so each fixture has to clear it.
    static QStringList messages;
    return messages;
}

// Takes messages of every type and drops type and context. While it is installed, messages go to
// the list instead of the usual output, so failing checks print the list themselves.
void keepStoreMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    storeMessages().append(message);
}

// The settling store over two fakes: the keyring and the files of one account.
class SettlingOverFakes : public ::testing::Test {
protected:
    SettlingOverFakes()
        : m_keyring(std::make_shared<FakeSecureKeyStore::Backing>())
        , m_files(std::make_shared<FakeSecureKeyStore::Backing>())
    {
        storeMessages().clear();
        m_previous = qInstallMessageHandler(keepStoreMessage);
    }
    ~SettlingOverFakes() override { qInstallMessageHandler(m_previous); }

    // A launch of the app: a new store over the same stores.
    std::unique_ptr<MigratingSecureKeyStore>
    launch(SecretService service = SecretService::Running,
           std::chrono::milliseconds firstAnswerLimit = MigratingSecureKeyStore::kFirstAnswerLimit)
    {
        // The two fakes are new at each launch but the backings are not. Entries, recorded calls
        // and failure switches carry over, while whatever the previous store had worked out is
        // lost, as in a real restart.
        return std::make_unique<MigratingSecureKeyStore>(
            std::make_shared<FakeSecureKeyStore>(m_keyring, account(QStringLiteral("a"))),
            std::make_shared<FakeSecureKeyStore>(m_files, account(QStringLiteral("a"))), service,
            firstAnswerLimit);
    }
    // What the keyring was asked, but whether it can be used.
    QStringList keyringCallsPastTheCheck() const
    {
        // "ready" is the question whether the keyring can be used. It is dropped so tests can
        // compare the calls that touch entries.
        QStringList calls = m_keyring->calls;
        calls.removeAll(QStringLiteral("ready"));
        return calls;
    }
    int loggedCount(const QString &text) const
    {
        int n = 0;
        // Counts messages that contain the text, so a message that holds it twice still adds one.
        for (const QString &message : storeMessages())
            n += message.contains(text);
        return n;
    }
    // A reference into the live backing: tests plant entries through it before a launch, and an
    // account that does not exist yet is created empty.
    std::map<QString, QString> &inKeyring() { return m_keyring->accounts[QStringLiteral("a")]; }
    std::map<QString, QString> &inFiles() { return m_files->accounts[QStringLiteral("a")]; }
    // The app's entries in the files, without the store's own note.
    std::map<QString, QString> entriesInFiles()
    {
        // auto makes a copy here, so erasing the note leaves the store's real note of pending
        // removals in place.
        auto entries = inFiles();
        entries.erase(MigratingSecureKeyStore::pendingRemovalsKey());
        return entries;
    }
    static std::optional<QString> valueOf(SecureKeyStore &store, const char *key)
    {
        const auto read = runTask(store.read(QLatin1String(key)));
        // A failed read also ends as nullopt below, so this check is what keeps a test that
        // expects no entry from passing on an error.
        EXPECT_TRUE(read && read->error.ok());
        return read ? read->value : std::nullopt;
    }
    bool logged(const QString &text) const
    {
        for (const QString &message : storeMessages())
            if (message.contains(text))
                return true;
        return false;
    }

    std::shared_ptr<FakeSecureKeyStore::Backing> m_keyring;
    std::shared_ptr<FakeSecureKeyStore::Backing> m_files;
    QtMessageHandler m_previous = nullptr;
};

struct KeyringRow {
    const char *name;
    SecretService service;
    const char *wouldPrompt; // what the keyring would ask the user, if anything
    bool failWrites;
    bool cannotOpen;
    // The expected outcome: true when the keyring should be chosen, false when the files should
    // serve.
    bool keyringKeeps;
    const char *logSays;
};

class KeyringChoice : public SettlingOverFakes, public ::testing::WithParamInterface<KeyringRow> {};

// The choice rests on a check entry written and read back, never on the service's
// presence; the entries all follow it at once, and the log says where they are and why.
TEST_P(KeyringChoice, TheStoreThatKeepsACheckEntryHoldsEveryEntry)
{
    const KeyringRow &row = GetParam();
    inFiles()[QStringLiteral("user")] = QStringLiteral("u");
    inFiles()[QStringLiteral("password")] = QStringLiteral("p");
    // The switches are set before the launch because settling happens with the first operation and
    // is not repeated in that run.
    m_keyring->failWrites = row.failWrites;
    m_keyring->cannotOpen = row.cannotOpen;
    m_keyring->wouldPrompt = QLatin1String(row.wouldPrompt);
    auto store = launch(row.service);
    EXPECT_EQ(runTask(store->keyringChosen()), row.keyringKeeps);
    EXPECT_TRUE(logged(QLatin1String(row.logSays)))
        << storeMessages().join(QLatin1Char('\n')).toStdString();

    // Written after the settling, while "user" and "password" were there before it. All three have
    // to end in one place, so old entries and new ones follow the same choice.
    ASSERT_TRUE(runTask(store->write(QStringLiteral("nodes"), QStringLiteral("n")))->ok());
    EXPECT_EQ(valueOf(*store, "user"), QStringLiteral("u"));
    EXPECT_EQ(valueOf(*store, "nodes"), QStringLiteral("n"));
    const std::map<QString, QString> all{{QStringLiteral("nodes"), QStringLiteral("n")},
                                         {QStringLiteral("password"), QStringLiteral("p")},
                                         {QStringLiteral("user"), QStringLiteral("u")}};
    EXPECT_EQ(row.keyringKeeps ? inKeyring() : entriesInFiles(), all);
    // The store not chosen is empty, so entries are moved and not copied.
    EXPECT_TRUE(row.keyringKeeps ? entriesInFiles().empty() : inKeyring().empty());
    EXPECT_FALSE(inKeyring().count(MigratingSecureKeyStore::checkKey()))
        << "no check entry is left";
    if (row.service != SecretService::Running) {
        EXPECT_TRUE(m_keyring->calls.isEmpty())
            << "asking would start it: " << m_keyring->calls.join(u' ').toStdString();
    }
}

// The rows differ in how far the settling gets. A refused write is found at the check entry and
// logged as "does not keep them"; a keyring that cannot be opened or would prompt is ruled out
// before and logged as "not used in this run"; one that is only startable is not asked at all.
INSTANTIATE_TEST_SUITE_P(
    Keyrings, KeyringChoice,
    ::testing::Values(
        KeyringRow{"Keeps", SecretService::Running, "", false, false, true,
                   "the Secret Service holds the entries (it kept a check entry and gave it back)"},
        KeyringRow{"RefusesWrites", SecretService::Running, "", true, false, false,
                   "does not keep them (write failed (fake))"},
        KeyringRow{"CannotBeOpened", SecretService::Running, "", false, true, false,
                   "is not used in this run (store cannot be opened (fake))"},
        KeyringRow{"WouldAskForANewKeyringsPassword", SecretService::Running,
                   "no default keyring (fake)", false, false, false,
                   "is not used in this run (no default keyring (fake))"},
        KeyringRow{"WouldAskToUnlock", SecretService::Running, "locked (fake)", false, false, false,
                   "is not used in this run (locked (fake))"},
        KeyringRow{"OnlyStartable", SecretService::Activatable, "", false, false, false,
                   "(no Secret Service running; the one the bus could start is not started)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SettlingOverFakes, AKeyringThatNoLongerKeepsEntriesHandsThemAllToTheFiles)
{
    inKeyring()[QStringLiteral("user")] = QStringLiteral("u");
    inKeyring()[QStringLiteral("password")] = QStringLiteral("p");
    inFiles()[QStringLiteral("user")] = QStringLiteral("newer u");
    // Refuses the check entry alone. The keyring therefore loses the choice, yet its entries can
    // still be read and removed, which lets them be handed over.
    m_keyring->failWritesOf = {MigratingSecureKeyStore::checkKey()};
    auto store = launch();
    EXPECT_EQ(valueOf(*store, "password"), QStringLiteral("p"));
    EXPECT_EQ(entriesInFiles(),
              (std::map<QString, QString>{{QStringLiteral("password"), QStringLiteral("p")},
                                          {QStringLiteral("user"), QStringLiteral("newer u")}}))
        << "the files' entry was the newest";
    EXPECT_TRUE(inKeyring().empty()) << "moved, not copied";
    // Just "password" counts as moved. The files already had a "user", so the keyring's older one
    // is dropped and not carried across.
    EXPECT_TRUE(logged(QStringLiteral("1 moved out of the Secret Service")));
}

TEST_F(SettlingOverFakes, AWriteTheKeyringRefusesGoesToTheFilesInTheSameCallAndMovesBackLater)
{
    auto store = launch();
    ASSERT_TRUE(runTask(store->write(QStringLiteral("user"), QStringLiteral("old")))->ok());
    // Switched on after the settling, so the keyring stays the chosen store and still holds "old"
    // when it refuses "new". From here the two stores disagree, and a read has to prefer the
    // files.
    m_keyring->failWrites = true;
    EXPECT_TRUE(runTask(store->write(QStringLiteral("user"), QStringLiteral("new")))->ok());
    EXPECT_EQ(inFiles()[QStringLiteral("user")], QStringLiteral("new"));
    EXPECT_EQ(valueOf(*store, "user"), QStringLiteral("new")) << "the files' entry is the newest";
    EXPECT_TRUE(logged(QStringLiteral("the Secret Service refused user")));

    m_keyring->failWrites = false;
    auto next = launch();
    EXPECT_EQ(valueOf(*next, "user"), QStringLiteral("new"));
    // The next launch moved "new" over the keyring's "old". Taking the listed keyring entry as the
    // current one would have brought the old value back.
    EXPECT_EQ(inKeyring()[QStringLiteral("user")], QStringLiteral("new"));
    EXPECT_TRUE(entriesInFiles().empty());
}

// A sign-out while the keyring refuses must not come back once it works again.
TEST_F(SettlingOverFakes, ARemovalTheKeyringRefusesIsKeptUntilItReachesIt)
{
    auto store = launch();
    ASSERT_TRUE(runTask(store->write(QStringLiteral("user"), QStringLiteral("u")))->ok());
    // The fake refuses removals as well as writes under this switch, as the entry still present
    // below shows.
    m_keyring->failWrites = true;
    EXPECT_TRUE(runTask(store->remove(QStringLiteral("user")))->ok());
    // The keyring still has "u", so the store has to remember the removal and hide the entry. The
    // note of it lies in the files, where a later launch finds it.
    EXPECT_EQ(valueOf(*store, "user"), std::nullopt);
    EXPECT_EQ(inKeyring()[QStringLiteral("user")], QStringLiteral("u"))
        << "the keyring still has it";

    m_keyring->failWrites = false;
    auto next = launch();
    EXPECT_EQ(valueOf(*next, "user"), std::nullopt);
    EXPECT_FALSE(inKeyring().count(QStringLiteral("user")));
    // Looks at the raw files, not at entriesInFiles(), because that helper would hide a note left
    // behind.
    EXPECT_TRUE(inFiles().empty()) << "the note goes once the removal reached the keyring";
}

// An entry that cannot be moved stays where it is and is still read: nothing is lost.
TEST_F(SettlingOverFakes, AnEntryThatCannotMoveStaysWhereItIs)
{
    inFiles()[QStringLiteral("user")] = QStringLiteral("u");
    inFiles()[QStringLiteral("nodes")] = QStringLiteral("n");
    // The check entry is still accepted, so the keyring is chosen; only the move of "nodes" fails.
    // Its file entry may be removed only after the keyring has taken it.
    m_keyring->failWritesOf = {QStringLiteral("nodes")};
    auto store = launch();
    EXPECT_EQ(runTask(store->keyringChosen()), true);
    EXPECT_EQ(entriesInFiles(),
              (std::map<QString, QString>{{QStringLiteral("nodes"), QStringLiteral("n")}}));
    EXPECT_EQ(inKeyring()[QStringLiteral("user")], QStringLiteral("u"));
    EXPECT_EQ(valueOf(*store, "nodes"), QStringLiteral("n"));
    EXPECT_TRUE(logged(QStringLiteral("1 left in")))
        << storeMessages().join(QLatin1Char('\n')).toStdString();
}

// A keyring whose entries cannot be listed: each is looked for when read, one failure
// stops the asking.
TEST_F(SettlingOverFakes, EntriesOfAKeyringThatCannotBeListedMoveWhenRead)
{
    inKeyring()[QStringLiteral("user")] = QStringLiteral("u");
    // With no list, the settling cannot know what the keyring holds. The refused check entry gives
    // the choice to the files, and "user" is found in the keyring only when it is read.
    m_keyring->failKeys = true;
    m_keyring->failWritesOf = {MigratingSecureKeyStore::checkKey()};
    auto store = launch();
    EXPECT_EQ(valueOf(*store, "user"), QStringLiteral("u"));
    EXPECT_EQ(inFiles()[QStringLiteral("user")], QStringLiteral("u"));
    EXPECT_FALSE(inKeyring().count(QStringLiteral("user")));

    m_keyring->cannotOpen = true;
    // Taken after the first read. "a" costs one attempt, which fails, and "b" must cost none,
    // hence the one added below.
    const int before = m_keyring->attempts;
    EXPECT_EQ(valueOf(*store, "a"), std::nullopt);
    EXPECT_EQ(valueOf(*store, "b"), std::nullopt);
    EXPECT_EQ(m_keyring->attempts, before + 1) << "a keyring that fails is asked once";
}

// A keyring that kept the account's entries at an earlier launch holds them again without a
// check entry written, and is asked only for what it holds.
TEST_F(SettlingOverFakes, AKeyringThatKeptEntriesIsTrustedWithoutACheckEntryAndAskedOnlyForThem)
{
    inKeyring()[QStringLiteral("user")] = QStringLiteral("u");
    auto store = launch();
    EXPECT_EQ(valueOf(*store, "user"), QStringLiteral("u"));
    // "nodes" is not in the keyring's list, so the read is answered without asking it and leaves
    // no call below. Mind that the key written next is "node", a different one.
    EXPECT_EQ(valueOf(*store, "nodes"), std::nullopt);
    ASSERT_TRUE(runTask(store->write(QStringLiteral("node"), QStringLiteral("n")))->ok());
    EXPECT_EQ(valueOf(*store, "node"), QStringLiteral("n"));
    // The list alone settled the choice, since it showed an entry kept earlier: no check entry is
    // written. "node" is read from the keyring because the write made it one of the entries known
    // to be there.
    EXPECT_EQ(keyringCallsPastTheCheck(),
              (QStringList{QStringLiteral("keys"), QStringLiteral("read:user"),
                           QStringLiteral("write:node"), QStringLiteral("read:node")}));
    EXPECT_TRUE(logged(QStringLiteral(
        "the Secret Service holds the entries (it kept them from an earlier launch)")));
    EXPECT_TRUE(entriesInFiles().empty());
}

// A locked keyring, or one without a collection to write to, would have the desktop ask the
// user: it is asked nothing more in this run, and keeps what it holds for a later launch.
TEST_F(SettlingOverFakes, AKeyringThatWouldPromptIsLeftAsItIsAndNothingItKeptIsLost)
{
    inKeyring()[QStringLiteral("user")] = QStringLiteral("u");
    inKeyring()[QStringLiteral("password")] = QStringLiteral("p");
    m_keyring->wouldPrompt = QStringLiteral("locked (fake)");
    {
        auto store = launch();
        EXPECT_EQ(valueOf(*store, "user"), std::nullopt) << "not reachable without a prompt";
        ASSERT_TRUE(runTask(store->write(QStringLiteral("nodes"), QStringLiteral("n")))->ok());
        // Succeeds though the keyring may not be asked, so the removal has to be noted in the
        // files until a later launch can carry it out.
        EXPECT_TRUE(runTask(store->remove(QStringLiteral("password")))->ok());
        EXPECT_EQ(valueOf(*store, "password"), std::nullopt);
        EXPECT_TRUE(keyringCallsPastTheCheck().isEmpty())
            << keyringCallsPastTheCheck().join(u' ').toStdString();
        // One line for the whole run: the write, the removal and the reads after the settling add
        // nothing to the log.
        EXPECT_EQ(loggedCount(QStringLiteral("secure key store")), 1)
            << storeMessages().join(u'\n').toStdString();
    }

    // Unlocked at the next log-in.
    m_keyring->wouldPrompt.clear();
    auto next = launch();
    EXPECT_EQ(valueOf(*next, "user"), QStringLiteral("u"));
    EXPECT_EQ(valueOf(*next, "nodes"), QStringLiteral("n"));
    EXPECT_EQ(valueOf(*next, "password"), std::nullopt) << "the sign-out reached it";
    // The next launch joined both sides: "nodes" came over from the files, "user" had stayed in
    // the keyring, and the noted removal took "password" out.
    EXPECT_EQ(inKeyring(),
              (std::map<QString, QString>{{QStringLiteral("nodes"), QStringLiteral("n")},
                                          {QStringLiteral("user"), QStringLiteral("u")}}));
    EXPECT_TRUE(inFiles().empty());
}

// Entries a lock hides are not read one by one either: each read would ask to unlock.
TEST_F(SettlingOverFakes, EntriesALockHidesAreNotLookedFor)
{
    // The keyring reports entries that a lock hides. Unlike one that cannot be listed, where a
    // missing key is looked for at each read, this one must not be asked for them.
    m_keyring->lockedEntries = 2;
    m_keyring->failWritesOf = {MigratingSecureKeyStore::checkKey()};
    auto store = launch();
    EXPECT_EQ(runTask(store->keyringChosen()), false);
    // Counted once the settling is over, so any call added afterwards comes from the read.
    const qsizetype before = m_keyring->calls.size();
    EXPECT_EQ(valueOf(*store, "user"), std::nullopt);
    EXPECT_EQ(m_keyring->calls.size(), before) << m_keyring->calls.join(u' ').toStdString();
}

struct SilentRow {
    const char *name;
    int answersBeforeSilence; // keyring operations answered before it stops answering
};

class SilentKeyring : public SettlingOverFakes, public ::testing::WithParamInterface<SilentRow> {};

// A keyring that stops answering at any step of the settling: the first operation ends with
// the files once the limit has passed, as when none runs, and logs it once; what the user
// stores meanwhile is not lost when the keyring answers later, and moves into it at a launch
// where it answers.
TEST_P(SilentKeyring, TheFilesServeAfterTheLimitAndNothingIsLostWhenItAnswersLate)
{
    // Short to keep the test quick, and passed to the store at launch. The log text checked below
    // contains this number, so the two change together.
    constexpr auto kLimit = std::chrono::milliseconds(100);
    inFiles()[QStringLiteral("user")] = QStringLiteral("u");
    {
        auto store = launch(SecretService::Running, kLimit);
        // Set before the first operation starts the settling, so each question to the keyring
        // waits in held until the test releases it.
        m_keyring->holdOperations = true;
        auto settled = store->keyringChosen();
        // Each answered at once: the next one is held as soon as it is asked.
        for (int i = 0; i < GetParam().answersBeforeSilence; ++i)
            ASSERT_TRUE(m_keyring->releaseOldest());
        EXPECT_EQ(runTask(std::move(settled)), false);
        // The one unanswered question is still waiting and nothing was queued behind it: after the
        // limit the store stopped asking.
        EXPECT_EQ(m_keyring->held.size(), 1u);
        EXPECT_EQ(valueOf(*store, "user"), QStringLiteral("u"));
        ASSERT_TRUE(runTask(store->write(QStringLiteral("user"), QStringLiteral("renewed")))->ok());
        ASSERT_TRUE(runTask(store->write(QStringLiteral("nodes"), QStringLiteral("n")))->ok());
        EXPECT_EQ(loggedCount(QStringLiteral("did not answer within 100 ms")), 1)
            << storeMessages().join(u'\n').toStdString();

        // It answers at last, while the store still runs.
        m_keyring->holdOperations = false;
        while (m_keyring->releaseOldest()) {
        }
        EXPECT_EQ(valueOf(*store, "user"), QStringLiteral("renewed"));
        // The late answers do not reopen the choice in this run: both entries stay in the files,
        // with the values written during the silence.
        EXPECT_EQ(entriesInFiles(), (std::map<QString, QString>{
                                        {QStringLiteral("nodes"), QStringLiteral("n")},
                                        {QStringLiteral("user"), QStringLiteral("renewed")}}));
    }
    auto next = launch(SecretService::Running, kLimit);
    EXPECT_EQ(runTask(next->keyringChosen()), true);
    EXPECT_EQ(valueOf(*next, "user"), QStringLiteral("renewed"));
    EXPECT_EQ(valueOf(*next, "nodes"), QStringLiteral("n"));
    EXPECT_TRUE(entriesInFiles().empty());
    // In the row that stops at the check entry, the held write was carried out late, after the
    // store had given up on it. No trace of it may remain after the next launch.
    EXPECT_FALSE(inKeyring().count(MigratingSecureKeyStore::checkKey()));
}

// The count is the number of questions answered before the silence: none, the first, or the first
// and the listing, so that the check entry is the one left waiting.
INSTANTIATE_TEST_SUITE_P(Steps, SilentKeyring,
                         ::testing::Values(SilentRow{"AtItsFirstAnswer", 0},
                                           SilentRow{"WhileListing", 1},
                                           SilentRow{"AtTheCheckEntry", 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// Operations run one at a time in order, the settling first.
TEST_F(SettlingOverFakes, OperationsStartedTogetherRunInOrder)
{
    inFiles()[QStringLiteral("user")] = QStringLiteral("u");
    auto store = launch();
    // Both operations are started before either is waited for. If the read overtook the write it
    // would return "u", the value the files held at launch.
    auto write = store->write(QStringLiteral("user"), QStringLiteral("v"));
    auto read = store->read(QStringLiteral("user"));
    EXPECT_TRUE(runTask(std::move(write))->ok());
    EXPECT_EQ(runTask(std::move(read))->value, QStringLiteral("v"));
    EXPECT_EQ(inKeyring()[QStringLiteral("user")], QStringLiteral("v"));
    EXPECT_TRUE(entriesInFiles().empty());
}

TEST(FakeSecureKeyStore, DeniesNTimesThenSucceeds)
{
    auto backing = std::make_shared<FakeSecureKeyStore::Backing>();
    // The denials are shared by all operations, not counted per kind: the first write uses one and
    // the first read the other, so the second write is the first to succeed.
    backing->denyTimes = 2;
    FakeSecureKeyStore store(backing, account(QStringLiteral("a")));
    EXPECT_EQ(runTask(store.write(QStringLiteral("k"), QStringLiteral("v")))->code,
              Code::AccessDenied);
    EXPECT_EQ(runTask(store.read(QStringLiteral("k")))->error.code, Code::AccessDenied);
    EXPECT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("v")))->ok());
    EXPECT_EQ(runTask(store.read(QStringLiteral("k")))->value, QStringLiteral("v"));
    // Denied operations count as attempts too: two refused and two carried out.
    EXPECT_EQ(backing->attempts, 4);
    backing->cannotOpen = true;
    EXPECT_EQ(runTask(store.read(QStringLiteral("k")))->error.code, Code::CannotOpen);
}

TEST(FakeSecureKeyStore, HeldOperationsWaitForRelease)
{
    auto backing = std::make_shared<FakeSecureKeyStore::Backing>();
    backing->holdOperations = true;
    FakeSecureKeyStore store(backing, account(QStringLiteral("a")));
    auto first = store.write(QStringLiteral("k"), QStringLiteral("1"));
    auto second = store.write(QStringLiteral("k"), QStringLiteral("2"));
    EXPECT_EQ(backing->held.size(), 2u);
    // A held operation has had no effect yet; it is applied when released, not when called.
    EXPECT_TRUE(store.entries().empty());
    // The order of release decides, not the order of the calls: the newest writes "2" first, then
    // the oldest overwrites it with "1".
    ASSERT_TRUE(backing->releaseNewest());
    EXPECT_EQ(store.entries()[QStringLiteral("k")], QStringLiteral("2"));
    ASSERT_TRUE(backing->releaseOldest());
    EXPECT_EQ(store.entries()[QStringLiteral("k")], QStringLiteral("1"));
    // Waited for only after the release, since a held operation cannot finish before it.
    EXPECT_TRUE(runTask(std::move(first))->ok());
    EXPECT_TRUE(runTask(std::move(second))->ok());
}

} // namespace
